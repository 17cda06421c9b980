/*
 * Builds and lays out the plugin's controls, binds each one to a processor parameter through
 * lookup maps, and keeps both sides in step. User input goes out through writeParameter, which
 * turns plain values into normalised ones and, outside the refresh, wraps each write in a counted
 * host gesture; drags and the display's press hold one gesture open instead. A timer pulls
 * parameter changes made elsewhere back into the controls, replays toggle changes through
 * buttonClicked so they reach the processor, and lights the clip lamp. Every open editor is also
 * listed in a process-wide array.
 */
#include "gui/PluginEditor.h"
#include "core/PluginProcessor.h"
#include "gui/Pictures.h"
#include "packaging/Identity.h"
#include "sofa/ResourceFiles.h"

#include <cmath>
namespace orbisona
{

namespace
{
// The editors that are open, in opening order (message thread only).
juce::Array<PluginEditor*>& openEditors()
{
    // This function-local static is built on first use. Editors add themselves on construction and
    // remove themselves on destruction, so it holds only live editors.
    static juce::Array<PluginEditor*> editors;
    return editors;
}

bool isOn (const juce::AudioParameterBool& p)
{
    return static_cast<const juce::AudioProcessorParameter&> (p).getValue() >= 0.5f;
}

constexpr double pi = juce::MathConstants<double>::pi;
} // namespace

//==============================================================================
PluginEditor::PluginEditor (PluginProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    // The colour scheme becomes the process-wide default while the editor is open.
    CustomLookAndFeel::installAsDefault (customLookAndFeel);
    openEditors().add (this);

    // Display, help window, clip indicator.
    mainDisplay = std::make_unique<MainDisplay> (this);
    // The help window is built hidden, with the scheme's background colour; INFO later only shows
    // and hides it.
    infoWindow = std::make_unique<InfoDocumentWindow> ("Orbisona Info",
                                                       customLookAndFeel.findColour (juce::ResizableWindow::backgroundColourId),
                                                       juce::DocumentWindow::allButtons);
    clipLed = std::make_unique<LedComponent> (&processor);

    // Fixed size.
    setSize (820, 400);
    setResizable (false, false);

    addAndMakeVisible (*mainDisplay);
    addAndMakeVisible (*clipLed);

    // The logo at 40 % of its size.
    logoImage = orbisona::pictures::logo();
    // 135 x 168 becomes 54 x 67, since the cast truncates 67.2.
    logoImage = logoImage.rescaled ((int) (0.4 * logoImage.getWidth()), (int) (0.4 * logoImage.getHeight()));

    // Toggle buttons.
    boolButtonParams = {
        { &bypassAllButton, processor.bypassParam },
        { &customItdButton, processor.itdIndividualizationParam },
        { &bypassIldButton, processor.bypassIldParam },
        { &bypassHrirButton, processor.bypassHrirParam },
        { &bypassDistAttenuationButton, processor.bypassDistGainParam },
        { &bypassParallaxButton, processor.bypassParallaxParam },
        { &bypassStudioButton, processor.bypassReverbParam },
        { &studioOnlyButton, processor.reverbOnlyParam },
        { &microOscillationsButton, processor.microOscillationsParam },
        { &noInterpolationButton, processor.bypassInterpolationParam },
        { &infoButton, nullptr },
    };
    // Each toggle is keyed to its bool parameter. INFO has none, so every use of this map checks
    // the parameter for null.
    for (auto& [button, param] : boolButtonParams)
        setUpToggleButton (*button, param);

    struct Caption { juce::Button& button; const char* text; const char* name; };
    // Nothing in the toggles' handling looks up these names; buttons are found by address, unlike
    // the position sliders, which are found by name.
    for (const auto& c : { Caption { bypassAllButton, "BYPASS      ALL", "Bypass" },
                           Caption { customItdButton, "CUSTOM      ITD", "Custom ITD" },
                           Caption { bypassIldButton, "BYPASS      ILD", "Bypass ILD" },
                           Caption { bypassHrirButton, "BYPASS      HRIR", "Bypass HRIR" },
                           Caption { bypassDistAttenuationButton, "BYPASS DIST ATTENUATION", "Bypass Dist Gain" },
                           Caption { bypassParallaxButton, "BYPASS    PARALLAX", "Bypass Parallax" },
                           Caption { bypassStudioButton, "BYPASS    STUDIO", "Bypass Reverb" },
                           Caption { studioOnlyButton, "STUDIO    ONLY", "Reverb Only" },
                           Caption { microOscillationsButton, "MICRO OSCILLATIONS", "Micro Oscillations" },
                           Caption { noInterpolationButton, "NO     INTERP.", "Bypass Interpolation" },
                           Caption { infoButton, "INFO", "Info" } })
    {
        c.button.setButtonText (c.text);
        c.button.setName (c.name);
    }

    // Knobs, then their exceptions.
    knobParams = {
        { &wetSlider, processor.wetParam },
        { &gainSlider, processor.gainParam },
        { &studioGainSlider, processor.reverbGainParam },
        { &eqLowSlider, processor.reverbGainLowParam },
        { &eqMidSlider, processor.reverbGainMedParam },
        { &eqHighSlider, processor.reverbGainHighParam },
        { &headCircumSlider, processor.headCircumParam },
        { &distGainExponentSlider, processor.distGainExponentParam },
        { &irCrossfadeSlider, processor.irCrossfadeDurationParam },
    };
    // Every knob gets the 0.1 grid and its parameter's default here; the lines after this override
    // what differs.
    for (auto& [slider, param] : knobParams)
        setUpKnob (*slider, *param);

    // The head circumference knob is live only while custom ITD is on, and buttonClicked keeps it
    // in step afterwards.
    headCircumSlider.setEnabled (isOn (*processor.itdIndividualizationParam));
    headCircumSlider.setTextBoxStyle (juce::Slider::TextBoxRight, true, 60, 20);
    distGainExponentSlider.setTextBoxStyle (juce::Slider::TextBoxRight, true, 40, 30);
    irCrossfadeSlider.setTextBoxStyle (juce::Slider::TextBoxRight, true, 40, 30);
    gainSlider.setSkewFactor (3.0, false);
    // The crossfade knob moves to a 0.01 grid, so its value is set again after the range change,
    // because setUpKnob had snapped it to 0.1.
    irCrossfadeSlider.setRange (processor.irCrossfadeDurationParam->minimum, processor.irCrossfadeDurationParam->maximum, 0.01);
    irCrossfadeSlider.setValue (processor.irCrossfadeDurationParam->plainValue(), juce::dontSendNotification); // on the finer grid
    irCrossfadeSlider.setEnabled (true);
    for (auto* s : { &studioGainSlider, &eqLowSlider, &eqMidSlider, &eqHighSlider })
        s->setSkewFactor (3.0, false);
    for (auto* s : { &eqLowSlider, &eqMidSlider, &eqHighSlider })
        s->setTextBoxStyle (juce::Slider::TextBoxRight, true, 40, 12);

    // Vertical position sliders. Their names are how sliderValueChanged knows them.
    positionSliderParams = {
        { &elevationSlider, processor.elevationParam },
        { &azimuthSlider, processor.azimuthParam },
        { &distanceSlider, processor.distanceParam },
        { &zoomSlider, processor.zoomParam },
    };
    // sliderValueChanged tells position sliders from knobs by their LinearVertical style, so these
    // must keep that style.
    for (auto& [slider, param] : positionSliderParams)
        setUpPositionSlider (*slider, *param);
    // These names are compared in sliderValueChanged; renaming one stops the display from
    // following that slider.
    elevationSlider.setName ("elevation");
    azimuthSlider.setName ("azimuth");
    distanceSlider.setName ("distance");
    zoomSlider.setName ("zoom");
    // Distance gets a 0.001 grid and a 0.4 skew, which gives more travel to short distances.
    distanceSlider.setRange (processor.distanceParam->minimum, processor.distanceParam->maximum, 0.001);
    distanceSlider.setSkewFactor (0.4, false);
    distanceSlider.setValue (processor.distanceParam->plainValue(), juce::dontSendNotification); // on the finer grid
    zoomSlider.setTextBoxStyle (juce::Slider::TextBoxAbove, true, 35, 20);
    zoomSlider.setSkewFactor (1.4, false);

    // The attenuation bounds (no double-click reset).
    minMaxDistanceSlider.setSliderStyle (juce::Slider::TwoValueVertical);
    // sliderValueChanged recognises the two-value slider by this name.
    minMaxDistanceSlider.setName ("minMaxDistValues");
    // The range is fixed here at 0.1 to 10 m instead of being read from the parameters.
    minMaxDistanceSlider.setRange (0.1, 10.0, 0.001);
    // The maximum first, so that the minimum is not held below an older maximum.
    minMaxDistanceSlider.setMaxValue (processor.maxDistanceParam->plainValue(), juce::dontSendNotification, false);
    minMaxDistanceSlider.setMinValue (processor.minDistanceParam->plainValue(), juce::dontSendNotification, false);
    // With nudging off, the first maximum was held no lower than the slider's old minimum. Setting
    // it again, now that the minimum is current, lets it reach its parameter value.
    minMaxDistanceSlider.setMaxValue (processor.maxDistanceParam->plainValue(), juce::dontSendNotification, false);
    minMaxDistanceSlider.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 70, 20);
    // The value popup shows while dragging and on hover, inside the editor, and a hover popup goes
    // away after 2000 ms.
    minMaxDistanceSlider.setPopupDisplayEnabled (true, true, this, 2000);
    minMaxDistanceSlider.setSkewFactor (0.4, false);
    // The editor finds this slider by name in sliderValueChanged and by address in the drag
    // callbacks.
    minMaxDistanceSlider.addListener (this);
    addAndMakeVisible (minMaxDistanceSlider);

