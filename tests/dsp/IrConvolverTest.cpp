#include <gtest/gtest.h>

#include "dsp/IrConvolver.h"
#include "support/TestSupport.h"

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

using namespace orbisona;

namespace
{
std::vector<float> noise (int n, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-scale, scale);
    std::vector<float> v ((size_t) n);
    for (auto& s : v)
        s = dist (rng);
    return v;
}

/** y[n] = sum_k h[k] x[n - k], in double precision, for n < x.size(). */
std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
    {
        double acc = 0.0;
        const size_t kMax = std::min (h.size(), n + 1);
        for (size_t k = 0; k < kMax; ++k)
            acc += (double) h[k] * (double) x[n - k];
        y[n] = acc;
    }
    return y;
}

/** Runs `signal` through the convolver in place, in blocks whose sizes cycle
    through `blocks`. */
void processInBlocks (IrConvolver& c, std::vector<float>& signal, const std::vector<int>& blocks, size_t from = 0)
{
    size_t pos = from, i = 0;
    while (pos < signal.size())
    {
        const int n = (int) std::min ((size_t) blocks[i++ % blocks.size()], signal.size() - pos);
        c.process (signal.data() + pos, n);
        pos += (size_t) n;
    }
}

juce::AudioBuffer<float> bufferOf (const std::vector<float>& v)
{
    juce::AudioBuffer<float> b (1, (int) v.size());
    for (int i = 0; i < (int) v.size(); ++i)
        b.setSample (0, i, v[(size_t) i]);
    return b;
}

/** Hands `ir` over and waits until the builder has finished it, so that the
    next process call installs it at its first sample. */
void handOver (IrConvolver& c, const std::vector<float>& ir)
{
    c.setIr (bufferOf (ir));
    ASSERT_TRUE (c.waitForPendingBuild (5000));
}

double maxAbs (const std::vector<float>& v)
{
    double m = 0.0;
    for (auto s : v)
        m = std::max (m, (double) std::abs (s));
    return m;
}

void expectMatches (const std::vector<float>& got, const std::vector<double>& want, size_t from, size_t to,
                    double tolerance, const std::string& what)
{
    size_t failures = 0;
    for (size_t i = from; i < to && failures < 5; ++i)
    {
        if (std::abs ((double) got[i] - want[i]) > tolerance)
        {
            ADD_FAILURE() << what << ": sample " << i << " is " << got[i] << ", expected " << want[i];
            ++failures;
        }
    }
}

struct ConvolutionCase
{
    int irLength;
    int maxBlock;
    std::vector<int> blocks; // sizes cycled through while processing
};
} // namespace

// The convolution matches a direct time-domain convolution sample for sample,
// from the first sample on (no added latency), for any block sequence: odd
// sizes, partial partitions, blocks longer than prepared, sizes of 1.
TEST (IrConvolver, MatchesDirectConvolutionForAnyBlockSequence)
{
    const std::vector<ConvolutionCase> cases {
        { 1, 256, { 256 } },
        { 7, 64, { 1, 2, 3, 5, 64 } },
        { 558, 256, { 256 } },
        { 558, 256, { 100, 256, 37, 1, 255 } },
        { 558, 1, { 1 } },
        { 558, 1024, { 1024, 333, 1000 } },
        { 1000, 100, { 99, 100, 1, 77 } },        // partition of 128 for a maximum of 100
        { 4097, 64, { 64, 13, 64, 200 } },        // blocks longer than prepared
        { 5000, 512, { 512, 511, 513 % 512 + 1 } },
    };

    unsigned seed = 1;
    for (const auto& tc : cases)
    {
        const auto h = noise (tc.irLength, seed++, 0.5f);
        const auto x = noise (3 * tc.irLength + 3000, seed++);
        const auto want = directConvolution (x, h);

        IrConvolver c;
        c.setIr (bufferOf (h)); // pending before prepare: prepare installs it at once
        c.prepare (48000.0, tc.maxBlock);

        auto y = x;
        processInBlocks (c, y, tc.blocks);

        const double tol = 2e-6 * std::sqrt ((double) tc.irLength) * 8.0 + 1e-6;
        expectMatches (y, want, 0, y.size(), tol,
                       "ir " + std::to_string (tc.irLength) + ", max block " + std::to_string (tc.maxBlock));
    }
}

