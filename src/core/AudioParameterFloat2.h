#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
namespace orbisona
{

class PluginProcessor;

/** A continuous parameter whose live value is an atomic normalised float.

    Range: linear from `minimum` to `maximum` in the parameter's unit, 0.01 grid.
    `setValue` stores the normalised value unclamped and then runs the processor's
    parameter dispatch synchronously on the calling thread (host automation thread,
    audio thread or message thread); a value that is not finite (NaN, infinity)
    is ignored: the previous value stays and nothing is dispatched.
    `getValueForText` reads the leading number with a reader that cannot overflow. The base class keeps its own value at the
    default; nothing reads it. Text conversions (getText, getNumSteps) come from
    juce::AudioParameterFloat.

    Thread safety: getValue/setValue are lock-free (atomic load/store). */
class AudioParameterFloat2 : public juce::AudioParameterFloat
{
public:
    AudioParameterFloat2 (juce::String id, juce::String name, juce::String label,
                          float minimum, float maximum, float defaultValue,
                          PluginProcessor& owner);
    ~AudioParameterFloat2() override;

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override;
    float getValueForText (const juce::String& text) const override;

    /** minimum + normalised x (maximum - minimum), single precision, in the unit. */
    float plainValue() const noexcept { return minimum + normalisedValue.load() * (maximum - minimum); }

    const float minimum;
    const float maximum;
    const float defaultValue;

private:
    const juce::String name;
    const juce::String label;
    std::atomic<float> normalisedValue;
    PluginProcessor& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioParameterFloat2)
};
} // namespace orbisona
