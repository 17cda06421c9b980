#pragma once

#include "sofa/SofaDataSet.h"

#include <juce_core/juce_core.h>
#include <mysofa.h>

#include <functional>
#include <memory>

/** Opens one SOFA file per start, off the message and audio threads, and ends.

    Thread name "Sofa loader thread". A SofaHandler owns one, writes the open
    settings and `file` while the thread is idle, starts it with startThread(),
    and reads the results only after it has seen the thread end.

    One run:
    1. checks the file's source positions with a plain read (mysofa_load, no
       resampling) and records the file's own sampling rate (Data.SamplingRate)
       before libmysofa resamples it. Files whose positions are not finite, or
       lie farther than 100000 radius steps from the origin, are refused with
       MYSOFA_INVALID_FORMAT: libmysofa's neighbourhood set-up never ends on
       them. A file the read already rejects is not opened again.
    2. opens it with mysofa_open_advanced (resampled to `sampleRate`), which
       yields `filterLength` and `error`; the opened data set goes to `result`.
    3. on failure raises alertWindowLoadingError with the path and the code and
       leaves `filterLength` 0 and an empty data set (length 0) in `result`.
    4. prints the slow-load warning to standard output when the run took the
       safeguard duration (2000 ms) or more, and a resampling note when the
       data was resampled to a rate other than 44100 Hz.

    The library call cannot be interrupted. dispose() bounds the wait of an
    owner that goes away to the safeguard duration: a still running thread is
    then handed to a reaper that deletes it (closing its result) when the open
    ends; it is never killed and nothing it uses is freed under it.

    Allocates (on the loader thread and on the owner's thread); never touched
    by the audio thread. */
class SofaLoaderThread : public juce::Thread
{
public:
    /** Signature of mysofa_open_advanced: path (UTF-8), sample rate (Hz),
        filter length out, error out, normalise, neighbourhood angle step
        (degrees), neighbourhood radius step (metres). */
    using OpenFunction = std::function<MYSOFA_EASY* (const char*, float, int*, int*, bool, float, float)>;

    /** Wall clock in whole milliseconds. */
    using ClockFunction = std::function<juce::int64()>;

    /** Stop timeout of an owner going away, and the slow-load threshold, ms. */
    static constexpr int safeguardStopMs = 2000;

    /** The rate a slow load is compared with for the resampling note, Hz. */
    static constexpr double resamplingReferenceRate = 44100.0;

    SofaLoaderThread();

    /** Waits, without a time limit, for a running open to end (it is never
        killed). Owners use dispose() to bound that wait. */
    ~SofaLoaderThread() override;

    /** One open, see the class comment. Runs on the loader thread. */
    void run() override;

    /** Stops and destroys `thread` (owner's thread): asks it to exit, waits at
        most safeguardStopMs, and deletes it if it ended. Otherwise hands it to
        a reaper thread that deletes it when its open returns. */
    static void dispose (std::unique_ptr<SofaLoaderThread> thread);

    /** Loader threads handed to the reaper that have not been deleted yet. */
    static int getNumAbandoned() noexcept;

    /** Test seams, set while idle: the open call (default mysofa_open_advanced)
        and the clock (default: wall clock, ms). */
    void setOpenFunction (OpenFunction function);
    void setClock (ClockFunction function);

    // Open settings: written by the owner only while the thread is idle,
    // read by run().
    double sampleRate = 0.0;          // Hz to resample to
    juce::String file;                // full path of the file to open
    bool normalise = false;           // loudness normalisation on open
    float neighbourAngleStep = 0.5f;  // degrees, > 0
    float neighbourRadiusStep = 0.01f; // metres, > 0

    // Results: written by run(), read by the owner after the thread ended.
    std::unique_ptr<SofaDataSet> result; // never null after a run
    int error = MYSOFA_OK;               // library code of the last open
    int filterLength = 0;                // samples per response; 0 after a failure

private:
    OpenFunction openFunction;
    ClockFunction clock;

    JUCE_DECLARE_NON_COPYABLE (SofaLoaderThread)
};