// After a switch without crossfade, the new response's output is exact from
// its first sample: the input history before the switch is convolved with it.
TEST (IrConvolver, NewResponseSeesTheWholeInputHistory)
{
    struct SwitchCase { int lengthA, lengthB; int block; bool reserve; };
    const std::vector<SwitchCase> cases {
        { 558, 558, 256, false },
        { 300, 1500, 128, true },   // longer response, history reserved ahead
        { 1500, 40, 64, false },    // shorter response
    };

    unsigned seed = 100;
    for (const auto& tc : cases)
    {
        const auto a = noise (tc.lengthA, seed++, 0.5f);
        const auto b = noise (tc.lengthB, seed++, 0.5f);
        const auto x = noise (8000, seed++);
        const auto wantB = directConvolution (x, b);

        IrConvolver c;
        c.setCrossfadeDuration (0.0);
        if (tc.reserve)
            c.reserve (tc.lengthB);
        c.setIr (bufferOf (a));
        c.prepare (48000.0, tc.block);

        auto y = x;
        const size_t switchAt = 4000 + 17; // mid-partition
        c.process (y.data(), 4000);
        c.process (y.data() + 4000, 17);
        handOver (c, b);
        processInBlocks (c, y, { tc.block }, switchAt);

        expectMatches (y, wantB, switchAt, y.size(), 1e-4,
                       "switch " + std::to_string (tc.lengthA) + " -> " + std::to_string (tc.lengthB));
    }
}

// Without a reservation a longer response needs a larger input history; the
// part older than the former history is missing for one response length, after
// which the output is exact again.
TEST (IrConvolver, LongerResponseWithoutReservationSettles)
{
    const auto a = noise (100, 7, 0.5f);
    const auto b = noise (2000, 8, 0.5f);
    const auto x = noise (12000, 9);
    const auto wantB = directConvolution (x, b);

    IrConvolver c;
    c.setCrossfadeDuration (0.0);
    c.setIr (bufferOf (a));
    c.prepare (48000.0, 256);

    auto y = x;
    c.process (y.data(), 5120);
    handOver (c, b);
    processInBlocks (c, y, { 256 }, 5120);

    expectMatches (y, wantB, 5120 + 2000 + 256, y.size(), 1e-4, "after settling");
}

// The crossfade is linear over exactly floor(sampleRate x duration) samples:
// old response [1], new response [-1], constant input 1, so the i-th output
// sample of the fade is 1 - 2 (i + 1) / L.
TEST (IrConvolver, CrossfadeIsLinearOverFloorOfRateTimesDuration)
{
    struct FadeCase { double rate; double seconds; int block; };
    const std::vector<FadeCase> cases {
        { 48000.0, 0.05, 256 },
        { 44100.0, 0.01, 100 },
        { 48000.0, 0.0123, 64 },   // floor (590.4) = 590
        { 96000.0, 0.4, 512 },
    };

    for (const auto& tc : cases)
    {
        const int expectedLength = (int) std::floor (tc.rate * tc.seconds);
        IrConvolver c;
        c.setCrossfadeDuration (tc.seconds);
        c.setIr (bufferOf ({ 1.0f }));
        c.prepare (tc.rate, tc.block);
        EXPECT_EQ (c.getCrossfadeLength(), expectedLength);

        std::vector<float> warm ((size_t) tc.block * 3 + 5, 1.0f);
        processInBlocks (c, warm, { tc.block });

        handOver (c, { -1.0f });
        std::vector<float> y ((size_t) expectedLength + 3000, 1.0f);
        processInBlocks (c, y, { tc.block });

        // Measured from the output: samples strictly between the two levels.
        int between = 0, firstNew = -1;
        for (int i = 0; i < (int) y.size(); ++i)
        {
            if (std::abs (y[(size_t) i] + 1.0f) < 2e-5f)
            {
                if (firstNew < 0)
                    firstNew = i;
            }
            else
            {
                ++between;
            }
        }
        const std::string what = std::to_string (tc.rate) + " Hz, " + std::to_string (tc.seconds) + " s";
        EXPECT_EQ (between, expectedLength - 1) << what;
        EXPECT_EQ (firstNew, expectedLength - 1) << what;

        std::vector<double> want (y.size(), -1.0);
        for (int i = 0; i < expectedLength; ++i)
            want[(size_t) i] = 1.0 - 2.0 * (i + 1) / (double) expectedLength;
        expectMatches (y, want, 0, y.size(), 2e-5, what);
    }
}