    // Radio buttons.
    intButtonParams = {
        { &topViewButton, processor.viewIdParam },
        { &rearViewButton, processor.viewIdParam },
        { &omniButton, processor.reverbOrderParam },
        { &twoDButton, processor.reverbOrderParam },
        { &firstOrderButton, processor.reverbOrderParam },
        { &secondOrderButton, processor.reverbOrderParam },
    };
    // Several radio buttons share one int parameter, so this map only tells buttonClicked which
    // parameter to notify; the written value is chosen by button.
    for (auto& [button, param] : intButtonParams)
        setUpRadioButton (*button);

    struct Radio { juce::Button& button; int group; const char* text; const char* name; CustomAudioParamInt* param; int onValue; };
    // Each button starts on when its parameter holds its onValue. The two group ids keep the views
    // and the orders in separate radio groups.
    for (const auto& r : { Radio { topViewButton, 1234, "Top", "setTopView", processor.viewIdParam, 0 },
                           Radio { rearViewButton, 1234, "Rear", "setRearView", processor.viewIdParam, 1 },
                           Radio { omniButton, 4321, "OMNI", "A", processor.reverbOrderParam, 0 },
                           Radio { twoDButton, 4321, "2D", "B", processor.reverbOrderParam, 1 },
                           Radio { firstOrderButton, 4321, "3D 1ST", "C", processor.reverbOrderParam, 2 },
                           Radio { secondOrderButton, 4321, "3D 2ND", "D", processor.reverbOrderParam, 3 } })
    {
        r.button.setRadioGroupId (r.group);
        r.button.setButtonText (r.text);
        r.button.setName (r.name);
        r.button.setToggleState (r.param->intValue() == r.onValue, juce::dontSendNotification);
    }

