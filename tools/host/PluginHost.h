#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Loads a built VST3 bundle through JUCE's own VST3 hosting, as a DAW would.
    Main (message) thread only. */
namespace orbisona::host
{
/** Creates an instance of the first plug-in in `bundle`; on failure returns
    null and fills `error`. */
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate,
                                                     int blockSize, juce::String& error);
} // namespace orbisona::host
