#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

#include "shared/Point3Spherical.h"
#include "dsp/LockedBiquad.h"
#include "dsp/DirectPathSet.h"
#include "sofa/SofaHandler.h"
namespace orbisona
{

/** Near-field interaural level correction: two cascaded biquad sections per
    ear, applied to the HRIR-filtered direct sound. Coefficients come from the
    ILD model file of the current sample rate ("orbisona_ild_model_<rate>.sofa"),
    looked up by lateral angle (radians) and distance (metres); each measurement
    holds per ear 10 values: b0 b1 b2 a1 a2 of stage 0, then of stage 1 (a0 = 1).
    The first bank is installed directly; each later update crossfades from the
    old filters to the new ones over one block: the new sections start from
    the old ones' state and, at the end of the block, replace them state
    included, so the switch leaves no step in the output.

    Choices: `reset` clears the filter states but keeps valid coefficients
    active, so the stage keeps working after a host's stop/start; a completed
    load forces the next coefficient update, so a new sample rate's model takes
    effect at once. Data with fewer than 10 values per ear, non-finite or
    unstable coefficients is not installed (the stage keeps what it had).

    Threads: prepareToPlay with the audio thread stopped and the update worker
    paused; loadSofaIld, the load callback, setPosition, updateLoads and
    takeUpdates on the update worker; install, process and reset on the audio
    thread (no allocation, no waiting: the coefficients arrive in the
    published set and only the audio thread touches the sections). */
class IldEncoder
{
public:
    IldEncoder();

    void prepareToPlay (double sampleRate, int blockSize);
    void loadSofaIld (juce::File file);
    void setPosition (double azimuth, double elevation, double distance);

    /** Filters channels 0 (left) and 1 (right) of `direct` in place. Called only
        when "Bypass ILD" is off and a bank is installed. */
    void process (juce::AudioBuffer<float>& direct, int numSamples);
    void reset();

    /** Makes the next setPosition update the coefficients whatever the
        thresholds say. Worker. */
    void forceNextUpdate() noexcept { forceUpdate = true; }

    /** Completes the model's load (worker). True while it is in flight. */
    bool updateLoads() { return ildSofa.update(); }

    /** Moves the coefficients computed since the last call into `set`. Worker. */
    void takeUpdates (orbisona::DirectPathSet& set);

    /** Takes the coefficients of a set (audio thread, start of a block). */
    void install (const orbisona::DirectPathSet& set) noexcept;

    bool isBankInstalled() const noexcept { return bankInstalled.load(); }
    bool isLoading() const noexcept { return ildSofa.isLoading(); }

    /** The sample-rate variant of `base`: "<name>_<rate><ext>" in the same folder. */
    static juce::File fileForSampleRate (const juce::File& base, double sampleRate);

    static constexpr int coefficientsPerStage = 5;
    static constexpr int numStages = 2;
    double sampleRate = 0.0;
    Point3Spherical<double> position { 0.0, 0.0, 1.0 };
    juce::File ildFile;
    SofaHandler ildSofa;

private:
    void updateCoefficients (const Point3Spherical<double>& target);
    static bool isStable (const float* c) noexcept;

    float leftCoefficients[5] {}, rightCoefficients[5] {};
    bool builtBank = false;                          // worker: coefficients not yet taken into a set
    std::array<std::array<float, 5>, 4> builtCoefficients {};
    LockedBiquad currentBank[4]; // stage 0 left, stage 0 right, stage 1 left, stage 1 right
    std::atomic<bool> bankInstalled { false };
    LockedBiquad newBank[4];
    std::atomic<bool> newBankReady { false };
    std::atomic<bool> crossfadeDone { true };
    juce::AudioBuffer<float> ildCrossfadeBuffer;
    int blockSize = 0;

    const float angleThreshold = 0.017453292f;
    const float distanceThreshold = 0.01f;
    Point3Spherical<double> lastPosition { 0.0, 0.0, 1.0 };
    bool forceUpdate = true;
};
} // namespace orbisona
