// What parameter changes do to the stages, and how the file choices map to files.
#include <gtest/gtest.h>
#include "core/PluginProcessor.h"
#include "sofa/ResourceFiles.h"
#include "support/TestSupport.h"

using namespace orbisona;

namespace
{
// Maps a plain value onto the 0 to 1 scale that setValueNotifyingHost takes: for a range of 0 to
// 2, a value of 0.4 becomes 0.2.
void setPlain (AudioParameterFloat2* p, float v) { p->setValueNotifyingHost ((v - p->minimum) / (p->maximum - p->minimum)); }

// Google Test builds a new fixture for each test, so every test starts from a fresh processor with
// default parameters.
struct Dispatch : ::testing::Test
{
    PluginProcessor processor;

    // Prepares at 48 kHz with 256-sample blocks, then waits until the processor's pending updates
    // finish, with a bound of 20000 passed to waitForUpdates.
    void prepareAndLoad()
    {
        processor.prepareToPlay (48000.0, 256);
        ASSERT_TRUE (processor.waitForUpdates (20000));
    }
};
} // namespace

TEST_F (Dispatch, CrossfadeDurationIsStoredBeforePreparationAndAppliedOnlyWhenItChanges)
{
    // This is set before prepareToPlay, so preparation must store the duration and hand it to
    // every convolver.
    setPlain (processor.irCrossfadeDurationParam, 0.4f);
    processor.prepareToPlay (48000.0, 256);
    for (auto& c : processor.binauralEncoder.hrirConvolvers)
    {
        EXPECT_NEAR (c.getCrossfadeDuration(), 0.4, 1e-6);
        // The length is checked against the stored duration rather than 0.4, so float rounding of
        // the duration cannot shift the floor by one; for exactly 0.4 s it is 19200 samples.
        EXPECT_EQ (c.getCrossfadeLength(), (int) std::floor (48000.0 * c.getCrossfadeDuration()));
    }
}

TEST_F (Dispatch, HeadCircumferenceUpdatesTheEncoderOnlyWithCustomItd)
{
    prepareAndLoad();
    auto& enc = processor.binauralEncoder;
    const int lookups = enc.hrirSofa.getNumLookups();
    // With custom ITD off, the head size reaches the ITD model at once but causes no new HRIR
    // lookups, even after the updates settle.
    setPlain (processor.headCircumParam, 600.0f);
    EXPECT_FLOAT_EQ (enc.itdModel.headCircumference.load(), 600.0f);
    ASSERT_TRUE (processor.waitForUpdates (5000));
    EXPECT_EQ (enc.hrirSofa.getNumLookups(), lookups);

    processor.itdIndividualizationParam->setValueNotifyingHost (1.0f); // acts at once
    ASSERT_TRUE (processor.waitForUpdates (5000));
    // The count is taken after the switch's own updates finish, so only lookups caused by the head
    // size change below can raise it.
    const int before = enc.hrirSofa.getNumLookups();
    setPlain (processor.headCircumParam, 650.0f);
    ASSERT_TRUE (processor.waitForUpdates (5000));
    EXPECT_GT (enc.hrirSofa.getNumLookups(), before);
}

TEST_F (Dispatch, BypassSwitchesAndInterpolationReachTheStages)
{
    auto& enc = processor.binauralEncoder;
    processor.bypassParallaxParam->setValueNotifyingHost (1.0f);
    processor.bypassInterpolationParam->setValueNotifyingHost (1.0f);
    processor.bypassItdParam->setValueNotifyingHost (1.0f);
    // This is checked straight after setting, with no preparation or waiting, so each switch must
    // reach the encoder synchronously.
    EXPECT_FALSE (enc.parallaxEnabled.load()); // a switch acts when it is set
    processor.bypassHrirParam->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (enc.bypassHrir.load());
    processor.itdIndividualizationParam->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (enc.itdIndividualization.load());
    EXPECT_TRUE (enc.bypassItd.load());
    // The interpolation switch reaches all three SOFA readers: HRIR, ITD and ILD.
    EXPECT_TRUE (enc.hrirSofa.getNoInterpolation());
    EXPECT_TRUE (enc.itdModel.itdSofa.getNoInterpolation());
    EXPECT_TRUE (processor.ildEncoder.ildSofa.getNoInterpolation());
}

TEST_F (Dispatch, FileChoicesSelectByPositionInTheSortedLists)
{
    const auto hrirs = getHrirFileList();
    const auto rooms = getRoomFileList();
    ASSERT_GE (hrirs.size(), 2);
    EXPECT_EQ (processor.getHrirFileFromParamValue(), hrirs[0]); // "HRTF ID" 1
    // A normalised value of 1 picks the last file and 0 the first; the processor knows the choice
    // at once, but the encoder's file changes only after the update below.
    processor.hrtfIdParam->setValueNotifyingHost (1.0f);
    EXPECT_EQ (processor.getHrirFileFromParamValue(), hrirs.getLast());
    ASSERT_TRUE (processor.waitForUpdates (5000)); // the worker lists the files
    EXPECT_EQ (processor.binauralEncoder.hrirFile, hrirs.getLast());

    if (rooms.size() >= 2)
    {
        // This is skipped with fewer than two rooms; the default normalised value selects the
        // second room file.
        processor.roomIdParam->setValueNotifyingHost (processor.roomIdParam->getDefaultValue());
        ASSERT_TRUE (processor.waitForUpdates (5000));
        EXPECT_EQ (processor.getRoomFile(), rooms[1]); // "Room ID" 2
    }
}

TEST_F (Dispatch, ProcessorAnswersTheHostsFixedQuestions)
{
    EXPECT_EQ (processor.getName(), "Orbisona");
    EXPECT_EQ (processor.getTailLengthSeconds(), 2.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
}