// A new duration ends a crossfade in progress at once; the next fade uses it.
TEST (IrConvolver, DurationChangeEndsCrossfade)
{
    IrConvolver c;
    c.setCrossfadeDuration (1.0);
    c.setIr (bufferOf ({ 1.0f }));
    c.prepare (48000.0, 256);
    std::vector<float> warm (256, 1.0f); // played: the next response fades in
    processInBlocks (c, warm, { 256 });

    handOver (c, { -1.0f });
    std::vector<float> y (256 * 10, 1.0f);
    processInBlocks (c, y, { 256 });
    ASSERT_TRUE (c.isCrossfading());
    EXPECT_GT (y.back(), -0.99f); // mid-fade

    c.setCrossfadeDuration (0.01);
    EXPECT_EQ (c.getCrossfadeLength(), 480);
    std::vector<float> z (256, 1.0f);
    c.process (z.data(), 256);
    EXPECT_FALSE (c.isCrossfading());
    for (auto s : z)
        ASSERT_NEAR (s, -1.0f, 1e-5f);

    // The next update fades over the new length: 480 samples.
    handOver (c, { 0.5f });
    std::vector<float> w (1024, 1.0f);
    processInBlocks (c, w, { 256 });
    EXPECT_NEAR (w[0], -1.0f + 1.5f / 480.0f, 1e-5f);
    EXPECT_NEAR (w[239], -1.0f + 1.5f * 240.0f / 480.0f, 1e-5f);
    EXPECT_NEAR (w[478], -1.0f + 1.5f * 479.0f / 480.0f, 1e-5f);
    EXPECT_NEAR (w[479], 0.5f, 1e-5f);
}

// A second setIr before the audio thread took the first installs only the
// second; a response handed over during a crossfade waits for its end.
TEST (IrConvolver, NewestPendingResponseWins)
{
    IrConvolver c;
    c.setCrossfadeDuration (0.0);
    c.prepare (48000.0, 128);

    for (int round = 0; round < 20; ++round)
    {
        const float first = 0.25f + 0.01f * (float) round, second = -0.5f - 0.01f * (float) round;
        c.setIr (bufferOf ({ first }));
        std::this_thread::sleep_for (std::chrono::microseconds (round * 50)); // let the builder finish the first, sometimes
        handOver (c, { second });

        std::vector<float> y (384, 1.0f);
        processInBlocks (c, y, { 128 });
        for (auto s : y)
            ASSERT_NEAR (s, second, 1e-5f) << "round " << round;
    }

    // During a 100-sample crossfade from 1 to -1, a third response waits.
    c.setCrossfadeDuration (100.0 / 48000.0);
    handOver (c, { 1.0f });
    std::vector<float> settle (256, 1.0f);
    processInBlocks (c, settle, { 128 });
    handOver (c, { -1.0f });
    std::vector<float> y (16, 1.0f);
    c.process (y.data(), 16);
    ASSERT_TRUE (c.isCrossfading());
    handOver (c, { 3.0f });
    std::vector<float> rest (300, 1.0f);
    processInBlocks (c, rest, { 16 });
    // The fade to -1 ends at input sample 99 (rest[83]); the waiting response
    // is installed at the next block start (rest[96]) and fades in over 100.
    for (int i = 83; i < 96; ++i)
        EXPECT_NEAR (rest[(size_t) i], -1.0f, 1e-5f) << i;
    EXPECT_NEAR (rest[96 + 49], -1.0f + 4.0f * 50.0f / 100.0f, 1e-5f);
    EXPECT_NEAR (rest[96 + 98], -1.0f + 4.0f * 99.0f / 100.0f, 1e-5f);
    EXPECT_NEAR (rest[96 + 99], 3.0f, 1e-5f);
}

