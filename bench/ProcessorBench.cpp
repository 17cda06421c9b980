// Speed of the processor's direct path: PluginProcessor::processBlock with the
// default KEMAR set at 48 kHz ("Bypass Reverb" on, everything else at its
// default: ITD, HRIR with parallax, near-field ILD, distance gain), and the
// cost of one position update as a host delivers it (setValue of "Azimuth" on
// the calling thread: dispatch, updateHRTF, SOFA lookups, IR hand-over).
//
// The "xRealTime" counter is the real-time factor (seconds of audio rendered
// per second of computing).
//
// The main thread is the JUCE message thread: SOFA loads complete through its
// timers, so the set-up pumps messages until every file is in.

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "core/PluginProcessor.h"
#include "support/MessagePump.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>


namespace
{
constexpr double sampleRate = 48000.0;

void setPlain (AudioParameterFloat2* p, float v)
{
    p->setValueNotifyingHost ((v - p->minimum) / (p->maximum - p->minimum));
}

void setOn (juce::AudioParameterBool* p, bool on) { p->setValueNotifyingHost (on ? 1.0f : 0.0f); }

/** Waits until both HRIR convolvers have built what was handed over. */
void waitForBuilds (PluginProcessor& p)
{
    for (auto& c : p.binauralEncoder.hrirConvolvers)
        c.waitForPendingBuild (5000);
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
    const bool loaded = [&] {
        testsupport::pumpMessages (20000, [&] {
            return enc.hrirSofa.getLoadedFile().isNotEmpty() && enc.itdModel.itdSofa.getLoadedFile().isNotEmpty()
                && p->ildEncoder.ildSofa.getLoadedFile().isNotEmpty() && p->ildEncoder.isBankInstalled();
        });
        return enc.hrirSofa.hasData() && enc.itdModel.itdSofa.hasData() && p->ildEncoder.isBankInstalled();
    }();
    if (! loaded)
        return nullptr;

    // Install the first responses and let any start-up crossfade run out.
    waitForBuilds (*p);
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

juce::AudioBuffer<float> noise (int n, int seed)
{
    juce::Random r (seed);
    juce::AudioBuffer<float> b (2, n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, 0.5f * (2.0f * r.nextFloat() - 1.0f));
    return b;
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

/** Cost of one position update as a host delivers it: setValue of "Azimuth"
    on the calling thread (dispatch, updateHRTF, lookups, hand-over to the
    convolvers), 1.5 degrees per step so that every stage does a full update.
    Arguments: parallax off (0) or on (1); "ITD Individualization" off (0) or
    on (1), which adds the ITD model lookups (one per ear with parallax). The
    background builds of the new responses are not counted (another thread). */
void BM_AzimuthUpdate (benchmark::State& state)
{
    const bool parallax = state.range (0) != 0;
    const bool customItd = state.range (1) != 0;
    auto p = makeLoadedProcessor (256, parallax, 0.05f);
    if (p == nullptr)
    {
        state.SkipWithError ("the SOFA data did not load");
        return;
    }
    if (customItd)
    {
        setOn (p->itdIndividualizationParam, true);
        p->prepareToPlay (sampleRate, 256); // bool switches reach the stages through the full parameter pass
    }

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    auto* azimuth = static_cast<juce::AudioProcessorParameter*> (p->azimuthParam);
    const float step = 1.5f / 360.0f;
    float value = 0.5f;
    long i = 0;
    for (auto _ : state)
    {
        value += step;
        if (value > 1.0f)
            value -= 1.0f;
        azimuth->setValue (value);
        if ((++i & 15) == 0)
        {
            // Let the audio side take a response now and then, as it would.
            state.PauseTiming();
            buffer.clear();
            p->processBlock (buffer, midi);
            state.ResumeTiming();
        }
    }
    state.counters["updatesPerSecond"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (BM_AzimuthUpdate)->ArgsProduct ({ { 0, 1 }, { 0, 1 } })->ArgNames ({ "parallax", "customItd" })->Unit (benchmark::kMicrosecond);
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
