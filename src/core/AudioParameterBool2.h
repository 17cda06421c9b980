#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
namespace orbisona
{

class PluginProcessor;

/** A switch whose every change runs the processor's parameter dispatch
    synchronously on the calling thread (host automation on the audio thread,
    the message thread, Unity's thread, state restoring), so a switch acts
    when it is set, whoever sets it.

    On when the normalised value is at least 0.5. The dispatch only records
    the new value and wakes the update worker: it never allocates or waits.

    Hardened against what a host may send: `setValue` ignores values that are
    not finite (NaN, infinities; the previous value stays and nothing is
    dispatched), and `getValueForText` reads "on"/"yes"/"true" and
    "off"/"no"/"false" (any case), otherwise a leading whole number (non-zero
    is on) with a reader that cannot overflow. */
class AudioParameterBool2 : public juce::AudioParameterBool
{
public:
    AudioParameterBool2 (const juce::String& id, const juce::String& name, bool defaultValue, PluginProcessor& owner);

private:
    void setValue (float newValue) override;
    void valueChanged (bool newValue) override;

    PluginProcessor& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioParameterBool2)
};
} // namespace orbisona
