#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
namespace orbisona
{

class PluginProcessor;

/** A whole-number parameter from `minimum` to `maximum`.

    The live value is `currentValue` (a float that always holds a whole number).
    Normalised values map as (value - minimum) / span; a span of 0 or less (one
    file or none for the file choices) reads as 0. Nearest whole numbers round
    ties to even. `setValue` clamps and then runs the processor's parameter
    dispatch synchronously on the calling thread; a value that is not finite
    (NaN, infinity) is ignored: the previous value stays and nothing is
    dispatched. `getValueForText` saturates long digit strings.

    Thread safety: `currentValue` is atomic; no lock is taken. */
class CustomAudioParamInt : public juce::AudioParameterInt
{
public:
    CustomAudioParamInt (const juce::String& id, const juce::String& name,
                         int minimum, int maximum, int defaultValue,
                         const juce::String& label, PluginProcessor& owner);
    ~CustomAudioParamInt() override;

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    int getNumSteps() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;

    /** The current whole-number value. */
    int intValue() const noexcept;

    const int minimum;
    const int maximum;
    const int span;

private:
    int clampValue (int v) const noexcept;
    float normalise (int v) const noexcept;

    std::atomic<float> currentValue;
    const float defaultNormalised;
    PluginProcessor& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomAudioParamInt)
};
} // namespace orbisona
