// Fuzz target: a saved state from a host. One processor, prepared as a host
// prepares it, takes every input through setStateInformation, as a host
// restoring a session does. Checked for each input:
// - the state it then writes loads back to the same values (a state the
//   processor wrote is always one it reads), and every value is finite
//   (normalised values beyond [0, 1] are kept, as a host may send them);
// - a block processed after it is finite and within the clip limit.
// The update worker reacts to each state on its own thread (file choices start
// loads), so a race between a state load and the worker can show here.
//
// With ORBISONA_FUZZ_AUDIO_THREAD=1 in the environment a second thread also
// plays blocks without pause while each state loads, as a host's audio thread
// does (for a race hunt; its output is checked the same way).

#include "core/PluginProcessor.h"
#include "sofa/UserAlert.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

void fail (const char* what, int index = -1, double value = 0.0)
{
    std::fprintf (stderr, "state fuzz: %s (parameter %d, value %.9g)\n", what, index, value);
    std::abort();
}

/** Every sample finite and within the clip limit; aborts otherwise. */
void checkBlock (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample (c, i);
            if (! std::isfinite (v) || std::abs (v) > 1.0f)
                fail ("output sample not finite or beyond the clip limit", c, v);
        }
}

void fillBlock (juce::AudioBuffer<float>& buffer, std::uint32_t& seed)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            buffer.setSample (c, i, 0.5f * ((float) (seed >> 8) / 8388608.0f - 1.0f));
        }
}

struct Session
{
    juce::ScopedJuceInitialiser_GUI juce;
    orbisona::PluginProcessor processor;
    const bool audioThread;

    Session() : audioThread (isAudioThreadAsked())
    {
        processor.prepareToPlay (sampleRate, blockSize);
    }

    static bool isAudioThreadAsked()
    {
        const char* env = std::getenv ("ORBISONA_FUZZ_AUDIO_THREAD");
        return env != nullptr && env[0] == '1';
    }
};

/** Plays blocks without pause on its own thread while alive. */
struct AudioThread
{
    explicit AudioThread (orbisona::PluginProcessor& p)
        : thread ([this, &p] {
              juce::AudioBuffer<float> buffer (2, blockSize);
              juce::MidiBuffer midi;
              std::uint32_t seed = 1;
              while (! stop.load())
              {
                  fillBlock (buffer, seed);
                  p.processBlock (buffer, midi);
                  checkBlock (buffer);
              }
          })
    {
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    std::atomic<bool> stop { false };
    std::thread thread;
};

Session& session()
{
    // Made once and kept to the end of the process: libFuzzer ends the
    // process with exit() from wherever it is, so nothing is left running
    // between inputs (see below) that static destructors could pull the
    // ground from under.
    static auto* s = [] {
        orbisona::setAlertWindowsEnabled (false);
        return new Session();
    }();
    return *s;
}

std::vector<float> values (orbisona::PluginProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& s = session();
    auto& p = s.processor;
    {
        std::unique_ptr<AudioThread> audio;
        if (s.audioThread)
            audio = std::make_unique<AudioThread> (p);

        p.setStateInformation (data, (int) std::min<std::size_t> (size, (std::size_t) std::numeric_limits<int>::max()));

        const auto loaded = values (p);
        for (size_t i = 0; i < loaded.size(); ++i)
            if (! std::isfinite (loaded[i]))
                fail ("parameter value not finite after a state load", (int) i, loaded[i]);

        juce::MemoryBlock written;
        p.getStateInformation (written);
        p.setStateInformation (written.getData(), (int) written.getSize());
        const auto reloaded = values (p);
        for (size_t i = 0; i < loaded.size(); ++i)
            if (reloaded[i] != loaded[i])
                fail ("the written state loads back to another value", (int) i, reloaded[i]);
    }

    // The worker serves the state (and the loads it started end) before the
    // next input: each input's work is its own, and no thread is busy when
    // the process ends.
    if (! p.waitForUpdates (30000))
        fail ("the update worker did not settle within 30 s of a state load");

    static juce::AudioBuffer<float> buffer (2, blockSize);
    static juce::MidiBuffer midi;
    static std::uint32_t seed = 1;
    fillBlock (buffer, seed);
    p.processBlock (buffer, midi);
    checkBlock (buffer);
    return 0;
}
