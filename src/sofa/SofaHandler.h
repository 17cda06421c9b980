#pragma once

#include "shared/Point3Spherical.h"
#include "sofa/SofaDataSet.h"
#include "sofa/SofaLoaderThread.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>
namespace orbisona
{

/** Result of one SofaHandler lookup: a plain value.
    `left` and `right` point at the store's own arrays of `filterLength`
    samples (null when `filterLength` is 0); they stay valid until the next
    getIr call on the same store, so callers copy them at once. Delays are in
    samples at the opened rate, as the file's delay data gives them. */
struct SofaIr
{
    int filterLength = 0;
    Point3Spherical<double> position;  // the position looked up (radians, radians, metres)
    const float* left = nullptr;
    const float* right = nullptr;
    float delayLeft = 0.0f;
    float delayRight = 0.0f;
};

/** One SOFA data set (an HRIR set, a room response set, the ITD or the ILD
    model), opened in the background and queried by direction.

    Loads: load() records the newest request; each load runs on its own
    SofaLoaderThread. The newest request always wins: a request for another
    file (or rate) cancels the load in flight and starts its own at once; a
    request for the data already in use cancels the load in flight and keeps
    that data. update() completes loads: the owner's thread calls it (the
    update worker polls it while isLoading()); it takes a finished set into
    use at once and calls the completion callback of the newest request, once.
    A load that has not finished after loadTimeLimitMs (a file on which the
    library never returns) is abandoned: it is reported like a failed open
    (alert with MYSOFA_READ_ERROR, callback with 0) and its thread is left
    behind without anything of this store.

    Threads: load, update, getIr and the data accessors run on one owner
    thread at a time (the update worker; tests use their own thread). They
    allocate when a load starts or completes; a lookup does not. isLoading and
    the settings setters: any thread. The destructor cancels every load and
    returns within a few milliseconds. Never touched by the audio thread. */
class SofaHandler
{
public:
    SofaHandler();
    ~SofaHandler();

    /** Asks for `file`. Missing file, empty path or a folder: loading-error
        alert with -1, nothing else changes. The data in use (same path,
        ignoring letter case, same rate): nothing to load; a load in flight is
        cancelled and the callback dropped. The file already in flight: only
        the callback is replaced. Otherwise the load in flight is cancelled
        and this one starts. */
    void load (const juce::File& file, std::function<void (int)> callback);

    /** Completes a finished load, or abandons one past its time limit; calls
        the completion callback with the new filter length (0 if the open
        failed). Returns true while a load is still in flight. */
    bool update();

    /** Asks every load of this store to stop, without waiting. For an owner
        about to destroy several stores: cancelled together, their threads
        end side by side and each destructor waits only for what is left.
        Owner thread. */
    void cancelLoads() noexcept;

    /** True while a load is in flight (started and not completed by
        update()). Any thread. */
    bool isLoading() const noexcept { return loading.load (std::memory_order_acquire); }

    /** Returns the responses and delays for `position` (azimuth and elevation
        in radians, azimuth positive to the listener's right; distance in
        metres). Interpolated unless noInterpolation is set. With the same
        position as the previous call and no new data, no lookup is made and
        the previous result is returned. Before any load: a one-sample unit
        impulse per ear, zero delays. After a failed load: filter length 0. A
        lookup that yields NaN or infinity (e.g. at the origin) returns the
        previous valid result of the same data set, or its unit impulse. */
    SofaIr getIr (Point3Spherical<double> position);

    /** The measured responses a lookup at `position` combines, and their
        weights (see SofaDataSet::lookupWeights); honours noInterpolation.
        Returns the number of terms, 0 without data. Owner thread; the first
        call on a data set allocates. */
    int getWeights (Point3Spherical<double> position, int* indices, float* weights, int maxTerms);

    //==============================================================================
    // Loader settings, used from the next load on. Any thread.

    /** Rate (Hz) the data is resampled to when opened; 0 until the owner is
        prepared. Negative or non-finite values are refused (previous kept). */
    void setSampleRate (double newSampleRate) noexcept;
    double getSampleRate() const noexcept { return sampleRate.load(); }

