/*
 * Shows the plug-in's help text in a resizable window. The constructor places the window near the
 * bottom-right of the main display and fills a read-only multi-line text editor with the text from
 * buildHelpText. The window is not put on the desktop when it is built. showOrHide adds it the
 * first time it is shown, and only when a display exists, so the code also runs without a screen.
 * The close button only hides the window, so the same object is shown again later.
 */
#include "gui/InfoDocumentWindow.h"
#include "packaging/Identity.h"
namespace orbisona
{

// The final false keeps the window off the desktop until showOrHide adds it. A password character
// of 0 leaves the text unmasked.
InfoDocumentWindow::InfoDocumentWindow (const juce::String& title, juce::Colour background, int buttonsWanted)
    : juce::DocumentWindow (title, background, buttonsWanted, false),
      textView (juce::String(), 0),
      backgroundColour (background)
{
    setUsingNativeTitleBar (true);
    setResizable (true, true);

    // Bottom-right corner of the main display's working area, 20 pixels in.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    // Falls back to the first listed display when no primary display is reported.
    const auto* display = displays.getPrimaryDisplay();
    if (display == nullptr && ! displays.displays.isEmpty())
        display = &displays.displays.getReference (0);
    if (display != nullptr)
    {
        // Example: a working area ending at right 1900 and bottom 1060 after the 20-pixel inset
        // puts the window at (1300, 660), sized 600 x 400.
        const auto area = display->userArea.reduced (20);
        setBounds (area.getRight() - 600, area.getBottom() - 400, 600, 400);
    }
    else
    {
        // With no display at all, only the size is set.
        setSize (600, 400);
    }

    textView.setSize (599, 399);
    // textView is a member, so the window must not delete it. The true argument makes the window
    // follow the content's size.
    setContentNonOwned (&textView, true);

    // These colours are set on the editor itself, so they do not depend on the current
    // look-and-feel.
    textView.setColour (juce::TextEditor::backgroundColourId, backgroundColour);
    textView.setColour (juce::TextEditor::textColourId, juce::Colours::whitesmoke);
    textView.setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::whitesmoke);
    textView.setColour (juce::TextEditor::highlightColourId, juce::Colours::darkgrey);
    // Enables multi-line text with word wrap, so long help lines fit the window width.
    textView.setMultiLine (true, true);
    textView.setPopupMenuEnabled (false);

    helpText = buildHelpText();
    textView.setText (helpText, true);
    // The editor is made read-only only after the text is set.
    textView.setReadOnly (true);
}

void InfoDocumentWindow::closeButtonPressed()
{
    // Hiding instead of deleting keeps the window ready for the next showOrHide(true).
    setVisible (false);
}

void InfoDocumentWindow::showOrHide (bool shouldShow)
{
    if (! shouldShow)
    {
        setVisible (false);
        return;
    }
    // addToDesktop runs only once. Without a display the window is just marked visible, and
    // toFront is skipped because there is nothing to raise.
    if (! isOnDesktop() && desktopHasDisplay())
        addToDesktop (getDesktopWindowStyleFlags());
    setVisible (true);
    if (isOnDesktop())
        toFront (true);
}

void InfoDocumentWindow::lookAndFeelChanged()
{
    // Redoes the layout and repaint after a look-and-feel change so that borders and colours
    // update.
    resized();
    repaint();
}

bool InfoDocumentWindow::desktopHasDisplay()
{
    // An empty display list means no screen, for example in a headless run.
    return ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();
}

