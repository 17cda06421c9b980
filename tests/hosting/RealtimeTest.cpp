// The built Orbisona.vst3 under a host's real-time rules, hosted through
// JUCE's VST3 hosting with the process call on an audio thread of its own:
// no heap allocation inside the host's process call at any rate and block
// size, and host parameter values that are not numbers change nothing.
//
// The host executable replaces the allocator (AllocationTrap.cpp); the
// plug-in module shares it, so its allocations are counted too.

#include "AllocationTrap.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
juce::File bundle() { return juce::File (ORBISONA_VST3_BUNDLE); }

std::unique_ptr<juce::AudioPluginInstance> load (double rate, int block)
{
    juce::String error;
    auto instance = orbisona::host::loadVst3 (bundle(), rate, block, error);
    EXPECT_NE (instance, nullptr) << error;
    if (instance != nullptr)
        instance->enableAllBuses();
    return instance;
}

juce::AudioProcessorParameter* byName (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            return param;
    ADD_FAILURE() << "no parameter " << name;
    return nullptr;
}

/** Runs `work` on a thread of its own (the audio thread) while this thread,
    the message thread, keeps dispatching messages, as a live host does. */
void onAudioThread (const std::function<void()>& work)
{
    std::atomic<bool> done { false };
    std::thread audio ([&] {
        work();
        done = true;
    });
    while (! done)
        orbisona::host::pumpMessages (5);
    audio.join();
}

/** Fills a stereo block with two sines that continue from block to block. */
void fillSines (juce::AudioBuffer<float>& b, int n, juce::int64 position, double rate)
{
    constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
    for (int i = 0; i < n; ++i)
    {
        const double t = (double) (position + i) / rate;
        b.setSample (0, i, (float) (0.25 * std::sin (twoPi * 500.0 * t)));
        b.setSample (1, i, (float) (0.2 * std::sin (twoPi * 700.0 * t + 1.0)));
    }
}
} // namespace

TEST (Realtime, TheAllocationTrapSeesThePlugInsAllocations)
{
    // Guards the test below against a trap that counts nothing: the plug-in
    // allocates when it writes its state, and the trap must see that.
    if (! allocationtrap::available())
        GTEST_SKIP() << "the allocator belongs to the sanitizer in this build";
    auto p = load (48000.0, 256);
    ASSERT_NE (p, nullptr);
    juce::MemoryBlock state;
    allocationtrap::arm();
    p->getStateInformation (state);
    EXPECT_GT (allocationtrap::disarm(), 0);
}

TEST (Realtime, ProcessCallsNeverAllocateAtAnyRateOrBlockSize)
{
    if (! allocationtrap::available())
        GTEST_SKIP() << "the allocator belongs to the sanitizer in this build";

    struct Case { double rate; int block; };
    const Case cases[] = { { 22050.0, 1 }, { 44100.0, 64 }, { 48000.0, 413 }, { 96000.0, 512 },
                           { 192000.0, 4096 }, { 48000.0, 3 } };

    auto p = load (cases[0].rate, cases[0].block);
    ASSERT_NE (p, nullptr);
    auto* azimuth = byName (*p, "Azimuth");
    auto* distance = byName (*p, "Distance");
    auto* gain = byName (*p, "Gain");
    auto* itd = byName (*p, "ITD Individualization");
    ASSERT_TRUE (azimuth != nullptr && distance != nullptr && gain != nullptr && itd != nullptr);

    // JUCE's hosting side (this test's host, not the plug-in) fills a list of
    // channel pointers on its first process call. That call is made here, on
    // the message thread and not counted; every call on an audio thread is.
    {
        p->prepareToPlay (cases[0].rate, cases[0].block);
        juce::AudioBuffer<float> buffer (2, cases[0].block);
        buffer.clear();
        juce::MidiBuffer midi;
        p->processBlock (buffer, midi);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.block) + " samples");
        // Prepared again for each case, as a host does when its settings change.
        p->releaseResources();
        p->prepareToPlay (c.rate, c.block);

        // Half a second of audio, at least 100 process calls, with the source
        // moving, the gain changing and a switch flipped on the way: every
        // value reaches the plug-in inside the process call.
        const int calls = juce::jmax (100, (int) (0.5 * c.rate) / c.block);
        long allocations = 0, callsThatAllocated = 0;
        std::string firstStack;
        onAudioThread ([&] {
            juce::AudioBuffer<float> buffer (2, c.block);
            juce::MidiBuffer midi;
            for (int k = 0; k < calls; ++k)
            {
                const float x = (float) k / (float) calls;
                azimuth->setValue (x);
                distance->setValue (0.5f * (1.0f - x));
                gain->setValue (0.5f + 0.2f * x);
                if (k == calls / 2)
                    itd->setValue (1.0f - itd->getValue());
                fillSines (buffer, c.block, (juce::int64) k * c.block, c.rate);

                allocationtrap::arm();
                p->processBlock (buffer, midi);
                const long n = allocationtrap::disarm();
                if (n > 0 && callsThatAllocated++ == 0)
                    firstStack = allocationtrap::firstAllocationStack();
                allocations += n;
            }
        });
        EXPECT_EQ (allocations, 0) << callsThatAllocated << " of " << calls << " calls allocated; the first from\n" << firstStack;
    }
}