    /** Neighbourhood search steps of the interpolation set-up, degrees and
        metres. Values <= 0 or non-finite are refused (libmysofa would never
        finish opening): the previous valid value is kept. Defaults 0.5, 0.01. */
    void setNeighbourAngleStep (float degrees) noexcept;
    void setNeighbourRadiusStep (float metres) noexcept;
    float getNeighbourAngleStep() const noexcept { return neighbourAngleStep.load(); }
    float getNeighbourRadiusStep() const noexcept { return neighbourRadiusStep.load(); }

    /** Nearest measured response instead of an interpolated one (any thread;
        used from the next lookup at a new position). */
    void setNoInterpolation (bool shouldUseNearest) noexcept { noInterpolation.store (shouldUseNearest); }
    bool getNoInterpolation() const noexcept { return noInterpolation.load(); }

    //==============================================================================
    // The data in use. Owner thread.

    /** True when lookups answer from a file; false before any load and after
        a failed one. Any thread. */
    bool hasData() const noexcept { return currentHasData.load (std::memory_order_acquire); }

    /** Samples per impulse response of the data in use (1 before any load,
        0 after a failed one). */
    int getFilterLength() const noexcept { return current->getFilterLength(); }

    /** Smallest source distance of the data in use (libmysofa's lookup
        radius_min), metres; 0 without data. */
    float getRadiusMin() const noexcept { return current->getRadiusMin(); }

    /** Sampling rate of the data in use (the rate it was resampled to), Hz;
        0 without data. */
    double getDataSampleRate() const noexcept { return current->getSampleRate(); }

    /** The file's own sampling rate before it was resampled, Hz; 0 without
        data. Every delay was multiplied by getDataSampleRate() /
        getNativeSampleRate() when resampling. */
    double getNativeSampleRate() const noexcept { return current->getNativeSampleRate(); }

    /** Largest value of the delay data in use (samples at the opened rate);
        0 without delay values. */
    float getMaxDelay() const noexcept { return current->getMaxDelay(); }

    /** The data set in use (owner thread). */
    const SofaDataSet& getDataSet() const noexcept { return *current; }

    /** Full path of the file whose load completed last. Any thread. */
    juce::String getLoadedFile() const;

    /** Library lookups made by this store so far (diagnostics). */
    int getNumLookups() const noexcept { return numLookups; }

    /** Test seams, used from the next load on (owner thread): the open step
        and the clock of the loads. */
    void setOpenFunction (SofaLoaderThread::OpenFunction f) { openFunction = std::move (f); }
    void setClock (SofaLoaderThread::ClockFunction f) { clock = std::move (f); }

    /** A load that has not finished after this long is abandoned, ms. */
    static constexpr int loadTimeLimitMs = 5000;

    /** How often the owner should call update() while a load is in flight, ms. */
    static constexpr int pollPeriodMs = 5;

private:
    void startLoad();
    void complete (std::unique_ptr<SofaDataSet> set, int length);
    void retireLoad();

    juce::String requestedFile;  // owner thread: the newest request
    double requestedRate = 0.0;
    juce::String loadedFile;     // owner thread
    double loadedRate = -1.0;
    juce::String loadedFileCopy; // the same, for other threads (under loadedFileLock)
    mutable juce::SpinLock loadedFileLock;

    std::unique_ptr<SofaDataSet> current;           // data in use; owner thread
    std::atomic<bool> currentHasData { false };
    bool dataChanged = false;                        // the next getIr looks up whatever the position
    bool lastNoInterpolation = false;                // mode of the last lookup
    Point3Spherical<double> lastPosition { 0.0, 0.0, 1.0 };
    int numLookups = 0;

    std::atomic<bool> noInterpolation { false };
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<float> neighbourAngleStep { 0.5f };
    std::atomic<float> neighbourRadiusStep { 0.01f };

    std::unique_ptr<SofaLoaderThread> active;                 // load in flight
    std::vector<std::unique_ptr<SofaLoaderThread>> cancelled; // cancelled loads not ended yet
    std::atomic<bool> loading { false };
    std::function<void (int)> onLoaded;
    SofaLoaderThread::OpenFunction openFunction;
    SofaLoaderThread::ClockFunction clock;

    JUCE_DECLARE_NON_COPYABLE (SofaHandler)
};
} // namespace orbisona
