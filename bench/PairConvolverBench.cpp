// Speed of the studio path's convolution engine: one mono input through a
// ~17,000-tap stereo pair (exponentially decaying noise, 0.35 s at 48 kHz)
// into two ears, per block of 64, 256 and 1024 samples.
//
// Each iteration is one block; the thread CPU time of every block is kept and
// reported as counters (microseconds):
//   medianUs    median block
//   worstUs     worst block of the run (includes the machine's own noise)
//   cycleWorstUs  worst over the positions of a block in the scheme's cycle
//               of the per-position median: the structural worst block,
//               without the noise of other processes
//   worstOverMedian  cycleWorstUs / medianUs
// "fading" keeps a crossfade running (both kernels computed all along).
// BM_PairVsTwoIrConvolvers runs the engine and two IrConvolvers of the same
// length on the same blocks and reports the ratio of their medians.

#include <benchmark/benchmark.h>

#include "dsp/IrConvolver.h"
#include "dsp/PairConvolver.h"
#include "dsp/PairKernel.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <random>
#include <vector>

using namespace orbisona;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int irLength = 16800; // 0.35 s

std::vector<float> decayingNoise (unsigned seed, int length = irLength)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> ir ((size_t) length);
    for (int i = 0; i < length; ++i)
        ir[(size_t) i] = dist (rng) * (float) std::pow (10.0, -3.0 * i / (double) length);
    return ir;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
    return v[v.size() / 2];
}

/** Per-block CPU times; `cycle` blocks make one period of the scheme. */
struct BlockTimes
{
    std::vector<double> us;

    /** Sized and touched before timing: page faults count as CPU time. */
    explicit BlockTimes (const benchmark::State& state) { us.assign ((size_t) state.max_iterations, 0.0); us.clear(); }

    void report (benchmark::State& state, int cycle, const std::string& prefix = "") const
    {
        if (us.empty())
            return;
        std::vector<std::vector<double>> perPosition ((size_t) std::max (1, cycle));
        for (size_t i = 0; i < us.size(); ++i)
            perPosition[i % perPosition.size()].push_back (us[i]);
        double cycleWorst = 0.0;
        for (auto& p : perPosition)
            cycleWorst = std::max (cycleWorst, median (p));
        const double med = median (us);
        state.counters[prefix + "medianUs"] = med;
        state.counters[prefix + "worstUs"] = *std::max_element (us.begin(), us.end());
        state.counters[prefix + "cycleWorstUs"] = cycleWorst;
        state.counters[prefix + "worstOverMedian"] = cycleWorst / med;
    }
};

PartitionScheme schemeFor (int block, int which)
{
    switch (which)
    {
        case 1: return PartitionScheme::make (block, 2, 0); // uniform
        case 2: return PartitionScheme::make (block, 8, 1);
        case 3: return PartitionScheme::make (block, 4, 2);
        case 4: return PartitionScheme::make (block, 4, 3);
        default: return PartitionScheme::forBlockSize (block);
    }
}

/** The engine with the default scheme, its builder and one block of input. */
struct Engine
{
    PairKernelBuilder builder;
    PairConvolver conv;
    std::vector<float> in, left, right;
    int cycle = 1;

    Engine (int block, double fadeSeconds)
    {
        builder.prepare (block);
        conv.setCrossfadeDuration (fadeSeconds);
        conv.prepare (sampleRate, block);
        const auto& scheme = conv.getScheme();
        cycle = std::max (1, scheme.size[(size_t) (scheme.numLevels - 1)] / scheme.size[0]);
        install (1);
        in.resize ((size_t) block);
        left.resize ((size_t) block);
        right.resize ((size_t) block);
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        for (auto& s : in)
            s = dist (rng);
    }

    void install (unsigned seed)
    {
        const auto l = decayingNoise (seed), r = decayingNoise (seed + 1);
        auto k = builder.build (l.data(), r.data(), irLength);
        conv.ensureCapacity (irLength);
        conv.install (k.release());
    }

