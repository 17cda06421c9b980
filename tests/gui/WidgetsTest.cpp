// The small classes of the editor: colour scheme, two-thumb slider text, clip
// LED and help window.

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

using namespace guitest;

// Colours are read straight from a look-and-feel instance, so the table pins the scheme without
// building any component; the editor part checks overrides set on single buttons, which
// `findColour` on that button returns ahead of the look-and-feel default.
TEST (CustomLookAndFeel, ColourTable)
{
    CustomLookAndFeel laf;
    // Expected values carry alpha 0xff, so the table also checks that every colour is opaque.
    struct Row { int id; juce::uint32 argb; };
    // Darkening (JUCE's default 0.4) scales each channel by 1 / 1.4 and truncates:
    // 0xFA -> 0xB2, 0x40 -> 0x2D -> 0x20.
    const Row rows[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff1f1f1f },
        { juce::Slider::thumbColourId, 0xfffafafa },
        { juce::Slider::trackColourId, 0xff7f7f7f },
        { juce::Slider::backgroundColourId, 0xff404040 },
        { juce::Slider::textBoxTextColourId, 0xffffffff },
        { juce::Slider::textBoxOutlineColourId, 0xff1f1f1f },
        { juce::Slider::textBoxBackgroundColourId, 0xff1f1f1f },
        { juce::Slider::rotarySliderFillColourId, 0xffb2b2b2 },
        { juce::Slider::rotarySliderOutlineColourId, 0xff404040 },
        { juce::Label::textColourId, 0xffffffff },
        { juce::Label::backgroundColourId, 0xff1f1f1f },
        { juce::TextButton::buttonColourId, 0xff202020 },
        { juce::TextButton::buttonOnColourId, 0xffb52b2b },
        { juce::TextButton::textColourOffId, 0xffffffff },
        { juce::TextButton::textColourOnId, 0xffffffff },
        { juce::ComboBox::outlineColourId, 0xffb2b2b2 },
        { juce::ComboBox::backgroundColourId, 0xff1f1f1f },
    };
    // The failing colour ID is streamed in hex to name the row.
    for (const auto& r : rows)
        EXPECT_EQ (laf.findColour (r.id).getARGB(), r.argb) << std::hex << r.id;

    // The per-button on colours of the editor: blue, and grey darkened once (0x7F -> 0x5A).
    PluginProcessor proc;
    PluginEditor ed (proc);
    EXPECT_EQ (ed.customItdButton.findColour (juce::TextButton::buttonOnColourId).getARGB(), 0xff2b5db5u);
    EXPECT_EQ (ed.microOscillationsButton.findColour (juce::TextButton::buttonOnColourId).getARGB(), 0xff2b5db5u);
    EXPECT_EQ (ed.omniButton.findColour (juce::TextButton::buttonOnColourId).getARGB(), 0xff5a5a5au);
    // The bypass button keeps the scheme's red, the same value as the look-and-feel's
    // `buttonOnColourId` row.
    EXPECT_EQ (ed.bypassAllButton.findColour (juce::TextButton::buttonOnColourId).getARGB(), 0xffb52b2bu);
}

// `getTextFromValue` ignores its argument and formats both thumbs as "min, max", rounded to two
// decimals with trailing zeros dropped: 1.004 becomes 1.00, shown as "1".
TEST (CustomSlider, TextShowsBothThumbsWhateverValueIsAsked)
{
    CustomSlider s;
    s.setSliderStyle (juce::Slider::TwoValueVertical);
    // The 0.001 interval lets the thumbs hold values such as 1.004 and 7.996 without snapping, so
    // the rounding seen in the text comes from the formatting.
    s.setRange (0.1, 10.0, 0.001);
    struct Case { double min, max; const char* text; };
    const Case cases[] = {
        { 0.1, 10.0, "0.1, 10" },
        { 0.125, 2.5, "0.13, 2.5" },   // half a hundredth goes up
        { 1.004, 7.996, "1, 8" },
        { 3.0, 3.0, "3, 3" },
    };
    for (const auto& c : cases)
    {
        s.setMinAndMaxValues (c.min, c.max, juce::dontSendNotification);
        // The asked values cover zero, one below the range, the current minimum and a mid value;
        // each must give the same text.
        for (const double asked : { 0.0, c.min, 5.5, -1.0 })
            EXPECT_EQ (s.getTextFromValue (asked), juce::String (c.text)) << c.min << " " << c.max << " asked " << asked;
    }
}

TEST (LedComponent, PaintsRedOnlyWhenLit)
{
    PluginProcessor proc;
    LedComponent led (&proc);
    led.setSize (20, 20);
    // Renders the LED with its children at scale 1 and samples the middle pixel of the 20 by 20
    // bounds.
    auto centre = [&led] {
        return led.createComponentSnapshot (led.getLocalBounds(), true, 1.0f).getPixelAt (10, 10);
    };
    EXPECT_EQ (centre().getAlpha(), 0); // transparent inside the ring
    // `light` alone turns the centre opaque red.
    led.light();
    EXPECT_EQ (centre().getARGB(), 0xffff0000u);
    // The flag is raised before the click so the test can show that a click both darkens the LED
    // and clears the processor's clip flag.
    proc.outputClipped = true;
    led.mouseDown (mouseAt (led, { 10.0f, 10.0f }));
    EXPECT_EQ (centre().getAlpha(), 0);
    EXPECT_FALSE (proc.outputClipped.load());
}

