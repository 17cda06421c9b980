#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
namespace orbisona
{

/** The colour scheme of the editor and of every window it opens (help window,
    combo box menus): a dark panel with light controls. Fonts and shapes are
    those of juce::LookAndFeel_V4. Message thread only. */
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();
    ~CustomLookAndFeel() override;

    const juce::Colour colourBackground { 0xff1f1f1f };
    const juce::Colour colourLight { 0xfffafafa };
    const juce::Colour colourText { 0xffffffff };
    const juce::Colour colourGrey { 0xff7f7f7f };
    const juce::Colour colourRed { 0xffb52b2b };
    const juce::Colour colourBlue { 0xff2b5db5 };
    const juce::Colour colourDark { 0xff404040 };

    /** Makes `lookAndFeel` the process-wide default for as long as it is
        installed. Editors install their own on opening and remove it on
        closing; with several editors open the default is the one installed
        last that is still open, and once the last one goes the default is
        what it was before the first one came. Message thread only. */
    static void installAsDefault (CustomLookAndFeel& lookAndFeel);
    static void removeAsDefault (CustomLookAndFeel& lookAndFeel);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel)
};
} // namespace orbisona