TEST (Realtime, NonFiniteHostValuesLeaveTheOutputLevelAsItWas)
{
    // A stationary input at a fixed position: the output level of each block
    // (whole periods of both sines) is steady. Values that are not numbers
    // (NaN, infinities), sent to every parameter the host sees (the wrapper's
    // own bypass too) must not move it, while they come or after.
    constexpr double rate = 48000.0;
    constexpr int block = 480; // 5 periods of 500 Hz, 7 of 700 Hz
    auto p = load (rate, block);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, block);
    auto& params = p->getParameters();
    std::vector<float> normal;
    for (auto* param : params)
        normal.push_back (param->getValue());

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::int64 position = 0;
    auto blockLevel = [&] {
        fillSines (buffer, block, position, rate);
        position += block;
        p->processBlock (buffer, midi);
        double sum = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
            {
                const float v = buffer.getSample (c, i);
                if (! std::isfinite (v))
                    return std::numeric_limits<double>::quiet_NaN();
                sum += (double) v * v;
            }
        return 10.0 * std::log10 (sum / (2.0 * block) + 1.0e-30);
    };

    // The data files load in the background (a few hundred milliseconds):
    // wait until the level has stayed put for a whole second, then take it.
    double reference = blockLevel();
    const auto begin = juce::Time::getMillisecondCounterHiRes();
    for (auto steadySince = begin;;)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (now - steadySince > 1000.0)
            break;
        ASSERT_LT (now - begin, 20000.0) << "the output level never settled";
        orbisona::host::pumpMessages (5);
        const double level = blockLevel();
        if (std::abs (level - reference) > 0.01)
            steadySince = now;
        reference = level;
    }

    ASSERT_GT (reference, -60.0); // clearly not silent

    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (int k = 0; k < 150; ++k)
    {
        const bool during = k < 50;
        for (int i = 0; i < params.size(); ++i)
            params[i]->setValue (during ? bad[(k + i) % 3] : normal[(size_t) i]);
        orbisona::host::pumpMessages (1);
        const double level = blockLevel();
        ASSERT_TRUE (std::isfinite (level)) << "block " << k;
        ASSERT_NEAR (level, reference, 0.05) << (during ? "while the values are not numbers, block " : "after, block ") << k;
    }
}

// A file choice automated inside a process call hands the file change over
// to another thread; posting a message to do so would allocate (JUCE's Linux
// message queue grows an array under a lock).
TEST (Realtime, FileChoicesAutomatedInsideTheProcessCallDoNotAllocate)
{
    if (! allocationtrap::available())
        GTEST_SKIP() << "the allocator belongs to the sanitizer in this build";
    auto p = load (48000.0, 256);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 256);
    auto* hrtf = byName (*p, "HRTF ID");
    auto* room = byName (*p, "Room ID");
    ASSERT_TRUE (hrtf != nullptr && room != nullptr);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi); // the host side's first call, not counted

    long allocations = 0;
    std::string firstStack;
    onAudioThread ([&] {
        for (int k = 0; k < 200; ++k)
        {
            hrtf->setValue ((float) (k % 4) / 3.0f);
            room->setValue ((float) (k % 3) / 2.0f);
            buffer.clear();
            allocationtrap::arm();
            p->processBlock (buffer, midi);
            const long n = allocationtrap::disarm();
            if (n > 0 && allocations == 0)
                firstStack = allocationtrap::firstAllocationStack();
            allocations += n;
        }
    });
    EXPECT_EQ (allocations, 0) << "the first from\n" << firstStack;
}
