// How the studio parameters reach the studio stages: "Reverb Order" chooses
// the ambisonic channels, the ITD switch and the head size rebuild the
// decoder's filters (the head size only while individualized), and a rate
// change reloads the room at the new rate.
#include <gtest/gtest.h>
#include "core/PluginProcessor.h"
#include "dsp/FftwSupport.h"
#include "support/TestSupport.h"

using namespace orbisona;

namespace
{
void setOn (juce::AudioParameterBool* p, bool on) { p->setValueNotifyingHost (on ? 1.0f : 0.0f); }
void setPlain (AudioParameterFloat2* p, float v) { p->setValueNotifyingHost ((v - p->minimum) / (p->maximum - p->minimum)); }

struct StudioDispatch : ::testing::Test
{
    PluginProcessor processor;

    void SetUp() override
    {
        processor.prepareToPlay (48000.0, 256);
        ASSERT_TRUE (processor.waitForUpdates (20000));
        ASSERT_GT (processor.ambiDecoder.getFilters().length, 0) << "the decoder's data did not load";
    }

    unsigned generation() { return processor.ambiDecoder.getFilters().generation; }
};
} // namespace

TEST_F (StudioDispatch, ReverbOrderChoosesTheAmbisonicChannels)
{
    EXPECT_EQ (processor.roomReverb.getNumChannels(), 3); // default order 1
    const int expected[4] = { 1, 3, 4, 9 };
    for (int order : { 3, 0, 2, 1 })
    {
        processor.reverbOrderParam->setValueNotifyingHost ((float) order / 3.0f);
        EXPECT_EQ (processor.roomReverb.getNumChannels(), expected[order]);
    }
}

TEST_F (StudioDispatch, TheItdSwitchAndTheHeadWhileIndividualizedRebuildTheDecoder)
{
    auto settled = [&] { return processor.waitForUpdates (10000); };

    auto g = generation();
    setPlain (processor.headCircumParam, 650.0f);
    ASSERT_TRUE (settled());
    EXPECT_EQ (generation(), g) << "head size without individualization";

    setOn (processor.itdIndividualizationParam, true);
    ASSERT_TRUE (settled());
    EXPECT_NE (generation(), g) << "ITD switch on";

    g = generation();
    setPlain (processor.headCircumParam, 700.0f);
    ASSERT_TRUE (settled());
    EXPECT_NE (generation(), g) << "head size while individualized";

    g = generation();
    setOn (processor.itdIndividualizationParam, false);
    ASSERT_TRUE (settled());
    EXPECT_NE (generation(), g) << "ITD switch off";
}

TEST_F (StudioDispatch, ARateChangeReloadsTheRoomAndTheDecodersSetAtTheNewRate)
{
    EXPECT_EQ (processor.roomReverb.roomSofa.getDataSampleRate(), 48000.0);
    processor.prepareToPlay (44100.0, 256);
    ASSERT_TRUE (processor.waitForUpdates (20000));
    EXPECT_EQ (processor.roomReverb.roomSofa.getDataSampleRate(), 44100.0);
    EXPECT_EQ (processor.ambiDecoder.hrirSofa.getDataSampleRate(), 44100.0);
    EXPECT_GT (processor.ambiDecoder.getFilters().length, 0);
    EXPECT_TRUE (processor.getRoomFileInUse().endsWith ("room_2_treated_studio.sofa"));
}

TEST (StudioLifetime, AProcessorGivesBackEveryHoldOnTheSharedPlans)
{
    // FFTW's memory is freed at unload only when no holder is left: a
    // processor that prepared, folded its room and ended holds none.
    const int before = fftw::realPlansHolders();
    {
        PluginProcessor processor;
        processor.prepareToPlay (48000.0, 256);
        ASSERT_TRUE (processor.waitForUpdates (20000));
        EXPECT_GT (processor.roomReverb.getNumFolds(), 0);
    }
    EXPECT_EQ (fftw::realPlansHolders(), before);
}
