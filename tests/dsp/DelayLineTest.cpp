#include <gtest/gtest.h>

#include "dsp/DelayLine.h"
#include "support/TestSupport.h"

#include <cmath>
#include <vector>

using namespace orbisona;

namespace
{
/** The source signal: distinct, non-zero values at every index. */
float source (long i) { return (float) std::sin (0.37 * (double) i) + 0.001f * (float) (i % 1000) + 2.0f; }

/** The source delayed by a fractional delay, from the definition
    f x s[i - ceil(d)] + (1 - f) x s[i - floor(d)], with s = 0 before the start. */
double delayed (long i, double d)
{
    auto s = [] (long k) { return k < 0 ? 0.0 : (double) source (k); };
    const double f = d - std::floor (d);
    return f * s (i - (long) std::ceil (d)) + (1.0 - f) * s (i - (long) std::floor (d));
}
} // namespace

// Integer and fractional delays read the right history, across several
// wrap-arounds of a short (1000-sample) history and with odd block sizes.
TEST (DelayLine, DelayedReadsMatchTheDefinitionAcrossWrapAround)
{
    const std::vector<float> delays { 0.0f, 1.0f, 5.0f, 63.0f, 64.0f, 700.0f, 2.5f, 0.25f, 10.75f, 935.5f, 936.0f }; // up to length - block;
    const std::vector<int> blocks { 64, 17, 1, 64, 50 };

    DelayLine line;
    line.prepare (1000.0, 64);
    ASSERT_EQ (line.getLength(), 1000);

    juce::AudioBuffer<float> out ((int) delays.size(), 64);
    std::vector<float> in (64);
    long t = 0;
    for (int b = 0; t < 4500; ++b)
    {
        const int n = blocks[(size_t) b % blocks.size()];
        for (int i = 0; i < n; ++i)
            in[(size_t) i] = source (t + i);
        line.writeBlock (in.data(), n);
        for (int c = 0; c < (int) delays.size(); ++c)
            line.fillBufferWithDelayedChunk (out, c, delays[(size_t) c], (float) n);

        for (int c = 0; c < (int) delays.size(); ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR (out.getSample (c, i), delayed (t + i, delays[(size_t) c]), 1e-5)
                    << "delay " << delays[(size_t) c] << " at sample " << t + i;

        line.advance (n);
        t += n;
    }
}

// An integer delay is an exact copy; 2.5 samples is the average of the samples
// 2 and 3 behind.
TEST (DelayLine, IntegerDelayIsExactAndHalfSampleAverages)
{
    DelayLine line;
    line.prepare (48000.0, 8);
    const float x[8] = { 1, 2, 4, 8, 16, 32, 64, 128 };
    line.writeBlock (x, 8);

    juce::AudioBuffer<float> out (2, 8);
    line.fillBufferWithDelayedChunk (out, 0, 3.0f, 8.0f);
    line.fillBufferWithDelayedChunk (out, 1, 2.5f, 8.0f);
    const float exact[8] = { 0, 0, 0, 1, 2, 4, 8, 16 };
    const float half[8] = { 0, 0, 0.5f, 1.5f, 3, 6, 12, 24 };
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (out.getSample (0, i), exact[i]) << i;
        EXPECT_FLOAT_EQ (out.getSample (1, i), half[i]) << i;
    }
}

// A block of 0 samples writes nothing and does not move the write index;
// out-of-range delays and sizes are clamped without reading outside the history.
TEST (DelayLine, EmptyBlocksAndOutOfRangeRequests)
{
    DelayLine line;
    line.prepare (100.0, 16);
    std::vector<float> x (16, 1.0f);
    line.writeBlock (x.data(), 16);
    line.advance (16);
    ASSERT_EQ (line.getWriteIndex(), 16);

    line.writeBlock (x.data(), 0);
    line.advance (0);
    EXPECT_EQ (line.getWriteIndex(), 16);

    juce::AudioBuffer<float> out (1, 16);
    for (float d : { -5.0f, 1.0e9f, std::numeric_limits<float>::quiet_NaN(), 99.5f, 100.0f })
    {
        line.fillBufferWithDelayedChunk (out, 0, d, 16.0f);
        for (int i = 0; i < 16; ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (0, i))) << d;
    }
    line.fillBufferWithDelayedChunk (out, 0, 0.0f, 1000.0f); // more than the buffer holds
    line.fillBufferWithDelayedChunk (out, 3, 0.0f, 16.0f);   // no such channel
    line._fillBufferWithDelayedChunk (out, 500, 16);
}

// A lower sample rate shrinks the history only once the write index has passed
// the new length, on the audio thread and without allocating; a later prepare
// at the old rate cancels a pending shrink.
TEST (DelayLine, DeferredShrinkKeepsMemoryAndCanBeCancelled)
{
    DelayLine line;
    line.prepare (2000.0, 64);
    line.prepare (1000.0, 64);
    EXPECT_EQ (line.getLength(), 2000);
    EXPECT_EQ (line.getPendingLength(), 1000);

    std::vector<float> x (64, 0.5f);
    {
        testsupport::AllocationCounter counter;
        for (int b = 0; b < 40; ++b)
        {
            line.writeBlock (x.data(), 64);
            line.advance (64);
        }
        EXPECT_EQ (counter.count(), 0);
    }
    EXPECT_EQ (line.getLength(), 1000);
    EXPECT_EQ (line.getPendingLength(), 0);
    EXPECT_LT (line.getWriteIndex(), 1000);

    line.prepare (2000.0, 64);
    line.prepare (1000.0, 64);
    line.prepare (2000.0, 64);
    EXPECT_EQ (line.getLength(), 2000);
    EXPECT_EQ (line.getPendingLength(), 0);

    line.prepare (32.0, 64); // shorter than a block: kept as is
    EXPECT_EQ (line.getLength(), 2000);
    EXPECT_EQ (line.getPendingLength(), 0);
}
