#include <gtest/gtest.h>

#include "dsp/PairConvolver.h"
#include "dsp/PairKernel.h"
#include "support/TestSupport.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

using namespace orbisona;

namespace
{
constexpr double rate = 48000.0;

std::vector<float> noise (int n, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-scale, scale);
    std::vector<float> v ((size_t) n);
    for (auto& s : v)
        s = dist (rng);
    return v;
}

/** A room-like response: noise decaying by 60 dB over its length. */
std::vector<float> decayingNoise (int n, unsigned seed)
{
    auto v = noise (n, seed);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] *= (float) std::pow (10.0, -3.0 * i / std::max (1, n));
    return v;
}

float finiteOr0 (float v) { return std::isfinite (v) ? v : 0.0f; }

/** y[n] = sum_k h[k] x[n - k] in double precision (non-finite samples as 0). */
std::vector<double> plainConvolution (const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t k = 0; k < h.size(); ++k)
    {
        const double hk = finiteOr0 (h[k]);
        if (hk == 0.0)
            continue;
        for (size_t n = k; n < x.size(); ++n)
            y[n] += hk * (double) finiteOr0 (x[n - k]);
    }
    return y;
}

struct Stereo
{
    std::vector<float> left, right;
};

/** Runs `x` through `c` in blocks whose sizes cycle through `blocks`, from
    sample `from` on, into `out`; `inPlace` passes the left output array as
    the input. */
void run (PairConvolver& c, const std::vector<float>& x, Stereo& out, const std::vector<int>& blocks,
          size_t from = 0, bool inPlace = false)
{
    out.left.resize (x.size());
    out.right.resize (x.size());
    size_t pos = from, i = 0;
    while (pos < x.size())
    {
        const int n = (int) std::min ((size_t) blocks[i++ % blocks.size()], x.size() - pos);
        if (inPlace)
        {
            std::copy (x.begin() + (long) pos, x.begin() + (long) pos + n, out.left.begin() + (long) pos);
            c.process (out.left.data() + pos, out.left.data() + pos, out.right.data() + pos, n);
        }
        else
        {
            c.process (x.data() + pos, out.left.data() + pos, out.right.data() + pos, n);
        }
        pos += (size_t) n;
    }
}

double rms (const std::vector<double>& v, size_t from = 0)
{
    double s = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        s += v[i] * v[i];
    return std::sqrt (s / (double) std::max<size_t> (1, v.size() - from));
}

/** Largest error relative to the reference's RMS, in dB. */
double errorDb (const std::vector<float>& got, const std::vector<double>& want, size_t from, size_t to)
{
    double worst = 0.0;
    for (size_t i = from; i < to; ++i)
        worst = std::max (worst, std::abs ((double) got[i] - want[i]));
    return 20.0 * std::log10 (std::max (worst, 1e-30) / std::max (rms (want), 1e-30));
}

std::unique_ptr<PairKernel> buildPair (const PairKernelBuilder& b, const std::vector<float>& l, const std::vector<float>& r)
{
    return b.build (l.data(), r.data(), (int) l.size());
}

struct Prepared
{
    PairKernelBuilder builder;
    PairConvolver conv;

    Prepared (int maxBlock, double fadeSeconds = 0.05)
    {
        builder.prepare (maxBlock);
        conv.setCrossfadeDuration (fadeSeconds);
        conv.prepare (rate, maxBlock);
    }

    explicit Prepared (const PartitionScheme& scheme)
    {
        builder.prepare (scheme);
        conv.prepare (rate, scheme);
    }

    /** What the worker does: capacity first, then the audio thread installs. */
    void give (std::unique_ptr<PairKernel> k)
    {
        conv.ensureCapacity (k->length);
        conv.install (k.release());
    }
};
} // namespace

