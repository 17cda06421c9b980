/*
 * Holds a continuous parameter's live value in its own atomic normalised float and maps it
 * linearly between `minimum` and `maximum`. Each finite `setValue` stores the value and then calls
 * the owning processor's dispatch on the caller's thread. Text from a host is read with
 * `leadingDouble` and mapped into the same normalised scale.
 */
#include "core/AudioParameterFloat2.h"
#include "core/PluginProcessor.h"
#include "core/LeadingNumber.h"

#include <cmath>

namespace orbisona
{

AudioParameterFloat2::AudioParameterFloat2 (juce::String id, juce::String nameIn, juce::String labelIn,
                                            float minimumIn, float maximumIn, float defaultValueIn,
                                            PluginProcessor& ownerIn)
    : juce::AudioParameterFloat (juce::ParameterID { id, 1 }, nameIn,
                                 juce::NormalisableRange<float> (minimumIn, maximumIn, 0.01f, 1.0f),
                                 defaultValueIn),
      minimum (minimumIn),
      maximum (maximumIn),
      defaultValue (defaultValueIn),
      name (nameIn),
      label (labelIn),
      normalisedValue ((defaultValueIn - minimumIn) / (maximumIn - minimumIn)),
      owner (ownerIn)
{
}

AudioParameterFloat2::~AudioParameterFloat2() = default;

float AudioParameterFloat2::getValue() const { return normalisedValue.load(); }

void AudioParameterFloat2::setValue (float newValue)
{
    // A host may send NaN or infinity: the previous value stays and nothing
    // is dispatched. Finite values are stored as they are, unclamped.
    if (! std::isfinite (newValue))
        return;
    normalisedValue.store (newValue);
    // The store comes first, so the dispatch reads the new value through `plainValue`.
    owner.onAudioParameterChanged (this);
}

// Worked out from the stored plain default, not taken from the base class.
float AudioParameterFloat2::getDefaultValue() const { return (defaultValue - minimum) / (maximum - minimum); }

juce::String AudioParameterFloat2::getName (int maximumStringLength) const
{
    if (maximumStringLength <= 0)
        return {};
    // A limit of zero or less gives an empty name; otherwise the name is cut to the host's length.
    return name.substring (0, maximumStringLength);
}

juce::String AudioParameterFloat2::getLabel() const { return label; }

float AudioParameterFloat2::getValueForText (const juce::String& text) const
{
    // The result is not clamped: "200" for Azimuth gives (200 + 180) / 360, about 1.056, and
    // `setValue` stores it as it is.
    return (float) ((orbisona::leadingDouble (text) - minimum) / (maximum - minimum));
}
} // namespace orbisona