    // Combo boxes.
    comboBoxParams = {
        { &hrirComboBox, processor.hrtfIdParam },
        { &roomComboBox, processor.roomIdParam },
        { &channelMappingComboBox, processor.channelMappingParam },
    };
    // Each box is keyed to the int parameter that holds its selected item id.
    for (auto& [box, param] : comboBoxParams)
        setUpComboBox (*box);

    // On colours.
    microOscillationsButton.setColour (juce::TextButton::buttonOnColourId, customLookAndFeel.colourBlue);
    customItdButton.setColour (juce::TextButton::buttonOnColourId, customLookAndFeel.colourBlue);
    for (auto* b : { &topViewButton, &rearViewButton, &omniButton, &twoDButton, &firstOrderButton, &secondOrderButton })
        b->setColour (juce::TextButton::buttonOnColourId, customLookAndFeel.colourGrey.darker());

    // Items and initial selections.
    appendSofaFileToComboBox (getHrirFileList(), hrirComboBox);
    // Items are numbered from 1 in file order, so the parameter value is an item id. The
    // asynchronous notification reaches comboBoxChanged later, which then finds the parameter
    // equal and writes nothing.
    hrirComboBox.setSelectedId (processor.hrtfIdParam->intValue(), juce::sendNotificationAsync);
    appendSofaFileToComboBox (getRoomFileList(), roomComboBox);
    roomComboBox.setSelectedId (processor.roomIdParam->intValue(), juce::sendNotificationAsync);
    channelMappingComboBox.addItem ("Left", 1);
    channelMappingComboBox.addItem ("Right", 2);
    channelMappingComboBox.addItem ("Stereo Downmix", 3);
    // This second pass selects by index, parameter value minus one. For the file boxes it picks
    // the same item, since ids match positions, and for the channel mapping the values 1 to 3 pick
    // Left, Right or Stereo Downmix. A value outside the items gives id 0, which clears the
    // selection.
    for (auto& [box, param] : comboBoxParams)
        box->setSelectedId (box->getItemId (param->intValue() - 1), juce::sendNotificationAsync);

    // Member names as component IDs (they describe the layout to diagnostics).
    struct Id { juce::Component& c; const char* id; };
    // describeLayout prints these ids together with each child's bounds.
    for (const auto& i : { Id { *mainDisplay, "mainDisplay" }, Id { *clipLed, "clipLed" },
                           Id { elevationSlider, "elevationSlider" }, Id { azimuthSlider, "azimuthSlider" },
                           Id { distanceSlider, "distanceSlider" }, Id { zoomSlider, "zoomSlider" },
                           Id { minMaxDistanceSlider, "minMaxDistanceSlider" }, Id { wetSlider, "wetSlider" },
                           Id { gainSlider, "gainSlider" }, Id { studioGainSlider, "studioGainSlider" },
                           Id { eqLowSlider, "eqLowSlider" }, Id { eqMidSlider, "eqMidSlider" },
                           Id { eqHighSlider, "eqHighSlider" }, Id { headCircumSlider, "headCircumSlider" },
                           Id { distGainExponentSlider, "distGainExponentSlider" }, Id { irCrossfadeSlider, "irCrossfadeSlider" },
                           Id { topViewButton, "topViewButton" }, Id { rearViewButton, "rearViewButton" },
                           Id { omniButton, "omniButton" }, Id { twoDButton, "twoDButton" },
                           Id { firstOrderButton, "firstOrderButton" }, Id { secondOrderButton, "secondOrderButton" },
                           Id { bypassAllButton, "bypassAllButton" }, Id { customItdButton, "customItdButton" },
                           Id { bypassIldButton, "bypassIldButton" }, Id { bypassHrirButton, "bypassHrirButton" },
                           Id { bypassDistAttenuationButton, "bypassDistAttenuationButton" },
                           Id { bypassParallaxButton, "bypassParallaxButton" }, Id { bypassStudioButton, "bypassStudioButton" },
                           Id { studioOnlyButton, "studioOnlyButton" }, Id { microOscillationsButton, "microOscillationsButton" },
                           Id { noInterpolationButton, "noInterpolationButton" }, Id { infoButton, "infoButton" },
                           Id { hrirComboBox, "hrirComboBox" }, Id { roomComboBox, "roomComboBox" },
                           Id { channelMappingComboBox, "channelMappingComboBox" } })
        i.c.setComponentID (i.id);

    // The display shows the parameters from the start.
    mainDisplay->updateMainDisplayFromProcessorParameters();

    // The refresh starts last, once every control and map it reads has been set up.
    startTimer (refreshIntervalMs);
}

PluginEditor::~PluginEditor()
{
    // The timer stops first, so no refresh runs while the editor is taken apart.
    stopTimer();
    // Gestures a closing window leaves open (a drag cut short) are closed for the host.
    for (auto& [param, count] : openGestures)
        if (count > 0)
            param->endChangeGesture();
    // Each open gesture was ended once, however deep its count, which is why the loop bypasses
    // endGesture.
    openGestures.clear();
    // Deregistration and look-and-feel removal run in the reverse order of the constructor.
    openEditors().removeFirstMatchingValue (this);
    CustomLookAndFeel::removeAsDefault (customLookAndFeel);
}