juce::String InfoDocumentWindow::buildHelpText()
{
    // Typographic quotes and apostrophe, UTF-8.
    const juce::String openQuote = juce::CharPointer_UTF8 ("\xe2\x80\x9c");
    // juce::String treats a plain char pointer as ASCII, so these multi-byte sequences are wrapped
    // in CharPointer_UTF8 to be read as UTF-8.
    const juce::String closeQuote = juce::CharPointer_UTF8 ("\xe2\x80\x9d");
    const juce::String apostrophe = juce::CharPointer_UTF8 ("\xe2\x80\x99");

    juce::StringArray lines;
    // add appends one line and empty appends n blank lines. entry writes a title, its description
    // and one blank line, so entries stay evenly spaced.
    auto add = [&lines] (const juce::String& s) { lines.add (s); };
    auto empty = [&lines] (int n) { for (int i = 0; i < n; ++i) lines.add ({}); };
    auto entry = [&] (const juce::String& title, const juce::String& description) {
        add (title);
        add (description);
        empty (1);
    };

    add ("==========");
    add ("= ORBISONA  =");
    add ("==========");
    empty (1);
    add ("Orbisona is a binaural rendering engine delivered as an audio plug-in: it places a sound source around the "
         "listener's head for headphone listening, with a personalizable ITD model, near-field ILD corrections, HRTF "
         "parallax, localization and externalization enhancements, and support for HRTF and room responses in SOFA files.");
    // Two blank lines come before each section heading, against one after each entry.
    empty (2);
    add ("MODULES DESCRIPTION");
    add ("--------------------");
    empty (1);
    entry ("HRIR/HRTF Personalization:",
           "Customization of binaural rendering parameters for a given listener. Select here the specific HRTF (ears), "
           "by choosing an appropriate HRTF/SOFA file. Tailor HEAD SIZE to optimize lateral cues.");
    // The quote strings are juce::String, so adding literals to them yields a juce::String.
    entry ("Near-Field Enhancements:",
           "Rendering enhancements that improve the sensation of distance for nearby source positions. PARALLAX correction "
           "selects HRIR positions based on the actual direction of arrival of the sound object as " + openQuote + "seen"
           + closeQuote + " by each ear, rather than using the head-centered coordinate system. ILD correction modifies the "
           "right/left levels, as a function of frequency, to account for the head shadowing effect of nearby sound objects. "
           "This modification is applied predominantly to the opposite side ear, in an effort to maintain sound level of the "
           "nearby ear.");
    entry ("Externalization Booster:",
           "When rendering sounds over headphones, a common artifact is that sounds seem to be very near, or even inside, the "
           "listeners head. This does not typically occur when listening over monitor speakers in a studio. This module adds "
           "the subtle acoustic cues of a reproduction system in an acoustically controlled studio, providing improved "
           "externalization. This is not to be confused with a reverberation plug-in. GAIN, EQ, and SPATIAL DETAIL level can "
           "be adjusted to optimize the effect for the given soundscape to improve transparency while providing these "
           "additional cues.");
    entry ("Stabilization Enhancer:",
           "In the case of non-tracked binaural rendering, static source positions are sometimes difficult to localize "
           "correctly, with front/back confusions often occurring for sources in certain regions. To reduce such confusions, "
           "and to help stabilize the perceived position of the sound object, the actual rendered position is varied "
           "slightly, providing " + openQuote + "added redundancy" + closeQuote + " of localization cues to the brain, "
           "reducing localization confusion.");
    empty (1);
    add ("CONTROL PARAMETER DESCRIPTIONS (alphabetical order)");
    add ("------------------------------------------------");
    empty (1);
    add ("Note: use alt + click or double click to reset parameter values on GUI elements.");
    empty (1);
    entry ("AMBI. CHANNELS:",
           "Define the number of Ambisonic channels used for room reverb. W is omni, WXY is omni + left/right front/back, "
           "1st is Ambisonic first order (WXYZ with Z: up/down), 2nd is Ambisonic second order.");
    entry ("ATTEN. EXP.:",
           "Define distance attenuation exponent used by the distance attenuation model (gain = 1/distance^ATTEN.EXP.).");
    entry ("AZIMUTH:", "Azimuth of the sound source, in degrees.");
    entry ("BYPASS ALL:", "Bypass all effects, outputs untouched input buffer.");
    entry ("BYPASS DIST ATTENUATION:", "Disable distance attenuation model (gain = 1/distance^ATTEN.EXP.).");
    entry ("BYPASS HRIR:", "Bypass Head Related Impulse Response filtering.");
    entry ("BYPASS ILD:", "Disable Near-Field Interaural Level Difference model.");
    entry ("BYPASS ITD:", "Bypass application of Interaural Time Difference on left/right channels.");
    entry ("BYPASS STUDIO:", "Disable Externalization Booster effect.");
    entry ("CLIP:",
           "The led turns red when the output audio buffer has been clipped, i.e. some sample(s) outside of [1:-1] have "
           "been set to +1 or -1. Click on the led component to reset its color.");
    entry ("CUSTOM ITD:",
           "Personalize the original HRIR ITD by replacing it with a customized ITD based on HEAD CIRCUM. model");
    entry ("DISTANCE:", "Distance of the sound source, in meters.");
    entry ("ELEVATION:",
           "Elevation of the sound source, in degrees. 0 deg is directly in front, positive angles increase elevation.");
    entry ("ENABLE PARALLAX:",
           "Enable HRIR parallax, i.e. the selection of HRIRs based on the actual direction of arrival of the source as "
           + openQuote + "seen" + closeQuote + " by each ear rather than the one computed relative to the origin of the head.");
    entry ("EQ L/M/H:", "knobs control the gains of an EQ applied to the STUDIO Externalization Booster.");
    entry ("GAIN:", "General plug-in gain.");
    entry ("GAIN STUDIO:",
           "Gain applied to the STUDIO Externalization Booster (separate from the direct binaural encoding).");
    entry ("HEAD CIRCUM.:", "Head circumference, in mm, used by the custom ITD model when CUSTOM ITD is activated.");
    entry ("INPUT CHANNEL MAPPING:", "Define how a stereo input is used by the plug-in.");
    entry ("IR XFADE DUR.:",
           "Duration of the crossfade between Impulse Responses (in seconds). This value affects all filters (HRIR, Room IR) "
           "upon source position update. Low values (e.g. 0.05) ensure responsiveness, high values (e.g. 0.4) zipper noise "
           "free crossfades. ");
    entry ("MICRO OSCILLATIONS:",
           "Activate the Stabilization Enhancer by imparting small oscillations to sound object" + apostrophe + "s position.");
    entry ("MIN / MAX ATTEN. DIST.:",
           "Define lower and upper bounds of the distance attenuation model (gain = 1/(distance)^ATTEN.EXP. where distance "
           "= min(max(real_distance, dist_min), dist_max)).");
    entry ("SELECTED HRIR:", "Current HRIR used by the plug-in, selected from the available database.");
    entry ("STUDIO ONLY:",
           "Mute binaural processing of direct sound, leaving only the STUDIO Externalization Booster effect (intended for "
           "testing purposes).");
    entry ("NO INTERP.:",
           "Bypass interpolation applied on HRIR, ITD, and ILD when current source position does not match any of the ones "
           "defined in the loaded sofa files (linear interpolation otherwise, based on a weighted sum of nearest neighbors "
           "filters coefficients).");
    entry ("WET MIX:",
           "Percentage of applied spatialization effect. out = wet% * in_spat + (1-wet%)* in_raw.");
    empty (1);
    add ("ACKNOWLEDGEMENTS");
    add ("-------------------");
    empty (1);
    add ("Thanks to the authors of JUCE, libmysofa and Eigen, and to the research groups whose measured head-related "
         "transfer functions are shared in the SOFA format.");
    empty (1);
    // The version comes from the shared identity header, so the help text matches the built
    // version.
    add (juce::String ("Orbisona VST v") + orbisona::identity::versionString);

    // Lines are joined with CR LF between them, with no separator after the last line.
    return lines.joinIntoString ("\r\n");
}
} // namespace orbisona
