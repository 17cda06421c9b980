#include "core/AudioParameterBool2.h"
#include "core/LeadingNumber.h"
#include "core/PluginProcessor.h"
namespace orbisona
{

#include <cmath>

namespace
{
// The framework's bool parameter keeps its value in a private atomic that its
// own (private) setValue writes and its getValue and get() read. The
// override below must store into that same atomic, so that every reader,
// virtual or not, sees one value. An explicit template instantiation may name
// a private member (access checks do not apply to it): this one hands out
// the member pointer.
using BoolValueMember = std::atomic<float> juce::AudioParameterBool::*;

template <BoolValueMember member>
struct BoolValueAccess
{
    friend BoolValueMember boolValueMember() { return member; }
};
BoolValueMember boolValueMember();
template struct BoolValueAccess<&juce::AudioParameterBool::value>;

bool boolFromText (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t == "on" || t == "yes" || t == "true")
        return true;
    if (t == "off" || t == "no" || t == "false")
        return false;
    return orbisona::leadingInt (text) != 0;
}
} // namespace

AudioParameterBool2::AudioParameterBool2 (const juce::String& id, const juce::String& parameterName, bool defaultValue, PluginProcessor& o)
    : juce::AudioParameterBool (juce::ParameterID { id, 1 }, parameterName, defaultValue,
                                juce::AudioParameterBoolAttributes().withValueFromStringFunction (boolFromText)),
      owner (o)
{
}

void AudioParameterBool2::setValue (float newValue)
{
    // What the framework's own setValue does, for finite values only.
    if (! std::isfinite (newValue))
        return;
    (this->*boolValueMember()).store (newValue);
    valueChanged (newValue >= 0.5f);
}

void AudioParameterBool2::valueChanged (bool)
{
    owner.onAudioParameterChanged (this);
}
} // namespace orbisona