juce::Array<PluginEditor*> PluginEditor::getOpenEditors()
{
    // Returned by value, so callers may iterate over it while editors open or close.
    return openEditors();
}

//==============================================================================
void PluginEditor::setUpKnob (juce::Slider& s, AudioParameterFloat2& p)
{
    // The default is shown without a change message: a message would write the
    // slider's value, rounded to its interval, over the host's value.
    s.setRange (p.minimum, p.maximum, 0.1);
    // The default goes in first, so that the double-click value below and the range agree before
    // the live value is set.
    s.setValue (p.defaultValue, juce::dontSendNotification);
    s.setTextValueSuffix (p.getLabel());
    s.setDoubleClickReturnValue (true, p.defaultValue);
    s.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    // The arc runs from 5/4 pi to 11/4 pi, 270 degrees with the gap at the bottom, and stopAtEnd
    // keeps a drag from wrapping past either end.
    s.setRotaryParameters ((float) (pi * 5.0 / 4.0), (float) (pi * 11.0 / 4.0), true);
    s.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 70, 15);
    s.addListener (this);
    addAndMakeVisible (s);
    // The parameter's current value comes last, after the listener is on; without a notification,
    // nothing is written back.
    s.setValue (p.plainValue(), juce::dontSendNotification);
}

void PluginEditor::setUpPositionSlider (juce::Slider& s, AudioParameterFloat2& p)
{
    // The steps are those of setUpKnob, except for the vertical linear style that
    // sliderValueChanged uses to tell position sliders apart.
    s.setRange (p.minimum, p.maximum, 0.1);
    s.setValue (p.defaultValue, juce::dontSendNotification);
    s.setTextValueSuffix (p.getLabel());
    s.setDoubleClickReturnValue (true, p.defaultValue);
    s.setSliderStyle (juce::Slider::LinearVertical);
    s.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 50, 20);
    s.addListener (this);
    addAndMakeVisible (s);
    s.setValue (p.plainValue(), juce::dontSendNotification);
}

void PluginEditor::setUpToggleButton (juce::Button& b, juce::AudioParameterBool* p)
{
    b.setClickingTogglesState (true);
    b.addListener (this);
    addAndMakeVisible (b);
    // INFO has no parameter and starts off.
    if (p != nullptr)
        b.setToggleState (isOn (*p), juce::dontSendNotification);
}

void PluginEditor::setUpRadioButton (juce::Button& b)
{
    b.setClickingTogglesState (true);
    // Radio buttons start off here; the constructor then turns on the one that matches its
    // parameter.
    b.setToggleState (false, juce::dontSendNotification);
    b.addListener (this);
    addAndMakeVisible (b);
}

void PluginEditor::setUpComboBox (juce::ComboBox& b)
{
    b.setEditableText (false);
    b.setJustificationType (juce::Justification::left);
    b.addListener (this);
    addAndMakeVisible (b);
}

void PluginEditor::appendSofaFileToComboBox (const juce::Array<juce::File>& files, juce::ComboBox& box)
{
    // Item ids run 1, 2, 3 in list order, continuing after any items already in the box.
    for (const auto& f : files)
        box.addItem (f.getFileNameWithoutExtension(), box.getNumItems() + 1);
}

//==============================================================================
void PluginEditor::beginGesture (juce::AudioProcessorParameter& p)
{
    // Gestures are counted per parameter: only the first begin reaches the host, and only the end
    // that brings the count back to zero. The display, a slider drag and single writes can
    // therefore overlap on one parameter under one host gesture. Example: begin, begin, end, end
    // sends one begin and one end.
    if (openGestures[&p]++ == 0)
        p.beginChangeGesture();
}

void PluginEditor::endGesture (juce::AudioProcessorParameter& p)
{
    auto it = openGestures.find (&p);
    // An end with no matching begin is ignored, so a stray mouseUp or drag end cannot send an
    // unbalanced end.
    if (it == openGestures.end() || it->second <= 0)
        return;
    if (--it->second == 0)
    {
        openGestures.erase (it);
        p.endChangeGesture();
    }
}

void PluginEditor::writeNormalised (juce::AudioProcessorParameter& p, float normalised)
{
    // During the timer's refresh no gesture is opened. Otherwise each single write gets its own
    // begin and end, which nest inside any gesture already open on the parameter.
    const bool wrap = ! refreshing;
    if (wrap)
        beginGesture (p);
    p.setValueNotifyingHost (normalised);
    if (wrap)
        endGesture (p);
}

void PluginEditor::writeParameter (AudioParameterFloat2& p, double value)
{
    // Plain to normalised on a linear span, with no clamping here: distance 5 in [0, 10] gives
    // 0.5.
    writeNormalised (p, (float) ((value - p.minimum) / (p.maximum - p.minimum)));
}

void PluginEditor::writeParameter (CustomAudioParamInt& p, int value)
{
    // The value is clamped to the range first, and the jmax keeps jlimit's bounds in order if
    // maximum is below minimum. An empty span writes 0. Example: minimum 0, span 3 and value 2
    // give about 0.667.
    const int clamped = juce::jlimit (p.minimum, juce::jmax (p.minimum, p.maximum), value);
    writeNormalised (p, p.span > 0 ? (float) (clamped - p.minimum) / (float) p.span : 0.0f);
}

void PluginEditor::writeParameter (juce::AudioParameterBool& p, bool on)
{
    // On writes 1 and off writes 0, the two ends of the normalised range.
    writeNormalised (p, on ? 1.0f : 0.0f);
}

