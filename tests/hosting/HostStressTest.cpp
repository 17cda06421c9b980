// The built Orbisona.vst3 under a hostile host: every block a random value
// for each of the 33 parameters (file choices included, so data files load
// while audio runs; now and then a value that is not a number), block sizes
// from 1 sample to 4096 and longer than prepared, a new rate at every
// preparation, and instances created and destroyed round after round. The
// output must stay finite and within the clip limit (a block longer than
// prepared: the input untouched), and no process call may allocate.

#include "AllocationTrap.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
constexpr int numPluginParameters = 33; // the wrapper's own bypass follows them

struct Outcome
{
    long allocations = 0;
    long calls = 0;
    long badSamples = 0;
    juce::String firstProblem;
    std::string firstStack;
};

/** Blocks of random sizes (at most `maxBlock`, now and then a longer one)
    with random parameter values, on this thread (the audio thread). */
void hammer (juce::AudioPluginInstance& p, int maxBlock, int numBlocks, juce::Random& random, Outcome& outcome)
{
    const int sizes[] = { 1, 2, 3, 64, 413, 4096 };
    juce::AudioBuffer<float> storage (2, 2 * maxBlock), input (2, 2 * maxBlock);
    juce::MidiBuffer midi;
    auto& params = p.getParameters();

    for (int k = 0; k < numBlocks; ++k)
    {
        int n = juce::jmin (sizes[random.nextInt (6)], maxBlock);
        if (random.nextInt (10) == 0)
            n = maxBlock + 1 + random.nextInt (maxBlock);   // longer than prepared

        for (int i = 0; i < numPluginParameters && i < params.size(); ++i)
            params[i]->setValue (random.nextInt (40) == 0 ? std::numeric_limits<float>::quiet_NaN() : random.nextFloat());

        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), 2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
        const bool oversized = n > maxBlock;
        if (oversized)
            for (int c = 0; c < 2; ++c)
                input.copyFrom (c, 0, block, c, 0, n);

        allocationtrap::arm();
        p.processBlock (block, midi);
        const long allocated = allocationtrap::disarm();
        ++outcome.calls;
        if (allocated > 0 && outcome.allocations == 0)
            outcome.firstStack = allocationtrap::firstAllocationStack();
        outcome.allocations += allocated;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float v = block.getSample (c, i);
                // Longer than prepared: passed through untouched.
                const bool bad = oversized ? v != input.getSample (c, i) : (! std::isfinite (v) || std::abs (v) > 1.0f);
                if (bad && outcome.badSamples++ == 0)
                    outcome.firstProblem = "sample " + juce::String (v) + " in a block of " + juce::String (n)
                                           + (oversized ? " (longer than prepared, not the input)" : "");
            }
    }
}
} // namespace

TEST (HostStress, RandomAutomationOddBlocksNewRatesAndInstancesComingAndGoing)
{
    const double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    const int maxBlocks[] = { 413, 512, 4096 };
    juce::Random random (20261213);
    Outcome outcome;

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
        for (int i = 0; i < 2; ++i)
        {
            juce::String error;
            instances.push_back (orbisona::host::loadVst3 (juce::File (ORBISONA_VST3_BUNDLE), 48000.0, 512, error));
            ASSERT_NE (instances.back(), nullptr) << error;
            instances.back()->enableAllBuses();

            // JUCE's hosting side (this test's host, not the plug-in) fills a
            // list of channel pointers on an instance's first process call:
            // that call is made here, on the message thread, and not counted.
            instances.back()->prepareToPlay (48000.0, 512);
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            instances.back()->processBlock (buffer, midi);
        }

        for (int preparation = 0; preparation < 2; ++preparation)
        {
            for (auto& p : instances)
            {
                const double rate = rates[random.nextInt (6)];
                const int maxBlock = maxBlocks[random.nextInt (3)];
                p->releaseResources();
                p->prepareToPlay (rate, maxBlock);

                // The message thread keeps running (loads finish, timers fire)
                // while the audio thread works.
                std::atomic<bool> done { false };
                std::thread audio ([&] {
                    hammer (*p, maxBlock, 120, random, outcome);
                    done = true;
                });
                while (! done)
                    orbisona::host::pumpMessages (5);
                audio.join();
            }
        }
        instances.clear(); // destroyed with loads possibly in flight
    }

    EXPECT_EQ (outcome.badSamples, 0) << outcome.firstProblem;
    if (allocationtrap::available())
        EXPECT_EQ (outcome.allocations, 0) << "in " << outcome.calls << " calls; the first from\n" << outcome.firstStack;
}
