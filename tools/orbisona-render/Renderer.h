#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <stdexcept>
#include <vector>

/** The command-line renderer: its options, and a render through a hosted
    instance of the plug-in. Everything runs on the main (message) thread; the
    plug-in's processBlock is called from it too, as an offline bounce does. */
namespace orbisona::render
{
/** A failure to report as one line; `usage` marks bad command lines. */
struct Failure : std::runtime_error
{
    explicit Failure (const juce::String& message, bool isUsage = false)
        : std::runtime_error (message.toStdString()), usage (isUsage) {}
    bool usage;
};

struct Options
{
    juce::File plugin;                 // the Orbisona.vst3 bundle
    juce::File input;                  // none: the test signal
    juce::File output;
    juce::StringArray sets;            // "Param=value"
    juce::StringArray sweeps;          // "Param=a:b"
    int blockSize = 512;               // samples
    double testSignalSeconds = 6.0;    // length of the test signal, seconds
    double testSignalRate = 48000.0;   // Hz
    double tailSeconds = -1.0;         // after the input; negative: the plug-in's tail
    int bitsPerSample = 24;            // 16, 24 or 32 (float)
    bool listParams = false;
    bool realtime = false;             // live rendering: real-time pace, the plug-in never waits
    bool quiet = false;                // no progress bar
    bool help = false;
};

/** Parses the command line (without the program name). Throws Failure. */
Options parseCommandLine (const juce::StringArray& args);

juce::String usageText();

/** Loads the plug-in and prints the parameter table the host sees. Throws Failure. */
void listParameters (const Options& options);

/** Renders and writes the output file; nothing is written when it fails.
    Returns a one-line summary. Throws Failure. */
juce::String render (const Options& options);
} // namespace orbisona::render