// Tells the processor which parameter changed; buttonClicked and the refresh call these after
// writing.
void PluginEditor::notifyProcessor (juce::AudioParameterBool* p) { processor.onAudioParameterChanged (p); }
void PluginEditor::notifyProcessor (CustomAudioParamInt* p) { processor.onAudioParameterChanged (p); }

//==============================================================================
void PluginEditor::sliderValueChanged (juce::Slider* slider)
{
    // Either thumb writes both bounds, and then the display redraws its attenuation circles.
    if (slider->getName() == "minMaxDistValues")
    {
        writeParameter (*processor.minDistanceParam, slider->getMinValue());
        writeParameter (*processor.maxDistanceParam, slider->getMaxValue());
        mainDisplay->updateMainDisplayFromProcessorParameters();
        return;
    }

    // A value set by the timer or by the display arrives without a notification, so it never
    // reaches this branch and is not written back.
    if (slider->getSliderStyle() == juce::Slider::LinearVertical)
    {
        const auto it = positionSliderParams.find (slider);
        if (it != positionSliderParams.end() && it->second != nullptr)
            writeParameter (*it->second, slider->getValue());
        const auto name = slider->getName();
        if (name == "elevation" || name == "azimuth" || name == "distance" || name == "zoom")
            mainDisplay->updateMainDisplayFromProcessorParameters();
        return;
    }

    // Any other slider is treated as a knob; a slider in neither map is ignored.
    const auto it = knobParams.find (slider);
    if (it != knobParams.end() && it->second != nullptr)
        writeParameter (*it->second, slider->getValue());
}

void PluginEditor::sliderDragStarted (juce::Slider* slider)
{
    // Both bounds share one gesture, because every change of either thumb writes both.
    if (slider == &minMaxDistanceSlider)
    {
        beginGesture (*processor.minDistanceParam);
        beginGesture (*processor.maxDistanceParam);
        return;
    }
    // A slider sits in at most one of the two maps; a missing or null entry opens nothing.
    for (auto* map : { &knobParams, &positionSliderParams })
        if (const auto it = map->find (slider); it != map->end() && it->second != nullptr)
            beginGesture (*it->second);
}

void PluginEditor::sliderDragEnded (juce::Slider* slider)
{
    if (slider == &minMaxDistanceSlider)
    {
        endGesture (*processor.minDistanceParam);
        endGesture (*processor.maxDistanceParam);
        return;
    }
    for (auto* map : { &knobParams, &positionSliderParams })
        if (const auto it = map->find (slider); it != map->end() && it->second != nullptr)
            endGesture (*it->second);
}

void PluginEditor::buttonClicked (juce::Button* button)
{
    // The buttons toggle on click, so the state is already the new one here. The timer also calls
    // this method after setting the state itself.
    const bool on = button->getToggleState();

    // Toggle buttons write their parameter and inform the processor.
    if (const auto it = boolButtonParams.find (button); it != boolButtonParams.end() && it->second != nullptr)
    {
        // Toggles write their parameter and then notify the processor; INFO's null entry skips
        // both.
        writeParameter (*it->second, on);
        notifyProcessor (it->second);
    }

    // The head circumference only matters with the custom ITD.
    if (button == &customItdButton)
        headCircumSlider.setEnabled (on);

    // BYPASS STUDIO and STUDIO ONLY exclude each other (both may be off).
    if (button == &bypassStudioButton && on)
        studioOnlyButton.setToggleState (false, juce::sendNotification);
    // Turning one of the pair on switches the other off with a notification. That runs this method
    // again for the other button, which writes its parameter off and stops there because its state
    // is off.
    if (button == &studioOnlyButton && on)
        bypassStudioButton.setToggleState (false, juce::sendNotification);

    // Views.
    if (button == &topViewButton && on)
    {
        // The view is written only when it differs, but the display reloads either way to pick up
        // the view mode.
        if (processor.viewIdParam->intValue() != 0)
            writeParameter (*processor.viewIdParam, 0);
        mainDisplay->updateMainDisplayFromProcessorParameters();
    }
    if (button == &rearViewButton && on)
    {
        if (processor.viewIdParam->intValue() != 1)
            writeParameter (*processor.viewIdParam, 1);
        mainDisplay->updateMainDisplayFromProcessorParameters();
    }

    // Ambisonic order; every radio button informs the processor when turned on.
    if (on)
    {
        // The button's index in this array is the order value written: OMNI 0, 2D 1, 3D 1ST 2 and
        // 3D 2ND 3, as in the constructor's onValue.
        const juce::Button* orders[] = { &omniButton, &twoDButton, &firstOrderButton, &secondOrderButton };
        for (int k = 0; k < 4; ++k)
            if (button == orders[k])
                writeParameter (*processor.reverbOrderParam, k);
        // Every radio button turned on, view or order, notifies the processor with its int
        // parameter; a button turned off notifies nothing.
        if (const auto it = intButtonParams.find (button); it != intButtonParams.end() && it->second != nullptr)
            notifyProcessor (it->second);
    }

    // INFO shows or hides the help window.
    if (button == &infoButton)
    {
        // The window's own close button also hides it, so its visibility, not the INFO toggle's
        // state, decides.
        infoWindow->showOrHide (! infoWindow->isVisible());
    }

    // The display switches between plain and oscillated positions.
    if (button == &microOscillationsButton)
        mainDisplay->updateMainDisplayFromProcessorParameters();

    repaint();
}

void PluginEditor::comboBoxChanged (juce::ComboBox* box)
{
    const auto it = comboBoxParams.find (box);
    if (it == comboBoxParams.end() || it->second == nullptr)
        return;
    // Ids and parameter values share one numbering, so equal means no write. This also drops the
    // echo of asynchronous selections made by the constructor and the timer.
    const int id = box->getSelectedId();
    if (id != it->second->intValue())
        writeParameter (*it->second, id);
}

