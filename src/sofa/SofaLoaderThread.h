#pragma once

#include "sofa/SofaDataSet.h"
#include "sofa/SofaOpen.h"

#include <juce_core/juce_core.h>
#include <mysofa.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
namespace orbisona
{

/** One SOFA file open on its own thread ("Sofa loader thread"): one object
    per load, started once, never restarted.

    The run:
    1. opens the file at its own rate and resamples it to `sampleRate` with
       the project's resampler (orbisona::openSofa), checking for
       cancellation between slices of the work;
    2. on failure (not on cancellation) raises alertWindowLoadingError with
       the path and the library's code, and leaves an empty data set
       (length 0) as the result;
    3. prints the slow-load warning to standard output when the run took the
       safeguard duration (2000 ms) or more, and a resampling note when the
       data was resampled to a rate other than 44100 Hz.

    Ownership: everything the running thread touches lives in a shared state
    that the thread co-owns. An owner that stops waiting (its store is
    destroyed, or the load ran past its time limit) cancels and detaches:
    the thread then frees its own result when the library call returns and
    touches nothing else. Before detaching a thread that still runs, the
    owner keeps the module mapped for the rest of the process
    (orbisona::keepModuleLoaded), so a library call that never returns
    cannot run in unmapped code.

    Threads: the owner's thread (the update worker) creates, starts, polls,
    cancels and destroys; the loader thread runs the open. Allocates on both;
    never touched by the audio thread. */
class SofaLoaderThread
{
public:
    /** The open step: path (UTF-8), settings, cancellation query. */
    using OpenFunction = std::function<orbisona::SofaOpenResult (const char*, const orbisona::SofaOpenSettings&,
                                                                 const std::function<bool()>&)>;

    /** Wall clock in whole milliseconds. */
    using ClockFunction = std::function<juce::int64()>;

    /** Slow-load threshold, ms. */
    static constexpr int safeguardStopMs = 2000;

    /** The rate a slow load is compared with for the resampling note, Hz. */
    static constexpr double resamplingReferenceRate = 44100.0;

    struct Settings
    {
        juce::String file;                 // full path of the file to open
        double sampleRate = 0.0;           // Hz to resample to
        bool normalise = false;            // loudness normalisation on open
        float neighbourAngleStep = 0.5f;   // degrees, > 0
        float neighbourRadiusStep = 0.01f; // metres, > 0
    };

    SofaLoaderThread (Settings settings, OpenFunction open = {}, ClockFunction clock = {});

    /** Cancels and releases the thread: joins it when it has ended (or ends
        within `joinWaitMs`), otherwise keeps the module loaded and detaches
        it. Never waits longer than that. */
    ~SofaLoaderThread();

    /** Starts the open. Once. */
    void start();

    /** True once the run has ended (results readable). */
    bool isDone() const noexcept;

    /** Asks the run to stop at its next check; a cancelled run raises no
        alert. Any thread. */
    void cancel() noexcept;

    /** Wall-clock time (ms) at which the run started. */
    juce::int64 getStartTime() const noexcept;

    const Settings& getSettings() const noexcept { return settings; }

    // Results, valid once isDone().
    /** Moves the opened data set out (never null once done). */
    std::unique_ptr<SofaDataSet> takeResult();
    int getError() const noexcept;
    int getFilterLength() const noexcept;

    /** Longest the destructor waits for a cancelled run to end, ms. */
    static constexpr int joinWaitMs = 20;

    /** Loader threads detached while still running that have not ended yet. */
    static int getNumAbandoned() noexcept;

private:
    struct State;
    Settings settings;
    std::shared_ptr<State> state;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (SofaLoaderThread)
};
} // namespace orbisona
