// The fixed render pipeline: bypass, oversized blocks, channel mapping, gain,
// wet/dry, distance gain ramps and the clip indicator.
#include <gtest/gtest.h>
#include "core/PluginProcessor.h"
#include "support/TestSupport.h"

#include <cmath>

using namespace orbisona;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

void setOn (juce::AudioParameterBool* p, bool on) { p->setValueNotifyingHost (on ? 1.0f : 0.0f); }
void setPlain (AudioParameterFloat2* p, float v) { p->setValueNotifyingHost ((v - p->minimum) / (p->maximum - p->minimum)); }

// Fills a stereo buffer with uniform noise in [-amplitude, amplitude); a fixed seed gives each
// test the same input on every run.
juce::AudioBuffer<float> noise (int n, float amplitude, int seed)
{
    juce::Random r (seed);
    juce::AudioBuffer<float> b (2, n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, amplitude * (2.0f * r.nextFloat() - 1.0f));
    return b;
}

// Compares raw bytes, so it demands bit equality (0 and -0 differ); the channel count and length
// come from a, so b must be at least as large.
bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

struct Pipeline : ::testing::Test
{
    PluginProcessor processor;
    juce::MidiBuffer midi;

    void SetUp() override { processor.prepareToPlay (rate, block); }

    // Every stage off: the pipeline alone. Switches reach the stages through
    // the full parameter pass of prepareToPlay, as after a host's change.
    void bypassStages()
    {
        for (auto* p : { processor.bypassItdParam, processor.bypassHrirParam, processor.bypassIldParam,
                         processor.bypassReverbParam, processor.bypassDistGainParam })
            setOn (p, true);
        processor.prepareToPlay (rate, block);
    }

    // Takes the buffer by value, so the caller's input stays intact for comparison and the
    // processed copy is returned.
    juce::AudioBuffer<float> run (juce::AudioBuffer<float> in)
    {
        processor.processBlock (in, midi);
        return in;
    }
};
} // namespace

TEST_F (Pipeline, BypassIsBitExactAndOversizedBlocksAreUntouched)
{
    const auto in = noise (block, 0.9f, 1);
    setOn (processor.bypassParam, true);
    // Bypass must return the input bit for bit, not merely within a tolerance.
    EXPECT_TRUE (sameBits (run (in), in));

    setOn (processor.bypassParam, false);
    const auto big = noise (block + 1, 0.9f, 2);
    // 257 samples exceed the prepared 256, so the block passes through untouched even with bypass
    // off.
    EXPECT_TRUE (sameBits (run (big), big));
}

TEST_F (Pipeline, WetZeroGivesTheRawInputOnBothChannels)
{
    setPlain (processor.wetParam, 0.0f);
    // A +6 dB gain is set so that any gain reaching the dry path would break the bit-exact
    // comparison.
    setPlain (processor.gainParam, 6.0f);
    const auto in = noise (block, 0.5f, 3);
    const auto out = run (in);
    EXPECT_TRUE (sameBits (out, in));
}

TEST_F (Pipeline, WetFullLeavesNoRawInput)
{
    bypassStages();
    processor.channelMappingParam->setValueNotifyingHost (0.0f); // Left
    auto in = noise (block, 0.5f, 4);
    // Output channel 0 must then be exactly zero, which shows that none of the right input leaks
    // into the rendered signal.
    in.clear (0, 0, block); // the source is silent, the right input is not
    const auto out = run (in);
    EXPECT_EQ (out.getMagnitude (0, block), 0.0f);
}

TEST_F (Pipeline, MappingAndGainReachBothEarsWithStagesBypassed)
{
    bypassStages();
    const float gainDb = -6.0f;
    setPlain (processor.gainParam, gainDb);
    const float g = std::pow (10.0f, gainDb / 20.0f);

    struct Case { int mapping; float expectedFromLeft, expectedFromRight; } cases[] = {
        { 1, 1.0f, 0.0f }, // Left
        { 2, 0.0f, 1.0f }, // Right
        { 3, 0.5f, 0.5f }, // Stereo Downmix
    };
    for (auto c : cases)
    {
        SCOPED_TRACE (c.mapping);
        // Maps choices 1, 2 and 3 onto the normalised values 0, 0.5 and 1.
        processor.channelMappingParam->setValueNotifyingHost ((float) (c.mapping - 1) / 2.0f);
        const auto in = noise (block, 0.4f, 5 + c.mapping);
        const auto out = run (in);
        // With every stage bypassed, both ears get the same mapped and gained signal; for example,
        // the downmix gives g (about 0.501 at -6 dB) times half the sum of left and right.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_NEAR (out.getSample (ch, i),
                             g * (c.expectedFromLeft * in.getSample (0, i) + c.expectedFromRight * in.getSample (1, i)), 1e-6f);
    }
}