// No response, or a zero-length one, is a unit impulse: the signal passes
// unchanged. Before prepare the samples pass untouched.
TEST (IrConvolver, EmptyResponseIsIdentity)
{
    const auto x = noise (3000, 42);

    IrConvolver c;
    auto y = x;
    c.process (y.data(), (int) y.size()); // not prepared
    EXPECT_EQ (y, x);

    c.setCrossfadeDuration (0.0);
    c.prepare (48000.0, 256);
    y = x;
    processInBlocks (c, y, { 256, 17 });
    expectMatches (y, std::vector<double> (x.begin(), x.end()), 0, y.size(), 1e-6, "default");

    handOver (c, { 0.3f, 0.2f, 0.1f });
    y = x;
    processInBlocks (c, y, { 256 });
    c.setIr (juce::AudioBuffer<float>());
    ASSERT_TRUE (c.waitForPendingBuild (5000));
    c.reset();
    y = x;
    processInBlocks (c, y, { 256 });
    expectMatches (y, std::vector<double> (x.begin(), x.end()), 0, y.size(), 1e-6, "zero-length");
}

// reset clears the history: after it the output is that of a fresh start.
// A new prepare keeps the response in use.
TEST (IrConvolver, ResetAndPrepareKeepTheResponse)
{
    const auto h = noise (700, 3, 0.5f);
    const auto x = noise (4000, 4);
    const auto want = directConvolution (x, h);

    IrConvolver c;
    c.setIr (bufferOf (h));
    c.prepare (48000.0, 256);
    auto junk = noise (1234, 5);
    processInBlocks (c, junk, { 256 });

    c.reset();
    auto y = x;
    processInBlocks (c, y, { 256 });
    expectMatches (y, want, 0, y.size(), 1e-4, "after reset");

    c.prepare (44100.0, 100);
    y = x;
    processInBlocks (c, y, { 100, 3 });
    expectMatches (y, want, 0, y.size(), 1e-4, "after a new prepare");
}

// The first response installed after prepare or reset, before any sample was
// processed, is exact from the first sample: there is nothing to fade from.
// Once samples went through, a new response fades in.
TEST (IrConvolver, FirstResponseAfterPrepareOrResetTakesOverAtOnce)
{
    const auto h = noise (700, 6, 0.5f);
    const auto x = noise (3000, 7);
    const auto want = directConvolution (x, h);

    IrConvolver c;
    c.setCrossfadeDuration (0.05);
    c.prepare (48000.0, 256);
    handOver (c, h);
    auto y = x;
    processInBlocks (c, y, { 256 });
    expectMatches (y, want, 0, y.size(), 1e-4, "after prepare");

    handOver (c, noise (300, 8, 0.5f)); // played for a while, then the host stops
    auto played = noise (2000, 9);
    processInBlocks (c, played, { 256 });
    c.reset();
    handOver (c, h);
    y = x;
    processInBlocks (c, y, { 256 });
    expectMatches (y, want, 0, y.size(), 1e-4, "after reset");

    handOver (c, noise (300, 10, 0.5f)); // mid-stream: a crossfade
    auto z = noise (256, 11);
    c.process (z.data(), 256);
    EXPECT_TRUE (c.isCrossfading());
}

// Non-finite samples in the response or the input never reach the output.
TEST (IrConvolver, NonFiniteInputGivesFiniteOutput)
{
    IrConvolver c;
    c.setCrossfadeDuration (0.0);
    c.setIr (bufferOf ({ 0.5f, std::numeric_limits<float>::quiet_NaN(), 0.25f }));
    c.prepare (48000.0, 64);

    auto y = noise (1000, 6);
    y[10] = std::numeric_limits<float>::infinity();
    y[500] = std::numeric_limits<float>::quiet_NaN();
    processInBlocks (c, y, { 64 });
    for (auto s : y)
        ASSERT_TRUE (std::isfinite (s));
    EXPECT_GT (maxAbs (y), 0.1);
}