// The output equals the plain convolution of each ear from the first sample on
// (no latency), for short and long responses and any block sequence, in place
// too; non-finite samples in the input or the response count as 0.
TEST (PairConvolver, MatchesPlainConvolution)
{
    struct BlockCase { int maxBlock; std::vector<int> blocks; };
    const std::vector<BlockCase> blockCases {
        { 1, { 1 } }, { 3, { 3 } }, { 64, { 64 } }, { 256, { 256 } }, { 1024, { 1024 } },
        { 256, { 256, 1, 100, 37, 255, 64, 3 } },
        { 64, { 200, 64, 1000 } }, // blocks longer than prepared
    };
    const int onePartition = -1; // the length of one level-0 partition of the case
    for (int length : { 1, 100, onePartition, 17000 })
    {
        unsigned seed = 10;
        std::vector<double> wantL, wantR;
        std::vector<float> x, hL, hR;
        int lastLength = 0;
        for (const auto& bc : blockCases)
        {
            const int n = length == onePartition ? PartitionScheme::forBlockSize (bc.maxBlock).size[0] : length;
            if (n != lastLength)
            {
                hL = decayingNoise (n, seed++);
                hR = decayingNoise (n, seed++);
                if (n >= 100)
                    hR[50] = std::numeric_limits<float>::quiet_NaN();
                x = noise (n + 20000, seed++);
                x[777] = std::numeric_limits<float>::infinity();
                x[x.size() / 2] = std::numeric_limits<float>::quiet_NaN();
                wantL = plainConvolution (x, hL);
                wantR = plainConvolution (x, hR);
                lastLength = n;
            }
            for (bool inPlace : { false, true })
            {
                Prepared p (bc.maxBlock);
                p.give (buildPair (p.builder, hL, hR));
                Stereo y;
                run (p.conv, x, y, bc.blocks, 0, inPlace);
                const std::string what = "length " + std::to_string (n) + ", max block " + std::to_string (bc.maxBlock)
                                         + ", first block " + std::to_string (bc.blocks[0]) + (inPlace ? ", in place" : "");
                EXPECT_LT (errorDb (y.left, wantL, 0, x.size()), -100.0) << what;
                EXPECT_LT (errorDb (y.right, wantR, 0, x.size()), -100.0) << what;
            }
        }
        if (length != 17000)
            continue;

        // Schemes other than the defaults: uniform, and several long levels.
        for (const auto& scheme : { PartitionScheme::make (64, 2, 0), PartitionScheme::make (16, 4, 3),
                                    PartitionScheme::make (64, 2, 4) })
        {
            Prepared p (scheme);
            p.give (buildPair (p.builder, hL, hR));
            Stereo y;
            run (p.conv, x, y, { 64, 7, 16 });
            EXPECT_LT (errorDb (y.left, wantL, 0, x.size()), -100.0) << scheme.numLevels << " levels from " << scheme.size[0];
            EXPECT_LT (errorDb (y.right, wantR, 0, x.size()), -100.0) << scheme.numLevels << " levels from " << scheme.size[0];
        }
    }
}

// A unit impulse in gives the responses themselves out, from the first
// output sample on; before any kernel the output is silence.
TEST (PairConvolver, ImpulseGivesTheResponsesWithoutLatency)
{
    Prepared p (256);
    std::vector<float> x (20000, 0.0f);
    x[0] = 1.0f;
    Stereo silent;
    run (p.conv, std::vector<float> (1000, 1.0f), silent, { 256 });
    for (size_t i = 0; i < silent.left.size(); ++i)
        ASSERT_TRUE (silent.left[i] == 0.0f && silent.right[i] == 0.0f) << i;

    p.conv.reset();
    const auto hL = decayingNoise (17000, 1), hR = decayingNoise (17000, 2);
    p.give (buildPair (p.builder, hL, hR));
    Stereo y;
    run (p.conv, x, y, { 256 });
    EXPECT_NEAR (y.left[0], hL[0], 1e-5f);
    EXPECT_NEAR (y.right[0], hR[0], 1e-5f);
    for (size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_NEAR (y.left[i], i < hL.size() ? hL[i] : 0.0f, 1e-5f) << i;
        ASSERT_NEAR (y.right[i], i < hR.size() ? hR[i] : 0.0f, 1e-5f) << i;
    }
}

