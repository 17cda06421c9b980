#include "core/AudioParameterBool2.h"
#include "core/PluginProcessor.h"
namespace orbisona
{

AudioParameterBool2::AudioParameterBool2 (const juce::String& id, const juce::String& name, bool defaultValue, PluginProcessor& o)
    : juce::AudioParameterBool (juce::ParameterID { id, 1 }, name, defaultValue), owner (o)
{
}

void AudioParameterBool2::valueChanged (bool)
{
    owner.onAudioParameterChanged (this);
}
} // namespace orbisona