//==============================================================================
void PluginEditor::resized()
{
    // getBottom is y plus height in the parent, so with the editor at its parent's top it is 400.
    const int bottom = getBottom();
    const int W = getWidth();
    // panelSplitY divides the upper panels from the lower ones, both here and in paint.
    const int S = panelSplitY;

    // The upper left panel uses fixed positions that sit inside the display frame that paint draws
    // at 59, 5, 289 x 289.
    zoomSlider.setBounds (5, 10, 50, 200);
    topViewButton.setBounds (14, 240, 35, 22);
    rearViewButton.setBounds (14, 264, 35, 22);
    mainDisplay->setBounds (60, 7, 287, 287);
    elevationSlider.setBounds (360, 32, 50, 260);
    azimuthSlider.setBounds (418, 32, 50, 260);
    distanceSlider.setBounds (476, 32, 50, 260);
    minMaxDistanceSlider.setBounds (545, 32, 70, 260);

    // The lower panels are laid out as a chain, each control placed from the bounds of the one
    // before, so moving one moves those after it. With the bottom at 400, BYPASS ALL sits at y 356
    // and the clip lamp at x 109, y 369.
    bypassAllButton.setBounds (12, bottom - 44, 80, 30);
    const auto bypassAll = bypassAllButton.getBounds();
    channelMappingComboBox.setBounds (bypassAll.getX(), S + 20, 128, 24);
    clipLed->setBounds ((int) (bypassAll.getX() + 80 + 17.5), bypassAll.getY() + 13, 20, 20);
    gainSlider.setBounds (channelMappingComboBox.getX() + 121, bottom - 80, 75, 69);
    const auto gain = gainSlider.getBounds();
    wetSlider.setBounds ((int) (gain.getX() + 52.5 + 5), gain.getY(), 75, 69);
    const auto wet = wetSlider.getBounds();
    bypassStudioButton.setBounds ((int) (wet.getX() + wet.getWidth() + 12.5), bypassAll.getY(), 80, 30);
    studioOnlyButton.setBounds (bypassStudioButton.getX(), S + 10, 80, 30);
    studioGainSlider.setBounds (bypassStudioButton.getX() + 80, gain.getY(), 75, 69);
    const auto studioGain = studioGainSlider.getBounds();
    // The three eq sliders stack upwards in 30 pixel steps from the low one.
    eqLowSlider.setBounds (studioGain.getX() + studioGain.getWidth() - 10, bottom - 30 - 10, 90, 39);
    const auto eqLow = eqLowSlider.getBounds();
    eqMidSlider.setBounds (eqLow.getX(), eqLow.getY() - 30, 90, 39);
    eqHighSlider.setBounds (eqLow.getX(), eqLow.getY() - 60, 90, 39);
    omniButton.setBounds (eqLow.getX() + 90 + 10, bottom - 80, 48, 28);
    const auto omni = omniButton.getBounds();
    twoDButton.setBounds (omni.getX() + 51, omni.getY(), 48, 28);
    firstOrderButton.setBounds (omni.getX() + 102, omni.getY(), 48, 28);
    secondOrderButton.setBounds (omni.getX() + 153, omni.getY(), 48, 28);
    roomComboBox.setBounds (omni.getX(), bottom - 35, 200, 24);

    // The right panel hangs from the HRIR box: 820 - 177.5 truncates to x 642.
    hrirComboBox.setBounds ((int) (W - 160 - 17.5), 35, 165, 24);
    const auto hrir = hrirComboBox.getBounds();
    customItdButton.setBounds (hrir.getX(), hrir.getBottom() + 10, 80, 30);
    headCircumSlider.setBounds (hrir.getX() + 80, customItdButton.getY() + 10, 85, 30);
    const auto headCircum = headCircumSlider.getBounds();
    bypassHrirButton.setBounds (hrir.getX(), customItdButton.getBottom() + 5, 80, 30);
    irCrossfadeSlider.setBounds (headCircum.getX(), bypassHrirButton.getY() + 10, 80, 30);
    // 10 + 25 - 10 leaves a 25 pixel gap between rows.
    bypassParallaxButton.setBounds (hrir.getX(), bypassHrirButton.getBottom() + 10 + 25 - 10, 80, 30);
    bypassIldButton.setBounds (headCircum.getX() + 5, bypassParallaxButton.getY(), 80, 30);
    bypassDistAttenuationButton.setBounds (hrir.getX(), bypassParallaxButton.getBottom() + 10 + 25 - 10, 80, 30);
    distGainExponentSlider.setBounds (headCircum.getX(), bypassDistAttenuationButton.getY() + 10, 80, 30);
    microOscillationsButton.setBounds (hrir.getX(), bypassDistAttenuationButton.getBottom() + 15, 80, 30);
    infoButton.setBounds (headCircum.getX() + 5, microOscillationsButton.getY(), 80, 30);
    noInterpolationButton.setBounds (W - 45, 10, 32, 20);
}

juce::String PluginEditor::describeLayout() const
{
    // Gives one line per child, in child order, with its component ID followed by x, y, width and
    // height, joined by line feeds.
    juce::StringArray lines;
    for (auto* c : getChildren())
    {
        const auto b = c->getBounds();
        lines.add (c->getComponentID() + " " + juce::String (b.getX()) + " " + juce::String (b.getY()) + " "
                   + juce::String (b.getWidth()) + " " + juce::String (b.getHeight()));
    }
    return lines.joinIntoString ("\n");
}