// The weighted sum of kernels of different lengths convolves like the
// weighted sum of their responses; a null term counts as silence.
TEST (PairConvolver, WeightedSumMatchesTheSumOfResponses)
{
    const int lengths[] = { 500, 17000, 3000 };
    const float weights[] = { 0.5f, -1.25f, 2.0f, 7.0f };
    for (int maxBlock : { 64, 256 })
    {
        Prepared p (maxBlock);
        std::vector<std::unique_ptr<PairKernel>> kernels;
        std::vector<float> sumL (17000, 0.0f), sumR (17000, 0.0f);
        for (int i = 0; i < 3; ++i)
        {
            const auto l = decayingNoise (lengths[i], (unsigned) (20 + 2 * i));
            const auto r = decayingNoise (lengths[i], (unsigned) (21 + 2 * i));
            for (int k = 0; k < lengths[i]; ++k)
            {
                sumL[(size_t) k] += weights[i] * l[(size_t) k];
                sumR[(size_t) k] += weights[i] * r[(size_t) k];
            }
            kernels.push_back (buildPair (p.builder, l, r));
        }
        const PairKernel* terms[] = { kernels[0].get(), kernels[1].get(), kernels[2].get(), nullptr };
        auto sum = p.builder.weightedSum (terms, weights, 4);
        EXPECT_EQ (sum->length, 17000);
        p.give (std::move (sum));

        const auto x = noise (40000, 30);
        Stereo y;
        run (p.conv, x, y, { maxBlock });
        EXPECT_LT (errorDb (y.left, plainConvolution (x, sumL), 0, x.size()), -100.0) << maxBlock;
        EXPECT_LT (errorDb (y.right, plainConvolution (x, sumR), 0, x.size()), -100.0) << maxBlock;
    }
}

// Kernels whose responses fit the first partitions fade exactly like
// IrConvolver: constant input, old pair [1] / [2], new pair [-1] / [0.5]:
// sample i of the fade is old (1 - (i+1)/L) + new (i+1)/L, L = floor(rate x s).
TEST (PairConvolver, ShortKernelsFadeLinearly)
{
    struct FadeCase { double rate; double seconds; int block; };
    for (const auto& tc : std::vector<FadeCase> { { 48000.0, 0.05, 256 }, { 44100.0, 0.0123, 64 }, { 48000.0, 0.01, 100 } })
    {
        PairKernelBuilder b;
        b.prepare (tc.block);
        PairConvolver c;
        c.setCrossfadeDuration (tc.seconds);
        c.prepare (tc.rate, tc.block);
        const int L = (int) std::floor (tc.rate * tc.seconds);
        ASSERT_EQ (c.getCrossfadeLength(), L);

        c.install (buildPair (b, { 1.0f }, { 2.0f }).release());
        Stereo warm;
        run (c, std::vector<float> ((size_t) tc.block * 3, 1.0f), warm, { tc.block });
        c.install (buildPair (b, { -1.0f }, { 0.5f }).release());
        Stereo y;
        run (c, std::vector<float> ((size_t) L + 1000, 1.0f), y, { tc.block });
        for (int i = 0; i < (int) y.left.size(); ++i)
        {
            const double g = i < L ? (i + 1) / (double) L : 1.0;
            ASSERT_NEAR (y.left[(size_t) i], 1.0 - 2.0 * g, 2e-5) << i;
            ASSERT_NEAR (y.right[(size_t) i], 2.0 - 1.5 * g, 2e-5) << i;
        }
        EXPECT_FALSE (c.isCrossfading());
    }
}

