/*
 * Runs one SOFA open on a thread of its own. The thread and the owning SofaLoaderThread share a
 * State through a shared_ptr, so either can end first. run() opens through the injectable open
 * function, wraps the handle in a SofaDataSet or builds an empty one, then sets `done` under
 * doneMutex and notifies. The destructor cancels, waits at most joinWaitMs for `done`, and joins;
 * if `done` does not come, it marks the state abandoned and detaches. Results are read only once
 * isDone() is true.
 */
#include "sofa/SofaLoaderThread.h"

#include "shared/ModuleLifetime.h"
#include "sofa/AlertWindowLoadingError.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
namespace orbisona
{

namespace
{
// Detached threads still running: the destructor increments it and the thread decrements it when
// its run returns.
std::atomic<int> numAbandoned { 0 };
}

/** What the loader thread and its owner share. */
struct SofaLoaderThread::State
{
    SofaLoaderThread::Settings settings;
    OpenFunction open;
    ClockFunction clock;

    std::atomic<bool> cancelled { false };
    std::atomic<bool> done { false };
    std::atomic<bool> abandoned { false };
    std::atomic<juce::int64> startTime { 0 };
    std::mutex doneMutex;
    std::condition_variable doneCondition;

    // Results: written by the run before `done`, read by the owner after.
    std::unique_ptr<SofaDataSet> result;
    int error = MYSOFA_OK;
    int filterLength = 0;

    /** Returns true when the owner had detached the thread by the time it ended. */
    bool run();
};

bool SofaLoaderThread::State::run()
{
    juce::Thread::setCurrentThreadName ("Sofa loader thread");
    // start() stores the start time before it creates the thread, so this read sees it.
    const auto t0 = startTime.load(); // read by start()

    orbisona::SofaOpenSettings s;
    s.sampleRate = settings.sampleRate;
    s.normalise = settings.normalise;
    s.neighbourAngleStep = settings.neighbourAngleStep;
    s.neighbourRadiusStep = settings.neighbourRadiusStep;

    auto isCancelled = [this] { return cancelled.load (std::memory_order_relaxed); };
    auto opened = open (settings.file.toRawUTF8(), s, isCancelled);

    // A handle that arrives after cancellation is closed instead of kept.
    if (opened.easy != nullptr && ! isCancelled())
    {
        result = std::make_unique<SofaDataSet> (opened.easy, opened.filterLength, opened.nativeSampleRate);
        filterLength = result->getFilterLength();
        error = MYSOFA_OK;
    }
    else
    {
        if (opened.easy != nullptr)
            mysofa_close (opened.easy);
        // A failure that reports MYSOFA_OK, such as a cancelled open, is turned into
        // MYSOFA_INTERNAL_ERROR, so the error is never OK when no set was opened.
        error = opened.error != MYSOFA_OK ? opened.error : MYSOFA_INTERNAL_ERROR;
        // Cancelled loads fail without an alert.
        if (! (opened.cancelled || isCancelled()))
            alertWindowLoadingError (settings.file.toRawUTF8(), error);
        filterLength = 0;
        // An empty set of length 0 is built, so a finished run always leaves a result to take.
        result = std::make_unique<SofaDataSet> (0);
    }

    const auto t1 = clock();
    // The warning is printed only for loads that were not cancelled and took at least
    // safeguardStopMs.
    if (t1 - t0 >= safeguardStopMs && ! isCancelled())
    {
        const auto name = settings.file.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false);
        const float seconds = (float) (clock() - t0) / 1000.0f;
        std::printf ("WARNING: sofa file %s loading duration (%.2fs) above safeguard thread stop duration (%.2fs), suggest increasing it. \n",
                     name.toRawUTF8(), (double) seconds, (double) safeguardStopMs / 1000.0);

        if (result->hasHandle() && result->getSampleRate() != resamplingReferenceRate)
            std::printf ("-> Problem likely due to resampling from %.0fHz to %.0fHz. \n",
                         resamplingReferenceRate, result->getSampleRate());
        std::fflush (stdout);
    }

    bool wasAbandoned = false;
    {
        // `done` is set and `abandoned` is read under the mutex the destructor waits on. Either
        // the destructor sees `done` and joins, or this run sees `abandoned` and decrements the
        // count; neither can miss the other.
        const std::lock_guard<std::mutex> guard (doneMutex);
        done.store (true, std::memory_order_release);
        wasAbandoned = abandoned.load();
    }
    doneCondition.notify_all();
    return wasAbandoned;
}

SofaLoaderThread::SofaLoaderThread (Settings s, OpenFunction open, ClockFunction clock)
    : settings (s), state (std::make_shared<State>())
{
    state->settings = std::move (s);
    // Empty functions fall back to openSofa and the wall clock.
    state->open = open ? std::move (open) : OpenFunction (&orbisona::openSofa);
    state->clock = clock ? std::move (clock) : ClockFunction ([] { return juce::Time::currentTimeMillis(); });
}

SofaLoaderThread::~SofaLoaderThread()
{
    // A loader that never started has no thread to stop.
    if (! thread.joinable())
        return;

    state->cancelled.store (true);
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock (state->doneMutex);
        // The predicate rechecks `done`, so spurious wake-ups do not end the wait early.
        ended = state->doneCondition.wait_for (lock, std::chrono::milliseconds (joinWaitMs),
                                               [this] { return state->done.load(); });
        if (! ended)
        {
            state->abandoned.store (true);
            ++numAbandoned;
        }
    }
    if (ended)
    {
        thread.join();
        return;
    }

    // Still inside the library: the thread keeps its state alive and frees it
    // when the call returns. The code it returns into must stay mapped.
    orbisona::keepModuleLoaded();
    // The detached lambda holds its own reference to the State, which is freed when the run
    // returns.
    thread.detach();
}

void SofaLoaderThread::start()
{
    // A second start() does nothing.
    if (thread.joinable())
        return;
    state->startTime.store (state->clock());
    auto shared = state;
    thread = std::thread ([shared] {
        if (shared->run())
            --numAbandoned;
    });
}

bool SofaLoaderThread::isDone() const noexcept { return state->done.load (std::memory_order_acquire); }
void SofaLoaderThread::cancel() noexcept { state->cancelled.store (true); }
juce::int64 SofaLoaderThread::getStartTime() const noexcept { return state->startTime.load(); }

std::unique_ptr<SofaDataSet> SofaLoaderThread::takeResult()
{
    if (! isDone())
        return nullptr;
    // The result is moved out, so a second call returns null.
    return std::move (state->result);
}

// Until the run is done these return neutral values, so the owner never reads fields that are
// still being written.
int SofaLoaderThread::getError() const noexcept { return isDone() ? state->error : MYSOFA_OK; }
int SofaLoaderThread::getFilterLength() const noexcept { return isDone() ? state->filterLength : 0; }
int SofaLoaderThread::getNumAbandoned() noexcept { return numAbandoned.load(); }
} // namespace orbisona