//==============================================================================
void PluginEditor::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight(), S = panelSplitY;

    // Background.
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    // Panel frames.
    g.setColour (juce::Colours::whitesmoke);
    // These frames match the layout in resized: the display's frame, the upper left panel, the two
    // lower panels split at x 270, and the right panel 185 pixels from the right edge.
    g.drawRoundedRectangle (juce::Rectangle<float> (59.0f, 5.0f, 289.0f, 289.0f), 10.0f, 0.8f);
    g.drawRoundedRectangle (juce::Rectangle<float> (5.0f, 5.0f, (float) (W - 195), (float) (S - 10)), 3.0f, 1.4f);
    g.drawRoundedRectangle (juce::Rectangle<float> (5.0f, (float) S, 260.0f, (float) (H - S - 5)), 3.0f, 1.4f);
    g.drawRoundedRectangle (juce::Rectangle<float> (270.0f, (float) S, (float) (W - 270 - 5), (float) (H - S - 5)), 3.0f, 1.4f);
    g.drawRoundedRectangle (juce::Rectangle<float> ((float) (W - 185), 5.0f, 180.0f, (float) (S - 10)), 3.0f, 1.4f);

    // Captions, placed from the controls' bounds.
    using J = juce::Justification;
    // Every caption is placed from its control's current bounds, so it follows any change made in
    // resized.
    auto caption = [&g] (const char* text, int x, int y, int w, int h, J j, int lines) {
        g.drawFittedText (text, juce::Rectangle<int> (x, y, w, h), j, lines, 0.0f);
    };
    // Widens a caption box by a factor and truncates: 200 x 1.3 gives 260.
    auto scaled = [] (int v, float f) { return (int) ((float) v * f); };

    const auto elevation = elevationSlider.getBounds(), azimuth = azimuthSlider.getBounds(),
               distance = distanceSlider.getBounds(), zoom = zoomSlider.getBounds(), wet = wetSlider.getBounds(),
               gain = gainSlider.getBounds(), studioGain = studioGainSlider.getBounds(), eqLow = eqLowSlider.getBounds(),
               eqMid = eqMidSlider.getBounds(), eqHigh = eqHighSlider.getBounds(), headCircum = headCircumSlider.getBounds(),
               distGainExponent = distGainExponentSlider.getBounds(), irCrossfade = irCrossfadeSlider.getBounds(),
               minMax = minMaxDistanceSlider.getBounds(), omni = omniButton.getBounds(), hrir = hrirComboBox.getBounds(),
               room = roomComboBox.getBounds(), channelMapping = channelMappingComboBox.getBounds(),
               noInterpolation = noInterpolationButton.getBounds(), bypassHrir = bypassHrirButton.getBounds(),
               bypassParallax = bypassParallaxButton.getBounds(), led = clipLed->getBounds();

    g.setFont (11.0f);
    caption ("ELEVATION (deg)", elevation.getX(), elevation.getY() - 22, elevation.getWidth(), 22, J::centredTop, 2);
    caption ("AZIMUTH\n(deg)", azimuth.getX(), azimuth.getY() - 22, azimuth.getWidth(), 22, J::centredTop, 2);
    caption ("DISTANCE\n(m)", distance.getX(), distance.getY() - 22, (int) (distance.getWidth() * 1.4), 22, J::centredTop, 2);
    // The zoom caption sits just below the 200 pixel tall zoom slider.
    caption ("ZOOM", zoom.getX() + 13, zoom.getY() + 204, zoom.getWidth() / 2, 1, J::centredTop, 1);
    caption ("WET MIX", wet.getX(), wet.getY() - 12, wet.getWidth(), 12, J::centred, 1);
    caption ("GAIN", gain.getX(), gain.getY() - 12, gain.getWidth(), 12, J::centred, 1);
    caption ("GAIN STUDIO", studioGain.getX(), studioGain.getY() - 12, studioGain.getWidth(), 12, J::centred, 1);
    caption ("L", eqLow.getX() + 42, eqLow.getY() + 12, 10, 12, J::left, 1);
    caption ("M", eqMid.getX() + 42, eqMid.getY() + 12, 10, 12, J::left, 1);
    caption ("H", eqHigh.getX() + 42, eqHigh.getY() + 12, 10, 12, J::left, 1);
    caption ("HEAD CIRCUM.", headCircum.getX(), headCircum.getY() - 12, headCircum.getWidth(), 12, J::centred, 2);
    caption ("ATTEN. EXP.", distGainExponent.getX(), distGainExponent.getY() - 12, distGainExponent.getWidth(), 12, J::centred, 2);
    caption ("IR XFADE DUR.", irCrossfade.getX(), irCrossfade.getY() - 12, irCrossfade.getWidth(), 12, J::centred, 2);
    caption ("MIN / MAX\nATTEN. DIST.", minMax.getX() - 10, minMax.getY() - 22, scaled (minMax.getWidth(), 1.3f), 22, J::centredTop, 2);
    caption ("SPATIAL DETAIL", omni.getX() + 2, (int) ((float) omni.getY() - 13.5f), scaled (omni.getWidth(), 1.8f), 22, J::topLeft, 2);
    caption ("CURRENTLY ACTIVE HRIR:", hrir.getX() + 2, hrir.getY() - 12, scaled (hrir.getWidth(), 1.3f), 22, J::topLeft, 2);
    caption ("CURRENTLY ACTIVE STUDIO:", room.getX() + 2, room.getY() - 12, scaled (room.getWidth(), 1.3f), 22, J::topLeft, 2);
    caption ("INPUT CHANNEL MAPPING:", channelMapping.getX() + 2, channelMapping.getY() - 12, scaled (channelMapping.getWidth(), 1.3f), 22, J::topLeft, 2);

    g.setFont (13.0f);
    caption ("PERSONALIZATION", hrir.getX(), 5, hrir.getWidth() - noInterpolation.getWidth(), 22, J::centred, 1);
    caption ("NEAR FIELD ENHANCEMENTS", hrir.getX(), bypassHrir.getBottom() + 5, hrir.getWidth(), 22, J::centred, 1);
    caption ("DISTANCE ATTENUATION", hrir.getX(), bypassParallax.getBottom() + 5, hrir.getWidth(), 22, J::centred, 1);
    caption ("CLIP", led.getX() - 2, led.getY() - 20, 22, 22, J::centred, 2);

    // Logo (already at 40 %).
    if (logoImage.isValid())
        g.drawImageAt (logoImage, 743, 308);

    // Version.
    g.drawText (juce::String ("v") + orbisona::identity::versionString, juce::Rectangle<float> (745.0f, 378.0f, 50.0f, 10.0f),
                J::centred, true);
}