// Long kernels: each level fades with the ramp, so with a constant input and
// every partition's sum changing the same way the output moves monotonically,
// by at most the total change / L per sample, and ends at the new level within
// getLongestHandOver. With noise input the output is the new kernel's exact
// convolution from then on.
TEST (PairConvolver, LongKernelsFadeWithoutClicks)
{
    for (int block : { 64, 256, 1024 })
    {
        Prepared p (block, 0.02);
        std::vector<float> oldL (17000), oldR (17000);
        for (int i = 0; i < 17000; ++i)
            oldL[(size_t) i] = oldR[(size_t) i] = 0.001f * std::exp (-i / 4000.0f);
        for (auto& v : oldR)
            v *= 0.5f;
        std::vector<float> newL = oldL, newR = oldR;
        for (auto& v : newL)
            v *= -1.0f;
        for (auto& v : newR)
            v *= 3.0f;
        double sumOldL = 0.0, sumOldR = 0.0;
        for (int i = 0; i < 17000; ++i)
            sumOldL += oldL[(size_t) i], sumOldR += oldR[(size_t) i];

        p.give (buildPair (p.builder, oldL, oldR));
        Stereo warm;
        run (p.conv, std::vector<float> (20000, 1.0f), warm, { block });
        ASSERT_NEAR (warm.left.back(), sumOldL, 1e-4);

        p.give (buildPair (p.builder, newL, newR));
        const int handOver = p.conv.getLongestHandOver();
        const int L = p.conv.getCrossfadeLength();
        Stereo y;
        run (p.conv, std::vector<float> ((size_t) handOver + 3000, 1.0f), y, { block });
        const double maxStepL = 2.0 * std::abs (sumOldL) / L + 1e-5, maxStepR = 2.0 * std::abs (sumOldR) / L + 1e-5;
        float prevL = warm.left.back(), prevR = warm.right.back();
        for (size_t i = 0; i < y.left.size(); ++i)
        {
            ASSERT_LE (y.left[i], prevL + 1e-5f) << block << " " << i; // falling towards -sum
            ASSERT_GE (y.right[i], prevR - 1e-5f) << block << " " << i; // rising towards 3 x sum
            ASSERT_LE (std::abs (y.left[i] - prevL), maxStepL) << block << " " << i;
            ASSERT_LE (std::abs (y.right[i] - prevR), maxStepR) << block << " " << i;
            prevL = y.left[i], prevR = y.right[i];
        }
        EXPECT_NEAR (y.left[(size_t) handOver], -sumOldL, 1e-4) << block;
        EXPECT_NEAR (y.right[(size_t) handOver], 3.0 * sumOldR, 1e-4) << block;
        EXPECT_FALSE (p.conv.isCrossfading()) << block;

        // Exactness after the hand-over, with noise running through it.
        Prepared q (block, 0.02);
        const auto a = decayingNoise (17000, 40), bL = decayingNoise (9000, 41), bR = decayingNoise (9000, 43);
        q.give (buildPair (q.builder, a, a));
        const auto x = noise (45000, 42);
        Stereo z;
        const size_t switchAt = 20000 + 17;
        run (q.conv, std::vector<float> (x.begin(), x.begin() + (long) switchAt), z, { block });
        q.give (buildPair (q.builder, bL, bR));
        run (q.conv, x, z, { block }, switchAt);
        const size_t settled = switchAt + (size_t) q.conv.getLongestHandOver();
        EXPECT_LT (errorDb (z.left, plainConvolution (x, bL), settled, x.size()), -100.0) << block;
        EXPECT_LT (errorDb (z.right, plainConvolution (x, bR), settled, x.size()), -100.0) << block;
    }
}

