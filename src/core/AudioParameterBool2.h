#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** An on/off parameter: the framework's bool parameter (on when the normalised
    value is 0.5 or more, no change hook of its own), hardened against what a
    host may send:

    - `setValue` ignores values that are not finite (NaN, infinities): the
      previous value stays.
    - `getValueForText` reads "on"/"yes"/"true" and "off"/"no"/"false" (any
      case), otherwise a leading whole number (non-zero is on) with a reader
      that cannot overflow.

    Thread safety: as the framework's class (an atomic value, no lock). */
class AudioParameterBool2 : public juce::AudioParameterBool
{
public:
    AudioParameterBool2 (const juce::String& id, const juce::String& parameterName, bool defaultValue);
    ~AudioParameterBool2() override;

private:
    void setValue (float newValue) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioParameterBool2)
};
