#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/XErrorGuard.h"

/** The help window opened by the editor's INFO button: a read-only text with a
    description of the modules and of every control. Created hidden by the
    editor, which owns it; its close button only hides it. Message thread only. */
class InfoDocumentWindow : private XErrorGuard, // first: it outlives the native window
                           public juce::DocumentWindow
{
public:
    /** Builds the window and its text. It is put on the desktop (hidden) only
        when the machine has a display; without one it stays an ordinary
        component and never opens a native window. */
    InfoDocumentWindow (const juce::String& title, juce::Colour background, int buttonsWanted);

    void closeButtonPressed() override;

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
