#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/AmbiToBinDecoder.h"
#include "dsp/PairConvolver.h"
#include "dsp/PairKernel.h"
#include "dsp/RoomFold.h"
#include "dsp/StudioPathSet.h"
#include "shared/Point3Spherical.h"
#include "sofa/SofaHandler.h"
namespace orbisona
{

/** The studio room: the mono studio input convolved with the ambisonic room
    response of the source direction and decoded to both ears through the
    decoder's filters, rendered as one filter pair.

    A room file holds, per measured direction, the response of every ACN
    channel as 9 consecutive segments of L/9 samples in its first receiver
    (samples beyond 9 x (L/9) are ignored). "Reverb Order" uses the first 1,
    3, 4 or 9 channels. For each measured direction the chain "room segment
    j, then decoder filter of channel j for each ear, summed over j" is
    folded into one pair (RoomFold) when the room, the decoder filters or the
    channel count change. Folding takes a few milliseconds per direction (more
    at high rates), so it is done a few directions per worker pass, a few
    milliseconds at a time, asking the worker for another pass until all are
    folded: the direct path's updates are served in between, and the worker
    stops promptly. The previous pair plays until the new set is complete. A lookup at the source position is a weighted sum
    of measured responses (the store's interpolation weights), so the pair of
    a position is the same weighted sum of the folded pairs: a move costs a
    sum of stored spectra, not a fold.

    Lookups follow the source with thresholds of 1 degree and 1 cm unless
    forced (room loaded, channel count changed, interpolation switched).
    A new pair replaces the old one through the convolver's crossfade over
    "Ir Crossfade Duration"; while a crossfade runs no new pair is built (the
    audio thread wakes the worker when it ends, and the newest position's
    pair is built then). Before a room and decoder filters at the prepared
    rate are available, and after a room fails to load, the studio signal is
    silent.

    Units: angles in radians (azimuth positive to the listener's right),
    metres, samples, Hz, seconds. Latency: none.

    Threads:
    - prepareToPlay: the preparing thread, audio stopped and the update
      worker paused. Allocates.
    - loadSofaRoom, updateLoads, setPosition, update, takeUpdates,
      collectRetired: the update worker. They allocate.
    - setNumChannels, requestForcedUpdate, setCrossfadeDuration: any thread.
    - install, process, reset: the audio thread; no allocation, no waiting,
      no I/O. */
class AmbiRoomReverb
{
public:
    AmbiRoomReverb();

    /** Nothing when the rate and block size are those of the previous call.
        Otherwise asks the store for the room at the new rate (a rate change
        reloads it), prepares the convolver and forgets what was folded. */
    void prepareToPlay (double sampleRate, int blockSize);

    /** Chooses the room file; loads it when prepared. Worker. */
    void loadSofaRoom (juce::File file);

    /** Completes the room store's load. True while it is in flight. Worker. */
    bool updateLoads();

    bool isLoading() const noexcept { return roomSofa.isLoading(); }

    /** Records the source position (radians, radians, metres) and decides
        whether the next update looks it up: when it moved by more than 1
        degree or 1 cm from the last lookup, or when forced. Worker. */
    void setPosition (double azimuth, double elevation, double distance, bool force);

    /** Ambisonic channels in use: 1, 3, 4 or 9 (other values are taken to the
        nearest of these). Any thread; the next update folds again. */
    void setNumChannels (int count) noexcept;
    int getNumChannels() const noexcept { return numChannels.load(); }

    /** The next setPosition looks up whatever the thresholds say. Any thread. */
    void requestForcedUpdate() noexcept { forcePending.store (true); }

    /** Folds again when the room, the decoder filters or the channel count
        changed, and builds the pair of the newest looked-up position. Worker. */
    void update (const DecoderFilters& decoder);

    /** Moves the pair built since the last call into `set`. Worker. */
    void takeUpdates (StudioPathSet& set);

    /** Frees what the audio thread retired. Worker. */
    void collectRetired() { convolver.collectRetired(); }

    /** Crossfade duration of the pair, seconds. Any thread. */
    void setCrossfadeDuration (double seconds) { convolver.setCrossfadeDuration (seconds); }

    /** Called by the audio thread (wait-free) when a pair held back during a
        crossfade can be built now. Set once, before processing starts. */
    void setWakeUp (std::function<void()> wake) { wakeUpdateWorker = std::move (wake); }

    /** Takes the pair of a set (audio thread, start of a block). */
    void install (StudioPathSet& set) noexcept;

    /** Renders `n` samples of the mono `input` into `left` and `right`
        (`input` may be `left`). Audio thread. */
    void process (const float* input, float* left, float* right, int n) noexcept;

    /** Clears the convolution state (the newest pair takes over at once).
        Audio thread. */
    void reset() noexcept { convolver.reset(); }

    /** The room file chosen last (any thread). */
    juce::File getRoomFile() const;

    /** Full path of the room file whose load completed last. Any thread. */
    juce::String getLoadedRoomFile() const { return roomSofa.getLoadedFile(); }

    /** Samples per ambisonic channel of the room in use (L / 9), 0 without one. Worker. */
    int getSegmentLength() const noexcept { return segmentLength; }

    /** Length of the pair built last, samples. Worker. */
    int getPairLength() const noexcept { return pairLength; }

    /** True while a new set of directions is being folded. Worker. */
    bool isFolding() const noexcept { return folding; }

    /** Folds made so far (every measured direction counts once). Worker; diagnostics. */
    int getNumFolds() const noexcept { return numFolds; }

    static constexpr float angleThreshold = 0.017453292f; // 1 degree, radians
    static constexpr float distanceThreshold = 0.01f;     // metres

    /** Folding time per worker pass before the worker serves other work, ms. */
    static constexpr double foldSliceMs = 4.0;

    SofaHandler roomSofa;

private:
    void startFold (const DecoderFilters& decoder);
    bool continueFold();
    void buildPair();
    void requestAnotherPass();

    double sampleRate = 0.0;
    int blockSize = 0;
    mutable juce::SpinLock roomFileLock; // held for a copy of the path
    juce::File roomFile;

    // Worker.
    std::atomic<int> numChannels { 9 };
    std::atomic<bool> forcePending { false };
    Point3Spherical<double> position { 0.0, 0.0, 1.0 };
    Point3Spherical<double> lastPosition { 0.0, 0.0, 1.0 };
    Point3Spherical<double> lookupPosition { 0.0, 0.0, 1.0 };
    bool forceUpdate = true;
    bool lookupPending = false;
    bool roomChanged = true;
    bool foldStale = true;
    int foldedChannels = -1;
    unsigned foldedGeneration = 0;
    int segmentLength = 0;
    int pairLength = 0;
    int numFolds = 0;
    RoomFold fold;
    PairKernelBuilder builder;
    std::vector<std::unique_ptr<PairKernel>> directionPairs; // one per measured direction, in use
    std::vector<std::unique_ptr<PairKernel>> foldingPairs;   // the set being folded
    bool folding = false;
    int foldLength = 0;
    std::unique_ptr<PairKernel> builtPair;
    std::vector<float> foldLeft, foldRight;

    // Worker <-> audio.
    std::atomic<bool> pairDeferred { false };
    std::function<void()> wakeUpdateWorker;

    PairConvolver convolver;
};
} // namespace orbisona
