#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <functional>
#include <vector>

#include "shared/Point3Spherical.h"
#include "dsp/DelayLine.h"
#include "dsp/IrConvolver.h"
#include "dsp/ItdModel.h"
#include "dsp/DirectPathSet.h"
#include "sofa/SofaHandler.h"
namespace orbisona
{

/** The direct sound for both ears: a per-ear interaural delay of the mono
    source (model delays of the HRIR set, or custom delays from the ITD model
    and the head circumference), then per-ear HRIR convolution. With parallax,
    each ear's HRIR (and custom delay) is looked up in the direction in which
    that ear sees the source.

    Units: angles in radians (azimuth positive to the listener's right,
    elevation up), distances in metres, delays in samples at `sampleRate`.
    Latency: none.

    Threads:
    - prepareToPlay: the thread that prepares the processor, with the audio
      thread stopped and the update worker paused. Allocates.
    - loadSofaHrir, setPosition, forceUpdateAtNewestPosition, updateLoads,
      takeUpdates, collectRetired: the update worker (one thread at a time).
      They look up, copy and transform responses and allocate kernels.
    - install, process, reset: audio thread only; never allocate or wait.
    - the bool flags, `irCrossfadeDuration` and requestForcedUpdate: any thread. */
class BinauralEncoder
{
public:
    BinauralEncoder();

    void prepareToPlay (double sampleRate, int blockSize);
    void loadSofaHrir (juce::File file);
    void setPosition (double azimuth, double elevation, double distance, bool force);

    /** setPosition with force at the last requested position. Worker. */
    void forceUpdateAtNewestPosition();

    /** Makes the next setPosition a forced one. Any thread. */
    void requestForcedUpdate() noexcept { forcePending.store (true); }

    /** Builds the kernels held back while a crossfade ran, once it is over.
        Worker. */
    void rebuildDeferredKernels();

    /** Called by the audio thread (wait-free) when kernels held back during a
        crossfade can be built now. Set once, before processing starts. */
    void setWakeUp (std::function<void()> wake) { wakeUpdateWorker = std::move (wake); }

    /** Completes the stores' loads (worker). True while a load is in flight. */
    bool updateLoads();

    /** Moves the kernels and delays built since the last call into `set`. Worker. */
    void takeUpdates (orbisona::DirectPathSet& set);

    /** Frees what the audio thread retired. Worker. */
    void collectRetired();

    /** Takes the kernels and delays of a set (audio thread, start of a block). */
    void install (orbisona::DirectPathSet& set) noexcept;

    /** Reads `source` (n samples) and writes the left and right ears into
        channels 0 and 1 of `direct`. Audio thread. */
    void process (const float* source, juce::AudioBuffer<float>& direct, int numSamples);

    /** Clears the convolution state and makes the next block take the newest
        delays without a crossfade. Audio thread. */
    void reset();

    /** Hands a new crossfade duration (seconds) to both convolvers. Any thread. */
    void setCrossfadeDuration (double seconds);

    /** Full path of the HRIR file whose load completed last. Any thread. */
    juce::String getLoadedHrirFile() const { return hrirSofa.getLoadedFile(); }

    /** True while one of the stores loads. Any thread. */
    bool isLoading() const noexcept { return hrirSofa.isLoading() || itdModel.itdSofa.isLoading(); }

    std::atomic<double> irCrossfadeDuration { 0.05 };
    std::atomic<bool> bypassItd { false };
    std::atomic<bool> itdIndividualization { false };
    std::atomic<bool> bypassHrir { false };
    std::atomic<bool> parallaxEnabled { true };
    double sampleRate = 0.0;
    int blockSize = 0;
    Point3Spherical<double> position { 0.0, 0.0, 1.0 };
    Point3Spherical<double> leftEarPosition { 0.0, 0.0, 1.95 };
    Point3Spherical<double> rightEarPosition { 0.0, 0.0, 1.95 };
    ItdModel itdModel;
    juce::File hrirFile;
    SofaHandler hrirSofa;
    IrConvolver hrirConvolvers[2];

    /** Ear lookup points for a source (radians, radians, metres): the points at
        distance R from each ear in the direction in which that ear sees the
        source, with ears at -r (left) and +r (right) on the interaural axis. */
    static void computeEarPositions (const Point3Spherical<double>& source, double R, double r,
                                     Point3Spherical<double>& left, Point3Spherical<double>& right);

    /** Delays currently in use by the audio thread (samples). For tests. */
    float appliedDelay (int ear) const noexcept;

private:
    void updateFilters (const Point3Spherical<double>& target, bool force);
    void buildKernels (const SofaIr& head, bool parallax);
    bool isCrossfading() const noexcept;
    double lookupRadius() const noexcept;
    double headRadius() const noexcept;
    void clampDelays (float* delays) const noexcept;

    // Worker side: what the last updates produced, not yet taken into a set.
    std::unique_ptr<orbisona::PartitionedKernel> builtKernels[2];
    bool builtDelays = false;
    float builtModelDelays[2] = { 0.0f, 0.0f };
    float builtCustomDelays[2] = { 0.0f, 0.0f };
    orbisona::KernelBuilder kernelBuilder;
    std::vector<float> irScratch[2];
    std::atomic<bool> forcePending { false };
    bool kernelsStale = false;                    // worker: kernels held back during a crossfade
    std::atomic<bool> kernelsDeferred { false };  // set by the worker, cleared by the audio thread
    std::function<void()> wakeUpdateWorker;

    // Audio side: delay pairs, index 0 left ear, 1 right ear.
    float appliedCustomDelays[2] = { 0.0f, 0.0f };
    float appliedModelDelays[2] = { 0.0f, 0.0f };
    float newModelDelays[2] = { 0.0f, 0.0f };
    float newCustomDelays[2] = { 0.0f, 0.0f };
    bool delaysApplied = true;
    std::atomic<bool> delaysInitialised { true };

    juce::AudioBuffer<float> itdCrossfadeBuffer;
    DelayLine delayLine;

    const float angleThreshold = 0.0017453292f;
    const float distanceThreshold = 0.01f;
    Point3Spherical<double> lastPosition { 0.0, 0.0, 1.0 };
    Point3Spherical<double> requestedPosition { 0.0, 0.0, 1.0 };
    bool forceUpdate = true;
};
} // namespace orbisona