    void block()
    {
        conv.process (in.data(), left.data(), right.data(), (int) in.size());
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
};

void setRealTime (benchmark::State& state, int block)
{
    state.counters["xRealTime"] = benchmark::Counter ((double) block / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

/** The engine alone; argument 1 = 1 keeps a crossfade running. */
void BM_PairConvolver (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const bool fading = state.range (1) != 0;
    Engine e (block, fading ? 10000.0 : 0.05);
    for (int i = 0; i < 4 * e.cycle; ++i)
        e.block();
    if (fading)
    {
        e.install (10);
        e.block();
    }

    BlockTimes t (state);
    for (auto _ : state)
    {
        const double start = threadCpuSeconds();
        e.block();
        t.us.push_back (1e6 * (threadCpuSeconds() - start));
    }
    if (fading && ! e.conv.isCrossfading())
        state.SkipWithError ("the crossfade ended during the run");
    t.report (state, e.cycle);
    setRealTime (state, block);
}
BENCHMARK (BM_PairConvolver)->ArgsProduct ({ { 64, 256, 1024 }, { 0, 1 } })->ArgNames ({ "block", "fading" })->MinTime (1.0);

/** The same pair through schemes other than the default (argument 1:
    1 uniform, 2 ratio 8 with one long level, 3 ratio 4 with two, 4 ratio 4
    with three; 0 the default), to choose the default by measurement. */
void BM_Scheme (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const auto scheme = schemeFor (block, (int) state.range (1));
    PairKernelBuilder builder;
    builder.prepare (scheme);
    const auto l = decayingNoise (1), r = decayingNoise (2);
    auto kernel = builder.build (l.data(), r.data(), irLength);

    PairConvolver conv;
    conv.prepare (sampleRate, scheme);
    conv.ensureCapacity (irLength);
    conv.install (kernel.release());

    std::vector<float> in ((size_t) block), left ((size_t) block), right ((size_t) block);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (auto& s : in)
        s = dist (rng);
    const int cycle = std::max (1, scheme.size[(size_t) (scheme.numLevels - 1)] / scheme.size[0]);

    BlockTimes t (state);
    for (auto _ : state)
    {
        const double start = threadCpuSeconds();
        conv.process (in.data(), left.data(), right.data(), block);
        t.us.push_back (1e6 * (threadCpuSeconds() - start));
        benchmark::DoNotOptimize (left.data());
    }
    t.report (state, cycle);
    std::string label;
    for (int lv = 0; lv < scheme.numLevels; ++lv)
        label += (lv ? " " : "") + std::to_string (scheme.size[(size_t) lv]) + "x"
                 + (lv + 1 < scheme.numLevels ? std::to_string (scheme.partitionsFor (lv, 1 << 30)) : std::to_string (scheme.partitionsFor (lv, irLength)));
    state.SetLabel (label);
    setRealTime (state, block);
}
BENCHMARK (BM_Scheme)->ArgsProduct ({ { 64, 256, 1024 }, { 0, 1, 2, 3, 4 } })->ArgNames ({ "block", "scheme" })->MinTime (1.0);

/** The engine and two IrConvolvers of the same length, block by block. */
void BM_PairVsTwoIrConvolvers (benchmark::State& state)
{
    const int block = (int) state.range (0);
    Engine e (block, 0.05);
    IrConvolver ears[2];
    for (int ear = 0; ear < 2; ++ear)
    {
        const auto ir = decayingNoise ((unsigned) (1 + ear));
        ears[ear].setIr (ir.data(), irLength);
        ears[ear].prepare (sampleRate, block);
    }
    std::vector<float> a ((size_t) block), b ((size_t) block);

    BlockTimes pair (state), two (state);
    for (auto _ : state)
    {
        double start = threadCpuSeconds();
        e.block();
        pair.us.push_back (1e6 * (threadCpuSeconds() - start));

        std::copy (e.in.begin(), e.in.end(), a.begin());
        std::copy (e.in.begin(), e.in.end(), b.begin());
        start = threadCpuSeconds();
        ears[0].process (a.data(), block);
        ears[1].process (b.data(), block);
        two.us.push_back (1e6 * (threadCpuSeconds() - start));
        benchmark::DoNotOptimize (a.data());
        benchmark::DoNotOptimize (b.data());
    }
    pair.report (state, e.cycle, "pair_");
    two.report (state, 1, "twoIr_");
    state.counters["twoIrOverPair"] = median (two.us) / median (pair.us);
}
BENCHMARK (BM_PairVsTwoIrConvolvers)->Arg (64)->Arg (256)->Arg (1024)->ArgName ("block")->MinTime (1.0);

/** The worker's cost of a source move: a weighted sum of 4 stored pairs. */
void BM_WeightedSum4 (benchmark::State& state)
{
    PairKernelBuilder builder;
    builder.prepare ((int) state.range (0));
    std::vector<std::unique_ptr<PairKernel>> kernels;
    for (unsigned i = 0; i < 4; ++i)
    {
        const auto l = decayingNoise (10 + 2 * i), r = decayingNoise (11 + 2 * i);
        kernels.push_back (builder.build (l.data(), r.data(), irLength));
    }
    const PairKernel* terms[] = { kernels[0].get(), kernels[1].get(), kernels[2].get(), kernels[3].get() };
    const float weights[] = { 0.4f, 0.3f, 0.2f, 0.1f };
    for (auto _ : state)
    {
        auto k = builder.weightedSum (terms, weights, 4);
        benchmark::DoNotOptimize (k.get());
    }
}
BENCHMARK (BM_WeightedSum4)->Arg (64)->Arg (256)->Arg (1024)->ArgName ("block")->Unit (benchmark::kMicrosecond);

/** Building one pair from its samples (transforms), for comparison. */
void BM_BuildPair (benchmark::State& state)
{
    PairKernelBuilder builder;
    builder.prepare ((int) state.range (0));
    const auto l = decayingNoise (1), r = decayingNoise (2);
    for (auto _ : state)
    {
        auto k = builder.build (l.data(), r.data(), irLength);
        benchmark::DoNotOptimize (k.get());
    }
}
BENCHMARK (BM_BuildPair)->Arg (256)->ArgName ("block")->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
