#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "gui/CustomLookAndFeel.h"
#include "gui/CustomSlider.h"
#include "gui/InfoDocumentWindow.h"
#include "gui/LedComponent.h"
#include "gui/MainDisplay.h"
#include "shared/XErrorGuard.h"
namespace orbisona
{

class PluginProcessor;
class AudioParameterFloat2;
class CustomAudioParamInt;

/** The plug-in window: a fixed 820 x 400 panel with a control for every
    user-facing parameter, the source position display, the clip indicator and
    the help window.

    The editor owns no audio state. Its controls write the processor's
    parameters (setValueNotifyingHost inside a begin/end gesture, so hosts
    record automation) and a 100 ms timer brings the controls back in line with
    changes made elsewhere (automation, state loading, remote control).

    Every child carries its member name as component ID.

    Message thread only. */
class PluginEditor : public juce::AudioProcessorEditor,
                     public juce::Slider::Listener,
                     public juce::Button::Listener,
                     public juce::ComboBox::Listener,
                     public juce::Timer
{
public:
    explicit PluginEditor (PluginProcessor& p);
    ~PluginEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    void sliderValueChanged (juce::Slider* slider) override;
    void sliderDragStarted (juce::Slider* slider) override;
    void sliderDragEnded (juce::Slider* slider) override;
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;

    /** Adds one item per file, named after the file without its extension,
        with item ids following the box's item count (1, 2, ...). */
    static void appendSofaFileToComboBox (const juce::Array<juce::File>& files, juce::ComboBox& box);

    /** The editors of this process that are open, in opening order. */
    static juce::Array<PluginEditor*> getOpenEditors();

    /** One line per child: "<component ID> x y w h", in child order. */
    juce::String describeLayout() const;

    //==============================================================================
    XErrorGuard xErrorGuard; // before any window of the editor exists, gone after the last
    CustomLookAndFeel customLookAndFeel;
    juce::Image logoImage;
    int panelSplitY = 300;
    int refreshIntervalMs = 100;
    PluginProcessor& processor;

    std::unique_ptr<MainDisplay> mainDisplay;
    std::unique_ptr<InfoDocumentWindow> infoWindow;
    std::unique_ptr<LedComponent> clipLed;

    juce::Slider elevationSlider, azimuthSlider, distanceSlider, zoomSlider;
    CustomSlider minMaxDistanceSlider;
    juce::Slider wetSlider, gainSlider, studioGainSlider, eqLowSlider, eqMidSlider, eqHighSlider,
        headCircumSlider, distGainExponentSlider, irCrossfadeSlider;

    juce::TextButton topViewButton, rearViewButton, omniButton, twoDButton, firstOrderButton, secondOrderButton;
    int lastReverbOrder = -1; // forwarded once by the first refresh

    juce::TextButton bypassAllButton, customItdButton, bypassIldButton, bypassHrirButton,
        bypassDistAttenuationButton, bypassParallaxButton, bypassStudioButton, studioOnlyButton,
        microOscillationsButton, noInterpolationButton, infoButton;

    juce::ComboBox hrirComboBox { juce::String() }, roomComboBox { juce::String() }, channelMappingComboBox { juce::String() };

    std::unordered_map<juce::Slider*, AudioParameterFloat2*> knobParams;
    std::unordered_map<juce::Slider*, AudioParameterFloat2*> positionSliderParams;
    std::unordered_map<juce::Button*, juce::AudioParameterBool*> boolButtonParams;
    std::unordered_map<juce::Button*, CustomAudioParamInt*> intButtonParams;
    std::unordered_map<juce::ComboBox*, CustomAudioParamInt*> comboBoxParams;

    //==============================================================================
    /** Parameter writes of the editor: the normalised value of `value`, set and
        sent to the host. Outside an open gesture the write is wrapped in a
        begin/end gesture of its own. */
    void writeParameter (AudioParameterFloat2& p, double value);
    void writeParameter (CustomAudioParamInt& p, int value);
    void writeParameter (juce::AudioParameterBool& p, bool on);

    /** Opens / closes a host gesture on a parameter (counted, so nested opens
        send one begin and one end). */
    void beginGesture (juce::AudioProcessorParameter& p);
    void endGesture (juce::AudioProcessorParameter& p);

protected:
    /** The processor's dispatch for a bool or int parameter the editor changed. */
    virtual void notifyProcessor (juce::AudioParameterBool* p);
    virtual void notifyProcessor (CustomAudioParamInt* p);

private:
    void setUpKnob (juce::Slider& s, AudioParameterFloat2& p);
    void setUpPositionSlider (juce::Slider& s, AudioParameterFloat2& p);
    void setUpToggleButton (juce::Button& b, juce::AudioParameterBool* p);
    void setUpRadioButton (juce::Button& b);
    void setUpComboBox (juce::ComboBox& b);
    void writeNormalised (juce::AudioProcessorParameter& p, float normalised);

    std::unordered_map<juce::AudioProcessorParameter*, int> openGestures;
    bool refreshing = false; // inside timerCallback: writes echo the host's values, no gestures

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
} // namespace orbisona
