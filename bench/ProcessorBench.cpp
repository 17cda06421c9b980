// Speed of the processor's direct path: PluginProcessor::processBlock with the
// default KEMAR set at 48 kHz ("Bypass Reverb" on, everything else at its
// default: ITD, HRIR with parallax, near-field ILD, distance gain); what one
// position change costs the thread that makes it (setValue of "Azimuth":
// the dispatch records it and wakes the update worker) and how long the
// worker takes to publish it; and the whole process's CPU per block (every
// thread, the worker included) with the source moving every block against a
// still source.
//
// The "xRealTime" counter is the real-time factor (seconds of audio rendered
// per second of computing).

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "BenchSupport.h"
#include "core/PluginProcessor.h"
#include "sofa/ResourceFiles.h"
#include "support/MessagePump.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace orbisona;
using namespace benchsupport;


namespace
{
constexpr double sampleRate = 48000.0;


/** Waits until the update worker has published everything asked so far. */
void waitForBuilds (PluginProcessor& p)
{
    p.waitForUpdates (5000);
}



/** A processor prepared at 48 kHz for `block`-sample blocks with its HRIR,
    ITD and ILD data loaded and the first responses installed. */
std::unique_ptr<PluginProcessor> makeLoadedProcessor (int block, bool parallax, float crossfadeSeconds)
{
    auto p = std::make_unique<PluginProcessor>();
    setOn (p->bypassReverbParam, true);
    setOn (p->bypassParallaxParam, ! parallax);
    setPlain (p->irCrossfadeDurationParam, crossfadeSeconds);
    p->prepareToPlay (sampleRate, block);

    auto& enc = p->binauralEncoder;
    if (! p->waitForUpdates (20000) || ! enc.hrirSofa.hasData() || ! enc.itdModel.itdSofa.hasData())
        return nullptr;

    // Install the first responses and let any start-up crossfade run out.
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const int blocksForFade = (int) (crossfadeSeconds * sampleRate) / block + 2;
    for (int i = 0; i < blocksForFade; ++i)
    {
        buffer.clear();
        p->processBlock (buffer, midi);
    }
    return p;
}


/** processBlock, one block per iteration. Argument 1 = 1 keeps an HRIR
    crossfade (1 s, the longest the parameter allows) in progress: whenever
    one has ended, a new azimuth is set outside the timed region, so every
    timed block but one per fade renders both responses (and the blocks right
    after each change also carry the one-block ITD and ILD crossfades). */
void BM_ProcessBlockDirectPath (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const bool fading = state.range (1) != 0;
    auto p = makeLoadedProcessor (block, true, fading ? 1.0f : 0.05f);
    if (p == nullptr)
    {
        state.SkipWithError ("the SOFA data did not load");
        return;
    }

    const auto input = noise (block, 1);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    auto& left = p->binauralEncoder.hrirConvolvers[0];
    float azimuth = 30.0f;
    long fadingBlocks = 0, blocks = 0;

    for (auto _ : state)
    {
        if (fading && ! left.isCrossfading() && ! left.isIrPending())
        {
            state.PauseTiming();
            azimuth = azimuth > 0.0f ? -30.0f : 30.0f;
            setPlain (p->azimuthParam, azimuth);
            waitForBuilds (*p);
            state.ResumeTiming();
        }
        // Fresh input each block, so that nothing decays into denormals.
        buffer.copyFrom (0, 0, input, 0, 0, block);
        buffer.copyFrom (1, 0, input, 1, 0, block);
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        fadingBlocks += left.isCrossfading() ? 1 : 0;
        ++blocks;
    }

    if (fading && fadingBlocks * 10 < blocks * 9)
        state.SkipWithError ("fewer than 90% of the blocks were crossfading");
    state.counters["xRealTime"] = benchmark::Counter ((double) block / sampleRate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
    state.counters["fadingShare"] = blocks > 0 ? (double) fadingBlocks / (double) blocks : 0.0;
}
BENCHMARK (BM_ProcessBlockDirectPath)
    ->ArgsProduct ({ { 64, 256, 1024 }, { 0, 1 } })
    ->ArgNames ({ "block", "fading" })
    ->Unit (benchmark::kMicrosecond);

/** A loaded processor at 48 kHz / 256 for the position benchmarks: argument 0
    switches parallax, argument 1 "ITD Individualization". Null (and the
    benchmark skipped) when the data did not load. */
std::unique_ptr<PluginProcessor> makeProcessorForMoves (benchmark::State& state)
{
    auto p = makeLoadedProcessor (256, state.range (0) != 0, 0.05f);
    if (p == nullptr)
    {
        state.SkipWithError ("the SOFA data did not load");
        return nullptr;
    }
    setOn (p->itdIndividualizationParam, state.range (1) != 0);
    waitForBuilds (*p);
    return p;
}


/** What one position change costs the thread that makes it: setValue of
    "Azimuth" (1.5 degrees per step) records the value and wakes the update
    worker; the lookups and kernels are the worker's (not counted here).
    Arguments: parallax off (0) or on (1); "ITD Individualization" off (0) or
    on (1). */
void BM_PositionChangeCallerCost (benchmark::State& state)
{
    auto p = makeProcessorForMoves (state);
    if (p == nullptr)
        return;

    auto* azimuth = static_cast<juce::AudioProcessorParameter*> (p->azimuthParam);
    float value = 0.5f;
    for (auto _ : state)
    {
        stepAzimuth (value, 1.5f);
        azimuth->setValue (value);
    }
    state.counters["updatesPerSecond"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (BM_PositionChangeCallerCost)->ArgsProduct ({ { 0, 1 }, { 0, 1 } })->ArgNames ({ "parallax", "customItd" })->Unit (benchmark::kMicrosecond);

/** Time from a position change (1.5 degrees) to the worker's publication of
    the new set (lookups, delays, ILD, both kernels), wall clock. */
void BM_PositionChangeToPublication (benchmark::State& state)
{
    auto p = makeProcessorForMoves (state);
    if (p == nullptr)
        return;

    auto& worker = p->getUpdateWorker();
    auto* azimuth = static_cast<juce::AudioProcessorParameter*> (p->azimuthParam);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    float value = 0.5f;
    for (auto _ : state)
    {
        stepAzimuth (value, 1.5f);
        const auto t0 = std::chrono::steady_clock::now();
        azimuth->setValue (value);
        const auto wanted = worker.requestedGeneration();
        while (worker.servedGeneration() < wanted)
            std::this_thread::yield();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime (std::chrono::duration<double> (t1 - t0).count());

        buffer.clear(); // the audio side takes the set, as it would
        p->processBlock (buffer, midi);
    }
}
BENCHMARK (BM_PositionChangeToPublication)->ArgsProduct ({ { 0, 1 }, { 0, 1 } })->ArgNames ({ "parallax", "customItd" })
    ->UseManualTime()->Unit (benchmark::kMicrosecond);

/** CPU of the whole process (every thread: the audio thread here, the update
    worker, the loaders) per 256-sample block at 48 kHz, with the source
    still (moving = 0) or moving 1 degree every block (moving = 1). After each
    block the bench waits (blocked, no CPU) until the worker has served the
    change, as it has time to at a live host's pace (5.3 ms per block), so
    every change costs a full worker pass. */
void BM_ProcessCpuPerBlock (benchmark::State& state)
{
    const bool moving = state.range (0) != 0;
    auto p = makeLoadedProcessor (256, true, 0.05f);
    if (p == nullptr)
    {
        state.SkipWithError ("the SOFA data did not load");
        return;
    }

    const auto input = noise (256, 1);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    auto* azimuth = static_cast<juce::AudioProcessorParameter*> (p->azimuthParam);
    float value = 0.5f;
    constexpr int blocksPerIteration = 50;
    double ownCpu = 0.0;
    for (auto _ : state)
    {
        const double cpu0 = processCpuSeconds();
        const double own0 = threadCpuSeconds();
        for (int b = 0; b < blocksPerIteration; ++b)
        {
            if (moving)
            {
                stepAzimuth (value, 1.0f);
                azimuth->setValue (value);
            }
            buffer.copyFrom (0, 0, input, 0, 0, 256);
            buffer.copyFrom (1, 0, input, 1, 0, 256);
            p->processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            p->waitForUpdates (1000);
        }
        ownCpu += threadCpuSeconds() - own0;
        state.SetIterationTime ((processCpuSeconds() - cpu0) / blocksPerIteration);
    }
    // The share of the thread that processes (and sets the parameter), per block.
    state.counters["audioThreadUs"] = 1.0e6 * ownCpu / (double) (state.iterations() * blocksPerIteration);
}
BENCHMARK (BM_ProcessCpuPerBlock)->Arg (0)->Arg (1)->ArgName ("moving")->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (20);
/** The update worker's share of one move, measured on its own: the binaural
    encoder's and the ILD stage's updates for a source moving 1 degree (SOFA
    lookups, delays, two kernels with parallax, ILD coefficients) and the
    hand-over into a set, on this thread. */
void BM_WorkerUpdatePerMove (benchmark::State& state)
{
    BinauralEncoder enc;
    IldEncoder ild;
    enc.loadSofaHrir (getHrirFileList()[0]);
    enc.prepareToPlay (sampleRate, 256);
    ild.prepareToPlay (sampleRate, 256);
    for (int i = 0; i < 20000 && (enc.updateLoads() | ild.updateLoads()); ++i)
        juce::Thread::sleep (1);
    if (! enc.hrirSofa.hasData())
    {
        state.SkipWithError ("the SOFA data did not load");
        return;
    }

    double azimuth = 0.0;
    for (auto _ : state)
    {
        azimuth += juce::MathConstants<double>::pi / 180.0;
        if (azimuth > juce::MathConstants<double>::pi)
            azimuth -= juce::MathConstants<double>::twoPi;
        enc.setPosition (azimuth, 0.0, 1.0, false);
        ild.setPosition (azimuth, 0.0, 1.0);
        auto set = std::make_unique<orbisona::DirectPathSet>();
        enc.takeUpdates (*set);
        ild.takeUpdates (*set);
        benchmark::DoNotOptimize (set.get());
    }
}
BENCHMARK (BM_WorkerUpdatePerMove)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