// process, reset and install never allocate, while another thread hands
// responses over all the time.
TEST (IrConvolver, AudioThreadNeverAllocates)
{
    IrConvolver left, right;
    for (auto* c : { &left, &right })
    {
        c->setCrossfadeDuration (0.02); // 960 samples: fades span blocks
        c->reserve (558);
        c->prepare (48000.0, 256);
    }

    std::atomic<bool> stop { false };
    std::atomic<int> updates { 0 };
    std::thread writer ([&] {
        std::mt19937 rng (11);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        juce::AudioBuffer<float> ir (1, 558);
        while (! stop.load())
        {
            for (int i = 0; i < 558; ++i)
                ir.setSample (0, i, dist (rng));
            juce::AudioBuffer<float> copy (ir);
            left.setIr (std::move (copy));
            right.setIr (ir.getReadPointer (0), 558);
            updates.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    // Warm up until a few updates went through, then count.
    std::vector<float> block (256);
    std::mt19937 rng (12);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    auto runBlock = [&] {
        for (auto& s : block)
            s = dist (rng);
        left.process (block.data(), 256);
        right.process (block.data(), 256);
    };
    while (updates.load() < 20)
        runBlock();

    long allocations = 0;
    int fades = 0;
    // Kernels built beforehand, installed from the audio thread as a
    // published set delivers them.
    std::vector<float> automation = noise (558, 13, 0.5f);
    orbisona::KernelBuilder builder;
    builder.prepare (right.getPartitionSize());
    std::vector<IrConvolver::Kernel*> prebuilt;
    for (int i = 0; i < 3000; i += 7)
        prebuilt.push_back (builder.build (automation.data(), 558).release());
    {
        testsupport::AllocationCounter counter;
        for (int i = 0; i < 3000; ++i)
        {
            runBlock();
            fades += left.isCrossfading() ? 1 : 0;
            if (i % 500 == 0)
            {
                left.reset();
                right.reset();
            }
            if (i % 7 == 0)
                right.install (prebuilt[(size_t) (i / 7)]);
            if (i % 50 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        allocations = counter.count();
    }
    stop.store (true);
    writer.join();

    EXPECT_EQ (allocations, 0);
    EXPECT_GT (fades, 0); // responses were installed while counting
    for (auto s : block)
        ASSERT_TRUE (std::isfinite (s));
}

// Responses of every length (zero, growing past every earlier one), duration
// changes and resets, all racing with the audio thread: the output stays finite
// and bounded by the largest response's gain.
TEST (IrConvolver, SurvivesConcurrentUpdatesOfEveryKind)
{
    IrConvolver c;
    c.setCrossfadeDuration (0.003);
    c.prepare (48000.0, 128);

    std::atomic<bool> stop { false };
    std::thread writer ([&] {
        std::mt19937 rng (5);
        const std::vector<float> ir (6000, 0.01f); // gain at most 60 for a constant input
        while (! stop.load())
        {
            c.setIr (ir.data(), (int) (rng() % 6000));
            if (rng() % 8 == 0)
                c.setCrossfadeDuration ((double) (rng() % 100) / 10000.0);
            std::this_thread::sleep_for (std::chrono::microseconds (rng() % 400));
        }
    });

    std::vector<float> x (128);
    bool finiteAndBounded = true;
    for (int i = 0; i < 6000; ++i)
    {
        std::fill (x.begin(), x.end(), 1.0f);
        const int n = 1 + i % 128;
        c.process (x.data(), n);
        for (int k = 0; k < n; ++k)
            finiteAndBounded = finiteAndBounded && std::isfinite (x[(size_t) k]) && std::abs (x[(size_t) k]) <= 60.01f;
        if (i % 1000 == 999)
            c.reset();
    }
    stop.store (true);
    writer.join();
    EXPECT_TRUE (finiteAndBounded);
}