//==============================================================================
void PluginEditor::timerCallback()
{
    // refreshing stays true for the whole callback and is reset on every exit, so writes made
    // here, including those from buttonClicked, open no gesture of their own.
    const juce::ScopedValueSetter<bool> refreshScope (refreshing, true);
    bool positionChanged = false, repaintNeeded = false;

    // Position sliders follow their parameters beyond one interval.
    for (auto& [slider, param] : positionSliderParams)
    {
        if (param == nullptr)
            continue;
        const double v = param->plainValue();
        // Compared against one interval, so a slider moved by less than a step is not pulled back.
        // The interval is 0.1 for azimuth, elevation and zoom and 0.001 for distance.
        if (std::abs (v - slider->getValue()) > slider->getInterval())
        {
            slider->setValue (v, juce::dontSendNotification);
            positionChanged = true;
        }
    }

    // Knobs follow any change of their parameter.
    for (auto& [slider, param] : knobParams)
    {
        if (param == nullptr)
            continue;
        // Compared on the knob's own grid, so that a value between two steps
        // does not repaint at every tick.
        const double v = param->plainValue();
        if (slider->getValue() != juce::NormalisableRange<double> (slider->getMinimum(), slider->getMaximum(), slider->getInterval()).snapToLegalValue (v))
        {
            // Set without notification, so the knob never writes the value back.
            slider->setValue (v, juce::dontSendNotification);
            repaintNeeded = true;
        }
    }
    // Moved position sliders also need a repaint.
    repaintNeeded = repaintNeeded || positionChanged;

    // Toggle buttons: a bool changed elsewhere runs the click handling, which
    //    is how it reaches the processor while the editor is open.
    for (auto& [button, param] : boolButtonParams)
    {
        // INFO has no parameter and is never synced.
        if (param == nullptr)
            continue;
        const bool on = isOn (*param);
        if (button->getToggleState() != on)
        {
            button->setToggleState (on, juce::dontSendNotification);
            // buttonClicked writes the same value back inside the refresh, so no gesture opens. It
            // then runs the side effects: notifying the processor, enabling the ITD knob, the
            // studio exclusion and the display reload.
            buttonClicked (button);
            repaintNeeded = true;
        }
    }

    // A changed "Reverb Order" is forwarded to the processor once.
    const int order = processor.reverbOrderParam->intValue();
    // Compared on every tick, so a host change of the order reaches the processor once per new
    // value.
    if (order != lastReverbOrder)
    {
        lastReverbOrder = order;
        notifyProcessor (processor.reverbOrderParam);
    }

    // File boxes.
    if (hrirComboBox.getSelectedId() != processor.hrtfIdParam->intValue())
        hrirComboBox.setSelectedId (processor.hrtfIdParam->intValue(), juce::sendNotificationAsync);
    // Both file boxes follow their parameters. The asynchronous notification reaches
    // comboBoxChanged, which finds the values equal and writes nothing.
    if (roomComboBox.getSelectedId() != processor.roomIdParam->intValue())
        roomComboBox.setSelectedId (processor.roomIdParam->intValue(), juce::sendNotificationAsync);

    // Attenuation bounds.
    const double minDistance = processor.minDistanceParam->plainValue();
    const double maxDistance = processor.maxDistanceParam->plainValue();
    const double interval = minMaxDistanceSlider.getInterval();
    // The bounds follow beyond one 0.001 step. Their asynchronous notification runs
    // sliderValueChanged later, outside the refresh, where both bounds are written back, each with
    // its own gesture.
    if (std::abs (minMaxDistanceSlider.getMinValue() - minDistance) > interval)
        minMaxDistanceSlider.setMinValue (minDistance, juce::sendNotificationAsync, false);
    if (std::abs (minMaxDistanceSlider.getMaxValue() - maxDistance) > interval)
        minMaxDistanceSlider.setMaxValue (maxDistance, juce::sendNotificationAsync, false);
    // Refreshes the text boxes on every tick.
    minMaxDistanceSlider.updateText();

    // At most one repaint per tick. After it, the display reloads on every tick while oscillation
    // runs, and the lamp is lit only here, from the processor's flag; only a click on the lamp
    // puts it out.
    if (repaintNeeded)
        repaint();

    // The display follows position changes, and the oscillation while it runs.
    if (isOn (*processor.microOscillationsParam) || positionChanged)
        mainDisplay->updateMainDisplayFromProcessorParameters();

    // Clip indicator.
    if (processor.outputClipped.load() && ! clipLed->isLit)
        clipLed->light();
}
} // namespace orbisona