// Hand-over rules: a newer candidate replaces one not yet installed (also
// while a crossfade runs); the first kernel after prepare or reset takes over
// at once; a new duration ends a crossfade; prepare keeps a kernel of the same
// scheme and drops one of another.
TEST (PairConvolver, HandOverRules)
{
    Prepared p (64, 100.0 / rate);
    const std::vector<float> one (1, 1.0f);
    auto constantOut = [&] (float l, float r, int n = 256) {
        Stereo y;
        run (p.conv, std::vector<float> ((size_t) n, 1.0f), y, { 64 });
        for (int i = 0; i < n; ++i)
        {
            ASSERT_NEAR (y.left[(size_t) i], l, 1e-5f) << i;
            ASSERT_NEAR (y.right[(size_t) i], r, 1e-5f) << i;
        }
    };

    // Two candidates before the first sample: the newer one, at once.
    p.give (buildPair (p.builder, { 3.0f }, { 3.0f }));
    p.give (buildPair (p.builder, { 1.0f }, { 2.0f }));
    constantOut (1.0f, 2.0f);

    // During a fade to (-1, -1), a third and a fourth candidate: only the
    // fourth fades in, after the running fade.
    p.give (buildPair (p.builder, { -1.0f }, { -1.0f }));
    Stereo y;
    run (p.conv, std::vector<float> (32, 1.0f), y, { 32 });
    ASSERT_TRUE (p.conv.isCrossfading());
    p.give (buildPair (p.builder, { 5.0f }, { 5.0f }));
    p.give (buildPair (p.builder, { 0.5f }, { 0.25f }));
    run (p.conv, std::vector<float> (512, 1.0f), y, { 32 });
    for (float v : y.left)
        ASSERT_LE (v, 1.0f + 1e-5f); // 5 never shows
    EXPECT_NEAR (y.left.back(), 0.5f, 1e-5f);
    EXPECT_NEAR (y.right.back(), 0.25f, 1e-5f);

    // After reset the next kernel takes over at once.
    p.conv.reset();
    p.give (buildPair (p.builder, { -2.0f }, { 4.0f }));
    constantOut (-2.0f, 4.0f, 64);

    // A new duration ends the fade at once.
    p.conv.setCrossfadeDuration (10.0);
    p.give (buildPair (p.builder, { 1.0f }, { 1.0f }));
    run (p.conv, std::vector<float> (64, 1.0f), y, { 64 });
    ASSERT_TRUE (p.conv.isCrossfading());
    p.conv.setCrossfadeDuration (0.01);
    constantOut (1.0f, 1.0f, 64);
    EXPECT_FALSE (p.conv.isCrossfading());

    // prepare keeps the kernel for the same block size, drops it for another.
    p.conv.prepare (44100.0, 64);
    constantOut (1.0f, 1.0f, 64);
    p.conv.prepare (44100.0, 256);
    constantOut (0.0f, 0.0f, 64);
}

// install, process and reset never allocate, while another thread builds
// kernels (longer and longer ones among them), makes room for them and
// collects what the audio thread retired.
TEST (PairConvolver, AudioThreadNeverAllocates)
{
    PairKernelBuilder builder;
    builder.prepare (256);
    PairConvolver conv;
    conv.setCrossfadeDuration (0.01);
    conv.prepare (rate, 256);

    std::atomic<PairKernel*> published { nullptr };
    std::atomic<bool> stop { false };
    std::thread worker ([&] {
        unsigned seed = 100;
        int length = 100;
        while (! stop.load())
        {
            const auto l = decayingNoise (length, seed++), r = decayingNoise (length, seed++);
            auto k = builder.build (l.data(), r.data(), length);
            conv.ensureCapacity (length);
            delete published.exchange (k.release());
            conv.collectRetired();
            length = length >= 17000 ? 100 : length + 3000;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    std::vector<float> in (256), outL (256), outR (256);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    long allocations = 0;
    int installs = 0;
    {
        testsupport::AllocationCounter counter;
        for (int i = 0; installs < 30 && i < 200000; ++i)
        {
            if (auto* k = published.exchange (nullptr))
            {
                conv.install (k);
                ++installs;
            }
            for (auto& s : in)
                s = dist (rng);
            const int n = 1 + (i * 37) % 256;
            conv.process (in.data(), outL.data(), outR.data(), n);
            if (i % 700 == 699)
                conv.reset();
            if (i % 16 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
        allocations = counter.count();
    }
    stop.store (true);
    worker.join();
    delete published.exchange (nullptr);

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (installs, 30);
    for (size_t i = 0; i < outL.size(); ++i)
        ASSERT_TRUE (std::isfinite (outL[i]) && std::isfinite (outR[i]));
}
