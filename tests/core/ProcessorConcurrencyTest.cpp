// The processor's audio thread under concurrent changes: processBlock and reset
// allocate nothing and keep the output finite while, from other threads,
// the source moves, the HRIR set is switched, the crossfade duration changes
// and whole states are loaded, with the SOFA data loaded and IR crossfades in
// flight. The main (message) thread pumps messages so that loads complete.
#include <gtest/gtest.h>
#include "core/PluginProcessor.h"
#include "sofa/ResourceFiles.h"
#include "support/TestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace orbisona;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

void setOn (juce::AudioParameterBool* p, bool on) { p->setValueNotifyingHost (on ? 1.0f : 0.0f); }
void setPlain (AudioParameterFloat2* p, float v) { p->setValueNotifyingHost ((v - p->minimum) / (p->maximum - p->minimum)); }

bool directPathLoaded (PluginProcessor& p)
{
    auto& enc = p.binauralEncoder;
    return enc.hrirSofa.getLoadedFile().isNotEmpty() && enc.itdModel.itdSofa.getLoadedFile().isNotEmpty()
        && p.ildEncoder.ildSofa.getLoadedFile().isNotEmpty() && p.ildEncoder.isBankInstalled();
}

/** A saved state of `p` with some attributes replaced (normalised values). */
juce::MemoryBlock stateWith (PluginProcessor& p, std::initializer_list<std::pair<const char*, double>> changes)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    auto xml = juce::AudioProcessor::getXmlFromBinary (mb.getData(), (int) mb.getSize());
    for (const auto& c : changes)
        xml->setAttribute (c.first, c.second);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

/** What the audio thread saw. */
struct AudioReport
{
    long blocks = 0;
    long resets = 0;
    long allocationsInProcessing = 0;   // processBlock and reset
    long allocationsInAutomation = 0;   // position automation delivered on the audio thread
    long nonFiniteSamples = 0;
    long blocksWithCrossfade = 0;
};

/** Renders blocks until `stop`, with a reset now and then and, optionally,
    host-style position automation on this thread between blocks. Everything
    it needs is allocated before its counters start. */
void runAudioThread (PluginProcessor& p, std::atomic<bool>& stop, bool automationOnAudioThread, AudioReport& report)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::AudioBuffer<float> input (2, block);
    juce::Random r (42);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            input.setSample (c, i, 0.5f * (2.0f * r.nextFloat() - 1.0f));
    juce::MidiBuffer midi;
    auto* azimuth = static_cast<juce::AudioProcessorParameter*> (p.azimuthParam);

    long processing = 0, automation = 0;
    float az = 0.0f;
    while (! stop.load())
    {
        buffer.copyFrom (0, 0, input, 0, 0, block);
        buffer.copyFrom (1, 0, input, 1, 0, block);

        if (automationOnAudioThread && (report.blocks % 3) == 0)
        {
            az += 0.01f;
            if (az > 1.0f)
                az -= 1.0f;
            testsupport::AllocationCounter counter;
            azimuth->setValue (az);
            automation += counter.count();
        }

        {
            testsupport::AllocationCounter counter;
            p.processBlock (buffer, midi);
            if (report.blocks % 97 == 96)
            {
                p.reset();
                ++report.resets;
            }
            processing += counter.count();
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    ++report.nonFiniteSamples;
        if (p.binauralEncoder.hrirConvolvers[0].isCrossfading())
            ++report.blocksWithCrossfade;
        ++report.blocks;
        // Pace roughly like a real-time stream at ~4x speed, so that every
        // change lands among blocks and loads finish during the run.
        std::this_thread::sleep_for (std::chrono::microseconds (1000));
    }
    report.allocationsInProcessing = processing;
    report.allocationsInAutomation = automation;
}

struct ProcessorConcurrency : ::testing::Test
{
    PluginProcessor processor;

    void SetUp() override
    {
        ASSERT_GE (getHrirFileList().size(), 2) << "the test needs two HRIR sets in the data folder";
        setOn (processor.bypassReverbParam, true);
        setPlain (processor.irCrossfadeDurationParam, 0.4f);
        processor.prepareToPlay (rate, block);
        ASSERT_TRUE (processor.waitForUpdates (20000));
        juce::AudioBuffer<float> first (2, block);
        juce::MidiBuffer midi;
        first.clear();
        processor.processBlock (first, midi); // takes the first set: the ILD bank is installed
        ASSERT_TRUE (directPathLoaded (processor)) << "the SOFA data did not load";
        ASSERT_TRUE (processor.binauralEncoder.hrirSofa.hasData());
        for (auto& c : processor.binauralEncoder.hrirConvolvers)
            c.waitForPendingBuild (5000);
    }

