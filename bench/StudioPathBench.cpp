// Speed of the whole pipeline with the studio path: PluginProcessor::
// processBlock at 48 kHz with the default room and KEMAR set (direct path with
// parallax, ITD and ILD, studio room folded with the decoder, equalizer), at
// "Reverb Order" 2 and 3. Each block's CPU time on the audio thread is
// measured on its own: the median and the worst block are reported, with the source still, during response
// crossfades, and moving 1 degree every block. Also what the update worker
// spends on the studio path: a move (a weighted sum of stored pairs) and a
// fold of every measured direction of the room.
//
// Counters: medianUs, cycleWorstUs (the costliest position of the block
// cycle, by its median), worstOverMedian, p99Us and maxUs (single blocks,
// the machine's interruptions included), xRealTime (audio seconds per second
// of the median block).

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "BenchSupport.h"
#include "core/PluginProcessor.h"
#include "sofa/ResourceFiles.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

using namespace orbisona;
using namespace benchsupport;

namespace
{
constexpr double sampleRate = 48000.0;




/** A processor with the studio path on at "Reverb Order" `order`, every file
    loaded and the first pairs in place. Null when the data did not load. */
std::unique_ptr<PluginProcessor> makeStudioProcessor (int block, int order, float crossfadeSeconds)
{
    auto p = std::make_unique<PluginProcessor>();
    setOn (p->bypassReverbParam, false);
    p->reverbOrderParam->setValueNotifyingHost ((float) order / 3.0f);
    setPlain (p->irCrossfadeDurationParam, crossfadeSeconds);
    p->prepareToPlay (sampleRate, block);
    if (! p->waitForUpdates (30000) || ! p->roomReverb.roomSofa.hasData() || p->ambiDecoder.getFilters().length == 0)
        return nullptr;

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



/** Arguments: block size; "Reverb Order"; mode 0 still, 1 crossfading (a 1 s
    fade kept running by a new azimuth whenever one ends), 2 moving 1 degree
    every block. Changes are made and served outside the timed block. */
void BM_FullPipeline (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const int order = (int) state.range (1);
    const int mode = (int) state.range (2);
    auto p = makeStudioProcessor (block, order, mode == 1 ? 1.0f : 0.05f);
    if (p == nullptr)
    {
        state.SkipWithError ("the SOFA data did not load");
        return;
    }

    const auto input = noise (block, 1);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    auto* azimuth = static_cast<juce::AudioProcessorParameter*> (p->azimuthParam);
    float value = 0.5f;
    float fadeAzimuth = 30.0f;
    std::vector<double> times;
    times.reserve (1 << 16);

    for (auto _ : state)
    {
        if (mode == 1 && ! p->binauralEncoder.hrirConvolvers[0].isCrossfading())
        {
            fadeAzimuth = -fadeAzimuth;
            setPlain (p->azimuthParam, fadeAzimuth);
            p->waitForUpdates (5000);
        }
        if (mode == 2)
        {
            stepAzimuth (value, 1.0f);
            azimuth->setValue (value);
            p->waitForUpdates (5000);
        }
        buffer.copyFrom (0, 0, input, 0, 0, block);
        buffer.copyFrom (1, 0, input, 1, 0, block);
        const double t0 = threadCpuSeconds();
        p->processBlock (buffer, midi);
        const double seconds = threadCpuSeconds() - t0;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        state.SetIterationTime (seconds);
        times.push_back (seconds);
    }

    // The systematic worst block: the median cost at each position of a
    // 64-block cycle (the long partitions' work repeats within it), then the
    // largest of those. Single blocks beyond it are the machine's own
    // interruptions (interrupts, other processes' cache traffic), reported
    // as the 99th percentile and the maximum.
    constexpr size_t cycle = 64;
    double cycleWorst = 0.0;
    for (size_t position = 0; position < cycle; ++position)
    {
        std::vector<double> at;
        for (size_t i = position; i < times.size(); i += cycle)
            at.push_back (times[i]);
        std::nth_element (at.begin(), at.begin() + (long) at.size() / 2, at.end());
        cycleWorst = std::max (cycleWorst, at[at.size() / 2]);
    }
    std::sort (times.begin(), times.end());
    const double median = times[times.size() / 2];
    state.counters["medianUs"] = 1.0e6 * median;
    state.counters["cycleWorstUs"] = 1.0e6 * cycleWorst;
    state.counters["worstOverMedian"] = cycleWorst / median;
    state.counters["p99Us"] = 1.0e6 * times[times.size() * 99 / 100];
    state.counters["maxUs"] = 1.0e6 * times.back();
    state.counters["xRealTime"] = (double) block / sampleRate / median;
}
BENCHMARK (BM_FullPipeline)
    ->ArgsProduct ({ { 64, 256, 1024 }, { 2, 3 }, { 0, 1, 2 } })
    ->ArgNames ({ "block", "order", "mode" })
    ->UseManualTime()
    ->Iterations (4000)
    ->Unit (benchmark::kMicrosecond);

/** CPU of the whole process (every thread) per 256-sample block with the
    studio path on at order 2, the source still (0) or moving 1 degree every
    block (1), each change served by the worker before the next block. */
void BM_ProcessCpuPerBlockWithStudio (benchmark::State& state)
{
    const bool moving = state.range (0) != 0;
    auto p = makeStudioProcessor (256, 2, 0.05f);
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
    for (auto _ : state)
    {
        const double cpu0 = processCpuSeconds();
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
        state.SetIterationTime ((processCpuSeconds() - cpu0) / blocksPerIteration);
    }
}
BENCHMARK (BM_ProcessCpuPerBlockWithStudio)->Arg (0)->Arg (1)->ArgName ("moving")->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (20);

/** The update worker's studio share, on this thread: a move of 1.5 degrees
    (weights and a weighted sum of the stored pairs) with mode 0, a fold of
    every measured direction of the default room (what a room load, a
    decoder rebuild or an order change costs) with mode 1. Order 3. */
void BM_StudioWorker (benchmark::State& state)
{
    const bool refold = state.range (0) != 0;
    AmbiToBinDecoder decoder;
    AmbiRoomReverb reverb;
    decoder.loadSofaHrir (getHrirFileList()[0]);
    reverb.loadSofaRoom (getRoomFileList()[1]);
    decoder.prepareToPlay (sampleRate, 256);
    reverb.prepareToPlay (sampleRate, 256);
    for (int i = 0; i < 20000 && (decoder.updateLoads() | reverb.updateLoads()); ++i)
        juce::Thread::sleep (1);
    if (! reverb.roomSofa.hasData() || ! decoder.updateVirtualSpeakerFilters())
    {
        state.SkipWithError ("the SOFA data did not load");
        return;
    }
    reverb.setNumChannels (9);
    do
        reverb.update (decoder.getFilters());
    while (reverb.isFolding());
    double azimuth = 0.0;
    for (auto _ : state)
    {
        if (refold)
            reverb.setNumChannels (reverb.getNumChannels() == 9 ? 4 : 9);
        azimuth += 1.5 * juce::MathConstants<double>::pi / 180.0;
        if (azimuth > juce::MathConstants<double>::pi)
            azimuth -= juce::MathConstants<double>::twoPi;
        reverb.setPosition (azimuth, 0.0, 1.95, false);
        do
            reverb.update (decoder.getFilters());
        while (reverb.isFolding());
        StudioPathSet set;
        reverb.takeUpdates (set);
        benchmark::DoNotOptimize (set.pair.get());
    }
    state.counters["pairLength"] = reverb.getPairLength();
    state.counters["directions"] = reverb.roomSofa.getDataSet().getNumMeasurements();
}
BENCHMARK (BM_StudioWorker)->Arg (0)->Arg (1)->ArgName ("refold")->Unit (benchmark::kMicrosecond);
/** The studio equalizer alone on a stereo block (both channels, all bands). */
void BM_Equalizer3 (benchmark::State& state)
{
    const int block = (int) state.range (0);
    Equalizer3 eq;
    eq.prepareToPlay (sampleRate, block);
    const auto input = noise (block, 2);
    juce::AudioBuffer<float> buffer (2, block);
    for (auto _ : state)
    {
        buffer.copyFrom (0, 0, input, 0, 0, block);
        buffer.copyFrom (1, 0, input, 1, 0, block);
        eq.process (buffer.getWritePointer (0), buffer.getWritePointer (1), block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["xRealTime"] = benchmark::Counter ((double) block / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (BM_Equalizer3)->Arg (64)->Arg (256)->Arg (1024)->ArgName ("block")->Unit (benchmark::kMicrosecond);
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