TEST (InfoDocumentWindow, HelpTextLayout)
{
    const auto text = InfoDocumentWindow::buildHelpText();
    EXPECT_FALSE (text.endsWith ("\n"));
    // Every line break is CR LF.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1);

    // Splitting on LF and trimming the CR gives the lines as shown.
    juce::StringArray lines;
    lines.addTokens (text, "\n", {});
    for (auto& l : lines)
        l = l.trimCharactersAtEnd ("\r");
    // Every index below assumes exactly 113 lines, so the test stops here if the count differs.
    ASSERT_EQ (lines.size(), 113);

    EXPECT_EQ (lines[0], "==========");
    EXPECT_EQ (lines[1], "= ORBISONA  =");
    EXPECT_EQ (lines[2], "==========");
    EXPECT_TRUE (lines[3].isEmpty());
    EXPECT_TRUE (lines[4].isNotEmpty()); // the introduction
    EXPECT_EQ (lines[7], "MODULES DESCRIPTION");
    EXPECT_EQ (lines[8], juce::String::repeatedString ("-", 20));
    const char* modules[] = { "HRIR/HRTF Personalization:", "Near-Field Enhancements:", "Externalization Booster:",
                              "Stabilization Enhancer:" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (lines[10 + 3 * i], modules[i]);
        EXPECT_TRUE (lines[11 + 3 * i].isNotEmpty());
        EXPECT_TRUE (lines[12 + 3 * i].isEmpty());
    }
    EXPECT_TRUE (lines[22].isEmpty());
    EXPECT_EQ (lines[23], "CONTROL PARAMETER DESCRIPTIONS (alphabetical order)");
    EXPECT_EQ (lines[24], juce::String::repeatedString ("-", 48));
    EXPECT_EQ (lines[26], "Note: use alt + click or double click to reset parameter values on GUI elements.");

    const char* entries[] = { "AMBI. CHANNELS:", "ATTEN. EXP.:", "AZIMUTH:", "BYPASS ALL:", "BYPASS DIST ATTENUATION:",
                              "BYPASS HRIR:", "BYPASS ILD:", "BYPASS ITD:", "BYPASS STUDIO:", "CLIP:", "CUSTOM ITD:",
                              "DISTANCE:", "ELEVATION:", "ENABLE PARALLAX:", "EQ L/M/H:", "GAIN:", "GAIN STUDIO:",
                              "HEAD CIRCUM.:", "INPUT CHANNEL MAPPING:", "IR XFADE DUR.:", "MICRO OSCILLATIONS:",
                              "MIN / MAX ATTEN. DIST.:", "SELECTED HRIR:", "STUDIO ONLY:", "NO INTERP.:", "WET MIX:" };
    for (int i = 0; i < 26; ++i)
    {
        EXPECT_EQ (lines[28 + 3 * i], entries[i]);
        EXPECT_TRUE (lines[29 + 3 * i].isNotEmpty()) << entries[i];
        EXPECT_TRUE (lines[30 + 3 * i].isEmpty()) << entries[i];
    }
    EXPECT_TRUE (lines[29 + 3 * 19].endsWith ("zipper noise free crossfades. "));
    EXPECT_EQ (lines[29 + 3 * 25], "Percentage of applied spatialization effect. out = wet% * in_spat + (1-wet%)* in_raw.");
    EXPECT_EQ (lines[107], "ACKNOWLEDGEMENTS");
    EXPECT_EQ (lines[108], juce::String::repeatedString ("-", 19));
    EXPECT_TRUE (lines[110].isNotEmpty());
    // The version line is the last line, with no line break after it, as checked at the top.
    EXPECT_EQ (lines[112], "Orbisona VST v0.9.5");

    // Typographic quotes and apostrophe, as UTF-8 bytes.
    const std::string utf8 = text.toStdString();
    // `toStdString` yields UTF-8, so these byte sequences can be found directly.
    EXPECT_NE (utf8.find ("as \xe2\x80\x9cseen\xe2\x80\x9d by each ear"), std::string::npos);
    EXPECT_NE (utf8.find ("\xe2\x80\x9c" "added redundancy" "\xe2\x80\x9d"), std::string::npos);
    EXPECT_NE (utf8.find ("sound object\xe2\x80\x99s position."), std::string::npos);
}

TEST (InfoDocumentWindow, ReadOnlyTextWithoutMenuAndHiddenByItsCloseButton)
{
    InfoDocumentWindow w ("Orbisona Info", juce::Colour (0xff1f1f1f), juce::DocumentWindow::allButtons);
    EXPECT_FALSE (w.isVisible());
    EXPECT_EQ (w.getName(), "Orbisona Info");
    EXPECT_TRUE (w.textView.isReadOnly());
    EXPECT_FALSE (w.textView.isPopupMenuEnabled());
    EXPECT_TRUE (w.textView.isMultiLine());
    // The text view keeps line breaks as LF.
    const auto shown = InfoDocumentWindow::buildHelpText().replace ("\r\n", "\n");
    EXPECT_EQ (w.textView.getText(), shown);

    // Typing, deleting and pasting change nothing.
    w.textView.setCaretPosition (10);
    w.textView.keyPressed (juce::KeyPress ('x', {}, 'x'));
    w.textView.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
    // This writes to the real system clipboard.
    juce::SystemClipboard::copyTextToClipboard ("pasted");
    w.textView.paste();
    EXPECT_EQ (w.textView.getText(), shown);

    // The window is shown first so that the close button's hiding can be observed.
    w.setVisible (true);
    w.closeButtonPressed();
    EXPECT_FALSE (w.isVisible());
    // Closing only hides the window: the text view stays its content.
    EXPECT_EQ (w.getContentComponent(), &w.textView);
}