    /** Changes the position, head size, crossfade duration and HRIR file
        from a second thread while the main thread pumps messages and loads
        states, for `ms` milliseconds. */
    AudioReport runWithChanges (int ms, bool automationOnAudioThread, bool studioChanges = false)
    {
        std::atomic<bool> stopAudio { false }, stopChanges { false };
        AudioReport report;
        std::thread audio ([&] { runAudioThread (processor, stopAudio, automationOnAudioThread, report); });

        std::thread changer ([&] {
            juce::Random r (7);
            const int numHrir = getHrirFileList().size();
            int step = 0;
            while (! stopChanges.load())
            {
                switch (step++ % 8)
                {
                    case 0: case 3: case 5:
                        setPlain (processor.azimuthParam, -180.0f + 360.0f * r.nextFloat()); break;
                    case 1: setPlain (processor.elevationParam, -90.0f + 180.0f * r.nextFloat()); break;
                    case 2: setPlain (processor.distanceParam, 0.1f + 9.9f * r.nextFloat()); break;
                    case 4: setPlain (processor.irCrossfadeDurationParam, r.nextBool() ? 0.01f : 1.0f); break;
                    case 6:
                        if (step % 40 == 7) // a file switch every few hundred milliseconds
                            processor.hrtfIdParam->setValueNotifyingHost ((float) r.nextInt (numHrir) / (float) juce::jmax (1, numHrir - 1));
                        else if (studioChanges && step % 40 == 23) // a room, order or ITD switch as often
                        {
                            switch (r.nextInt (3))
                            {
                                case 0: processor.roomIdParam->setValueNotifyingHost (r.nextFloat()); break;
                                case 1: processor.reverbOrderParam->setValueNotifyingHost (r.nextFloat()); break;
                                default: setOn (processor.itdIndividualizationParam, r.nextBool()); break;
                            }
                        }
                        break;
                    default: setPlain (processor.headCircumParam, 200.0f + 600.0f * r.nextFloat()); break;
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

        // Message thread: complete loads, and load saved states as a host does.
        std::vector<juce::MemoryBlock> states;
        states.push_back (stateWith (processor, { { "F8", 0.1 }, { "F13", 1.0 }, { "I2", 1.0 } }));
        states.push_back (stateWith (processor, { { "F8", 0.9 }, { "F7", 0.7 }, { "F9", 0.01 }, { "F13", 0.0 }, { "I2", 0.0 } }));
        states.push_back (stateWith (processor, { { "F8", 0.5 }, { "F9", 1.0 }, { "B8", 1.0 }, { "I2", 0.5 } }));
        const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
        for (int i = 0; juce::Time::getMillisecondCounterHiRes() < end; ++i)
        {
            testsupport::pumpMessages (150);
            const auto& s = states[(size_t) i % states.size()];
            processor.setStateInformation (s.getData(), (int) s.getSize());
        }

        stopChanges = true;
        changer.join();
        // Let the last loads finish while the audio keeps running.
        testsupport::pumpMessages (1500);
        stopAudio = true;
        audio.join();
        return report;
    }
};
} // namespace

TEST_F (ProcessorConcurrency, AudioThreadNeverAllocatesWhileEverythingChanges)
{
    const auto report = runWithChanges (3000, false);
    EXPECT_GT (report.blocks, 500);
    EXPECT_GT (report.resets, 3);
    EXPECT_GT (report.blocksWithCrossfade, 10) << "no crossfade was in flight";
    EXPECT_EQ (report.allocationsInProcessing, 0);
    EXPECT_EQ (report.nonFiniteSamples, 0);
}

TEST_F (ProcessorConcurrency, StudioPathNeverAllocatesThroughRoomOrderAndDecoderChanges)
{
    setOn (processor.bypassReverbParam, false);
    const auto report = runWithChanges (4000, false, true);
    EXPECT_GT (report.blocks, 500);
    EXPECT_GT (processor.roomReverb.getNumFolds(), 0) << "the room was never folded";
    EXPECT_EQ (report.allocationsInProcessing, 0);
    EXPECT_EQ (report.nonFiniteSamples, 0);
}

TEST_F (ProcessorConcurrency, PositionAutomationOnTheAudioThreadDoesNotAllocate)
{
    // Hosts deliver automation on the audio thread: the position update runs
    // there too, next to file switches and state loads from other threads.
    const auto report = runWithChanges (3000, true);
    EXPECT_GT (report.blocks, 500);
    EXPECT_EQ (report.allocationsInProcessing, 0);
    EXPECT_EQ (report.allocationsInAutomation, 0);
    EXPECT_EQ (report.nonFiniteSamples, 0);
}
