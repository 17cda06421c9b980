#pragma once

#include "core/Point3Spherical.h"
#include "sofa/SofaDataSet.h"
#include "sofa/SofaLoaderThread.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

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

    Threads:
    - load(), timerCallback() and the destructor: message thread. The 80 ms
      timer runs only while a load is pending; the completion callback is
      called from it.
    - getIr() and the data accessors: the one thread that changes the owner's
      position at a time (message thread, or the host's audio thread for
      automation); calls on one store must not overlap. getIr never allocates
      or frees unless it takes over newly loaded data; even then the arrays
      were sized on the loader thread, and off the message thread the old set
      is only queued to be freed by the message thread.
    - the settings setters: any thread; they take effect at the next load.

    Hand-over: when the timer sees the loader end it moves the result out of
    the loader into a pending slot (atomic pointer exchange) before it may
    restart the loader for a newer request, so a take-over in getIr and a
    restarted load never touch the same data. */
class SofaHandler : public juce::Timer
{
public:
    SofaHandler();
    /** Stops the timer, stops the loader (waiting at most the 2000 ms
        safeguard; an open that takes longer finishes on a reaper thread and
        its result is closed there), then closes the data sets. */
    ~SofaHandler() override;

    /** Asks for `file` and returns at once (message thread).
        Missing file, empty path or a folder: loading-error alert with -1,
        nothing else changes. The file whose load completed last (compared
        ignoring letter case) at the current sample rate: ignored, the callback
        is dropped; after a change of sample rate the same file is loaded again,
        resampled to the new rate. Otherwise the
        callback replaces the previous one and the newest request wins: a load
        in progress finishes first, then this file is loaded, and only the
        newest callback is called, once, with the new filter length (0 if the
        open failed), on the message thread. */
    void load (const juce::File& file, std::function<void (int)> callback);

    /** Takes over newly loaded data if any, then returns the responses and
        delays for `position` (azimuth and elevation in radians, azimuth
        positive to the listener's right; distance in metres). Interpolated
        unless noInterpolation is set. With the same position as the previous
        call and no new data, no lookup is made and the previous result is
        returned. Before any load: a one-sample unit impulse per ear, zero
        delays. After a failed load: filter length 0. A lookup that yields NaN
        or infinity (e.g. at the origin) returns the previous valid result of
        the same data set, or its unit impulse. */
    SofaIr getIr (Point3Spherical<double> position);

    /** Completes loads (message thread, every 80 ms while a load is pending). */
    void timerCallback() override;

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
    // What the owning stages read. "Data in use" is the set the last getIr
    // took over; call these on the getIr thread.

    /** True when lookups answer from a file: the set getIr will use next (a
        newly loaded one waiting to be taken over, else the one in use) has
        data. False before any load and after a failed one. Any thread
        (the answer may be one take-over late when asked from another thread). */
    bool hasData() const noexcept;

    /** Samples per impulse response of the data in use (1 before any load,
        0 after a failed one). */
    int getFilterLength() const noexcept { return current->getFilterLength(); }

    /** Smallest source distance of the data in use (libmysofa's lookup
        radius_min), metres; 0 without data. */
    float getRadiusMin() const noexcept { return current->getRadiusMin(); }

    /** Sampling rate of the data in use after opening (the rate it was
        resampled to), Hz; 0 without data. */
    double getDataSampleRate() const noexcept { return current->getSampleRate(); }

    /** The file's own sampling rate before libmysofa resampled it, Hz; 0
        without data. Read from Data.SamplingRate by the loader's plain read
        of the file before it opens it. libmysofa multiplied every delay by
        getDataSampleRate() / getNativeSampleRate() when resampling. */
    double getNativeSampleRate() const noexcept { return current->getNativeSampleRate(); }

    /** Largest value of the delay data in use (samples at the opened rate);
        0 without delay values. */
    float getMaxDelay() const noexcept { return current->getMaxDelay(); }

    /** Full path of the file whose load completed last (message thread). */
    const juce::String& getLoadedFile() const noexcept { return loadedFile; }

    /** Library lookups made by this store so far (diagnostics). */
    int getNumLookups() const noexcept { return numLookups; }

    /** The loader, for its test seams (open function, clock). Message thread,
        while no load is pending. */
    SofaLoaderThread& getLoaderThread() noexcept { return *loaderThread; }

    static constexpr int timerPeriodMs = 80;

private:
    void startLoader();
    void retire (SofaDataSet* old) noexcept;
    void reclaimRetired() noexcept;

    juce::String requestedFile;  // message thread
    juce::String loadedFile;     // message thread
    double requestedRate = 0.0;  // message thread: rate of the newest request
    double loadedRate = -1.0;    // message thread: rate the last completed load was opened at

    SofaDataSet* current = nullptr;                   // data in use; owned; getIr thread
    std::atomic<SofaDataSet*> incoming { nullptr };   // finished load waiting; owned
    std::atomic<bool> incomingHasData { false };      // written before `incoming`
    std::atomic<bool> currentHasData { false };       // mirrors current->hasHandle()
    std::atomic<SofaDataSet*> retired { nullptr };    // sets waiting to be freed on the message thread

    Point3Spherical<double> lastPosition { 0.0, 0.0, 1.0 };
    int numLookups = 0;

    std::atomic<bool> noInterpolation { false };
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<float> neighbourAngleStep { 0.5f };
    std::atomic<float> neighbourRadiusStep { 0.01f };

    std::unique_ptr<SofaLoaderThread> loaderThread;
    std::function<void (int)> onLoaded;

    JUCE_DECLARE_NON_COPYABLE (SofaHandler)
};