TEST_F (Pipeline, ClipLimitsAndRaisesTheFlagUntilCleared)
{
    bypassStages();
    // +15 dB is about 5.6 times, so noise peaking near 0.9 goes far above full scale.
    setPlain (processor.gainParam, 15.0f);
    auto in = noise (block, 0.9f, 9);
    const auto out = run (in);
    EXPECT_LE (out.getMagnitude (0, block), 1.0f);
    // Together with the line above, this shows the peak is limited to exactly 1.0, not merely kept
    // below it.
    EXPECT_EQ (out.getMagnitude (0, block), 1.0f);
    EXPECT_TRUE (processor.outputClipped.load());

    setPlain (processor.gainParam, -40.0f);
    run (noise (block, 0.1f, 10));
    EXPECT_TRUE (processor.outputClipped.load()); // stays set until the editor clears it
    // The flag is cleared by storing false, as the editor does; a quiet block must not set it
    // again.
    processor.outputClipped = false;
    run (noise (block, 0.1f, 11));
    EXPECT_FALSE (processor.outputClipped.load());
}

TEST_F (Pipeline, ReverbOnlyWithReverbBypassedChangesNothing)
{
    bypassStages();
    const auto in = noise (block, 0.3f, 12);
    const auto a = run (in);
    setOn (processor.reverbOnlyParam, true);
    const auto b = run (in);
    // The second run differs from the first only by the reverb-only switch, and it must give the
    // same bits.
    EXPECT_TRUE (sameBits (a, b));
}

TEST_F (Pipeline, DistanceGainRampsFromSilenceThenHoldsOneThird)
{
    bypassStages();
    setOn (processor.bypassDistGainParam, false);
    processor.channelMappingParam->setValueNotifyingHost (0.0f);
    juce::AudioBuffer<float> ones (2, block);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (ones.getWritePointer (c), 0.5f, block);

    // Defaults: distance 0.3 m, minimum 0.1 m, exponent 1 -> gain 1/3, ramped from 0 in the first block.
    const auto first = run (ones);
    for (int i = 0; i < block; ++i)
        ASSERT_NEAR (first.getSample (0, i), 0.5f * (1.0f / 3.0f) * (float) i / (float) block, 1e-6f);
    const auto second = run (ones);
    for (int i = 0; i < block; ++i)
        ASSERT_NEAR (second.getSample (1, i), 0.5f / 3.0f, 1e-6f);

    // The expected gains fit (dMin / d')^e, where d' is d raised to the minimum and then capped at
    // the maximum: d = 1 with minimum 5 and maximum 2 gives d' = 2, and 5/2 = 2.5.
    struct Case { float d, dMin, dMax, e, g; } cases[] = {
        { 10.0f, 0.1f, 10.0f, 1.0f, 0.01f },
        { 10.0f, 0.1f, 10.0f, 2.0f, 0.0001f },
        { 5.0f, 0.1f, 10.0f, 0.0f, 1.0f },
        { 0.1f, 0.5f, 10.0f, 1.0f, 1.0f },
        { 1.0f, 5.0f, 2.0f, 1.0f, 2.5f }, // minimum above maximum: a boost
    };
    for (auto c : cases)
    {
        setPlain (processor.distanceParam, c.d);
        setPlain (processor.minDistanceParam, c.dMin);
        setPlain (processor.maxDistanceParam, c.dMax);
        setPlain (processor.distGainExponentParam, c.e);
        // -40 dB is a factor of 0.01, so the largest case gives 0.5 × 0.01 × 2.5 = 0.0125.
        setPlain (processor.gainParam, -40.0f); // keep boosts below the clip level
        const float g0 = std::pow (10.0f, -2.0f);
        // The first block carries the ramp to the new gain; only the second, held block is
        // checked, at its middle sample.
        run (ones);
        const auto held = run (ones);
        EXPECT_NEAR (held.getSample (0, block / 2), 0.5f * g0 * c.g, 1e-6f) << c.d << " " << c.e;
        setPlain (processor.gainParam, 0.0f);
    }
}

TEST_F (Pipeline, FewerThanTwoChannelsPassThrough)
{
    juce::AudioBuffer<float> mono (1, block);
    mono.clear();
    mono.setSample (0, 3, 0.25f);
    processor.processBlock (mono, midi);
    // With one channel, the processor leaves the buffer as it is.
    EXPECT_EQ (mono.getSample (0, 3), 0.25f);
}

TEST_F (Pipeline, ProcessingDoesNotAllocate)
{
    auto in = noise (block, 0.5f, 13);
    // This runs before counting so that any allocation on the first call is not counted; each
    // later block is followed by a reset, which must not allocate either.
    run (in); // warm-up
    testsupport::AllocationCounter allocations;
    for (int i = 0; i < 200; ++i)
    {
        processor.processBlock (in, midi);
        processor.reset();
    }
    EXPECT_EQ (allocations.count(), 0);
}
