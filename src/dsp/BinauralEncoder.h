#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

#include "core/Point3Spherical.h"
#include "dsp/DelayLine.h"
#include "dsp/IrConvolver.h"
#include "dsp/ItdModel.h"
#include "dsp/PositionUpdateGate.h"
#include "sofa/SofaHandler.h"

/** The direct sound for both ears: a per-ear interaural delay of the mono
    source (model delays of the HRIR set, or custom delays from the ITD model
    and the head circumference), then per-ear HRIR convolution. With parallax,
    each ear's HRIR (and custom delay) is looked up in the direction in which
    that ear sees the source.

    Units: angles in radians (azimuth positive to the listener's right,
    elevation up), distances in metres, delays in samples at `sampleRate`.

    Threads:
    - constructor, prepareToPlay, loadSofaHrir, load callbacks: message thread
      (prepareToPlay may allocate).
    - setPosition: message thread, or the host's audio thread for automation.
      It does no file access and, once the IR storage is sized at a file load,
      no allocation. Two threads never run its body at once: a caller that finds
      another update running leaves its position for that one to pick up (the
      message thread waits for the lock instead).
    - process: audio thread only; never allocates or waits.
    - the bool flags and `irCrossfadeDuration` are written by the parameter
      dispatch and read by setPosition and process. */
class BinauralEncoder
{
public:
    BinauralEncoder();

    void prepareToPlay (double sampleRate, int blockSize);
    void loadSofaHrir (juce::File file);
    void setPosition (double azimuth, double elevation, double distance, bool force);

    /** setPosition with force at the newest requested position. For load
        callbacks and switches, which may run while another thread updates
        the position (`position` itself belongs to the updating thread). */
    void forceUpdateAtNewestPosition();

    /** Reads `source` (n samples) and writes the left and right ears into
        channels 0 and 1 of `direct`. */
    void process (const float* source, juce::AudioBuffer<float>& direct, int numSamples);

    /** Clears the convolution state and makes the next block take the newest
        delays without a crossfade. Audio thread. */
    void reset();

    /** Hands a new crossfade duration (seconds) to both convolvers. */
    void setCrossfadeDuration (double seconds);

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
    void clampDelays (float* delays) const noexcept;

    // Delay pairs, index 0 left ear, 1 right ear. `modelDelays`/`customDelays`
    // are written by setPosition, then `delaysApplied` is cleared with release
    // ordering; the audio thread reads the flag with acquire ordering and owns
    // the applied pairs.
    float appliedCustomDelays[2] = { 0.0f, 0.0f };
    float appliedModelDelays[2] = { 0.0f, 0.0f };
    std::atomic<float> modelDelays[2] { { 0.0f }, { 0.0f } };
    std::atomic<float> customDelays[2] { { 0.0f }, { 0.0f } };
    std::atomic<bool> delaysApplied { true };
    std::atomic<bool> delaysInitialised { true };

    juce::AudioBuffer<float> itdCrossfadeBuffer;
    DelayLine delayLine;

    // IR storage for the hand-over (sized on the message thread when a data set is taken over).
    juce::AudioBuffer<float> irStorage[2];
    int irCapacity = 1; // samples the storage holds without reallocating (written under the update lock)

    /** Grows the IR storage and the convolvers' reserve to `length` samples.
        Message thread (load callback). */
    void reserveIrStorage (int length);

    const float angleThreshold = 0.0017453292f;
    const float distanceThreshold = 0.01f;
    Point3Spherical<double> lastPosition { 0.0, 0.0, 1.0 };
    bool forceUpdate = true;

    PositionUpdateGate gate; // serialises setPosition across threads
};
