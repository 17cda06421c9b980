#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "shared/WakeSignal.h"

namespace orbisona
{
/** The one background thread of a plug-in instance that turns parameter
    changes into what the audio thread plays: SOFA lookups, ITD and ILD
    values, convolution kernels, completed file loads.

    Callers on any thread (the audio thread included) only call request():
    it bumps a generation counter and posts a semaphore, which neither
    allocates nor waits. The worker then runs `pass` once for all requests
    made so far, so requests that arrive faster than it serves them are
    merged: each pass works from the newest values, and the newest result is
    always published.

    A pass may ask to run again after a delay (pollAfter, from inside the
    pass) while something it waits for is in flight (file loads).

    Threads: constructor, start, stop and destructor on the owner's thread
    (they allocate and join); request from any thread; waitUntilIdle from any
    thread but a real-time audio thread (it waits). */
class UpdateWorker
{
public:
    /** `pass` runs on the worker thread, holding passMutex(). */
    explicit UpdateWorker (std::function<void()> pass);
    ~UpdateWorker();

    UpdateWorker (const UpdateWorker&) = delete;
    UpdateWorker& operator= (const UpdateWorker&) = delete;

    void start();

    /** Asks the worker to leave and joins it. The pass in progress (at most a
        few milliseconds: nothing in a pass waits for a file) finishes first. */
    void stop();

    /** Records that something changed and wakes the worker. Any thread,
        wait-free and allocation-free. */
    void request() noexcept;

    /** From inside a pass: run another pass within `ms` milliseconds even if
        nothing is requested. */
    void pollAfter (int ms) noexcept;

    /** Waits until every request made before the call has been served by a
        complete pass and no pass asked to poll again (nothing in flight), or
        until `timeoutMs` passed. Returns true when idle. */
    bool waitUntilIdle (int timeoutMs);

    /** Generation of the newest request, and of the newest one a completed
        pass has served. */
    std::uint64_t requestedGeneration() const noexcept { return requested.load (std::memory_order_acquire); }
    std::uint64_t servedGeneration() const noexcept { return served.load (std::memory_order_acquire); }

    /** Held by the worker for each pass. Another thread that must change what
        a pass reads (prepareToPlay, state loading) takes it; the audio thread
        never does. */
    std::mutex& passMutex() noexcept { return mutex; }

    bool isWorkerThread() const noexcept { return std::this_thread::get_id() == threadId.load(); }

private:
    void run();

    std::function<void()> pass;
    std::mutex mutex;
    WakeSignal wake;
    std::atomic<std::uint64_t> requested { 0 }, served { 0 };
    std::atomic<int> pollMs { -1 };      // set by a pass: poll again after this many ms
    std::atomic<bool> polling { false }; // the last pass asked to poll again
    std::atomic<bool> exitRequested { false };
    std::atomic<std::thread::id> threadId {};
    std::mutex idleMutex;
    std::condition_variable idleCondition;
    std::thread thread;
};
} // namespace orbisona
