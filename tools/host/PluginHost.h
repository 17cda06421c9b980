#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Host-side helpers: load the built VST3 bundle through JUCE's own VST3
    hosting, as a DAW would, and look at it the way a host can.
    Main (message) thread only. */
namespace orbisona::host
{
/** Creates an instance of the first plug-in in `bundle`; on failure returns
    null and fills `error`. */
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate,
                                                     int blockSize, juce::String& error);

/** The plug-in's parameter identifiers ("B0", "F8", ...) by host parameter
    index, read from the plug-in's saved state (one XML attribute per identifier)
    and matched to the host's parameters through the VST3 parameter ids, which
    JUCE's wrapper derives from the identifiers. Parameters that are not the
    plug-in's own (the wrapper's host bypass) get an empty string. */
juce::StringArray parameterIdentifiers (juce::AudioPluginInstance& instance);

/** The VST3 parameter id JUCE's wrapper gives an identifier. */
juce::String vst3ParameterId (const juce::String& identifier);

/** Dispatches the host's message queue for `ms` milliseconds. */
void pumpMessages (int ms);
} // namespace orbisona::host
