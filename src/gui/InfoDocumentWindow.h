#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/XErrorGuard.h"
namespace orbisona
{

/** The help window opened by the editor's INFO button: a read-only text with a
    description of the modules and of every control. Created hidden by the
    editor, which owns it; its close button only hides it. Message thread only. */
class InfoDocumentWindow : private XErrorGuard, // first: it outlives the native window
                           public juce::DocumentWindow
{
public:
    /** Builds the window and its text, hidden. The native window is made the
        first time the window is shown (and only when the machine has a
        display): an unshown help window costs the host no native window, and
        without a display none is ever opened. */
    InfoDocumentWindow (const juce::String& title, juce::Colour background, int buttonsWanted);

    /** Shows the window (on the desktop, in front) or hides it. */
    void showOrHide (bool shouldShow);

    void closeButtonPressed() override;

    /** Follows a new look-and-feel by repainting only. The base classes would
        put the window on the desktop again (a new native window) whenever the
        process-wide look-and-feel changes, that is whenever another editor
        opens or closes. */
    void lookAndFeelChanged() override;

    /** The help text: CR LF line ends, UTF-8, no line break after the last line. */
    static juce::String buildHelpText();

    /** True when the desktop has at least one display to put windows on. */
    static bool desktopHasDisplay();

    juce::TextEditor textView;
    juce::String helpText;
    juce::Colour backgroundColour;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoDocumentWindow)
};
} // namespace orbisona
