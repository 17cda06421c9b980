// Speed of the direct path's HRIR convolution: two 558-tap ears at 48 kHz.
// The "xRealTime" counter is the real-time factor (seconds of audio rendered
// per second of computing).

#include <benchmark/benchmark.h>

#include "dsp/IrConvolver.h"

#include <algorithm>
#include <random>
#include <vector>

using namespace orbisona;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int irLength = 558;

std::vector<float> randomIr (unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> ir (irLength);
    for (auto& s : ir)
        s = dist (rng);
    return ir;
}

struct Ears
{
    IrConvolver conv[2];

    Ears (int block, double fadeSeconds)
    {
        for (int e = 0; e < 2; ++e)
        {
            conv[e].setCrossfadeDuration (fadeSeconds);
            conv[e].reserve (irLength);
            const auto ir = randomIr ((unsigned) e + 1);
            conv[e].setIr (ir.data(), irLength);
            conv[e].prepare (sampleRate, block);
        }
    }

    void handOver (unsigned seed)
    {
        for (int e = 0; e < 2; ++e)
        {
            const auto ir = randomIr (seed + (unsigned) e);
            conv[e].setIr (ir.data(), irLength);
        }
        for (auto& c : conv)
            c.waitForPendingBuild (5000);
    }
};

void setRealTimeCounter (benchmark::State& state, int block)
{
    state.counters["xRealTime"] = benchmark::Counter ((double) block / sampleRate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

/** Both ears, one block per iteration; argument 1 = 1 keeps a crossfade running. */
void BM_TwoEarsHrir (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const bool fading = state.range (1) != 0;
    Ears ears (block, fading ? 10000.0 : 0.05);

    std::vector<float> left ((size_t) block), right ((size_t) block);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = dist (rng);

    if (fading)
    {
        // A block first: the first response after prepare takes over without
        // a fade, so the fade needs something played before it.
        ears.conv[0].process (left.data(), block);
        ears.conv[1].process (right.data(), block);
        ears.handOver (10);
        ears.conv[0].process (left.data(), block);
        ears.conv[1].process (right.data(), block);
    }

    const auto input = left;
    for (auto _ : state)
    {
        // Fresh input each block, so that nothing grows or decays into denormals.
        std::copy (input.begin(), input.end(), left.begin());
        std::copy (input.begin(), input.end(), right.begin());
        ears.conv[0].process (left.data(), block);
        ears.conv[1].process (right.data(), block);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    if (fading && ! ears.conv[0].isCrossfading())
        state.SkipWithError ("the crossfade ended during the run");
    setRealTimeCounter (state, block);
}
BENCHMARK (BM_TwoEarsHrir)->ArgsProduct ({ { 64, 256, 1024 }, { 0, 1 } })->ArgNames ({ "block", "fading" });

/** The caller's cost of one position update: setIr on both ears (a copy into
    the pending storage and a wake-up of the builder). */
void BM_SetIrBothEars (benchmark::State& state)
{
    Ears ears (256, 0.05);
    const auto a = randomIr (20), b = randomIr (21);
    std::vector<float> block (256, 0.0f);
    int i = 0;
    for (auto _ : state)
    {
        ears.conv[0].setIr (a.data(), irLength);
        ears.conv[1].setIr (b.data(), irLength);
        if ((++i & 63) == 0)
        {
            state.PauseTiming(); // let the audio side consume now and then
            ears.conv[0].process (block.data(), 256);
            ears.conv[1].process (block.data(), 256);
            state.ResumeTiming();
        }
    }
}
BENCHMARK (BM_SetIrBothEars);

/** Time from setIr on both ears until both new engines are built on the
    background thread (includes the thread's wake-up). */
void BM_UpdateBuiltInBackground (benchmark::State& state)
{
    Ears ears (256, 0.05);
    std::vector<float> block (256, 0.0f);
    unsigned seed = 30;
    for (auto _ : state)
    {
        ears.handOver (seed);
        seed += 2;
        state.PauseTiming();
        ears.conv[0].process (block.data(), 256);
        ears.conv[1].process (block.data(), 256);
        state.ResumeTiming();
    }
}
BENCHMARK (BM_UpdateBuiltInBackground)->UseRealTime();
/** One room-length response (0.5 s at 48 kHz, 24000 taps), 256-sample blocks:
    the per-channel cost the studio path's room convolvers will have. */
void BM_RoomLengthResponse (benchmark::State& state)
{
    IrConvolver c;
    std::vector<float> ir (24000);
    std::mt19937 rng (40);
    std::uniform_real_distribution<float> dist (-0.01f, 0.01f);
    for (auto& s : ir)
        s = dist (rng);
    c.setIr (ir.data(), (int) ir.size());
    c.prepare (sampleRate, 256);
    std::vector<float> block (256);
    for (auto& s : block)
        s = dist (rng);
    const auto input = block;
    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), block.begin());
        c.process (block.data(), 256);
        benchmark::DoNotOptimize (block.data());
    }
    setRealTimeCounter (state, 256);
}
BENCHMARK (BM_RoomLengthResponse);
} // namespace

BENCHMARK_MAIN();
