/*
 * Runs one background thread that calls `pass` under `mutex` each time it wakes. Each pass serves
 * every request counted before it. `request` bumps `requested` and posts `wake`. `run` reads the
 * count before the pass, then stores it in `served` under `idleMutex` and notifies, which releases
 * `waitUntilIdle`. `pollAfter`, called inside a pass, keeps the smallest delay asked for, so the
 * next wait is timed instead of waiting for a post.
 */
#include "core/UpdateWorker.h"

#include <juce_core/juce_core.h>

#include <chrono>

namespace orbisona
{
UpdateWorker::UpdateWorker (std::function<void()> p) : pass (std::move (p)) {}

UpdateWorker::~UpdateWorker()
{
    stop();
}

void UpdateWorker::start()
{
    if (thread.joinable())
        return;
    // Cleared so that a worker started again after `stop` runs its loop.
    exitRequested.store (false);
    thread = std::thread ([this] { run(); });
}

void UpdateWorker::stop()
{
    if (! thread.joinable())
        return;
    exitRequested.store (true);
    // Wakes a worker blocked in its wait so it sees the exit flag.
    wake.post();
    thread.join();
    threadId.store ({});
    // Waiters in `waitUntilIdle` see the thread is no longer joinable and return.
    idleCondition.notify_all();
}

void UpdateWorker::request() noexcept
{
    requested.fetch_add (1, std::memory_order_acq_rel);
    wake.post();
}

void UpdateWorker::pollAfter (int ms) noexcept
{
    const int current = pollMs.load();
    // Keeps the smaller delay: with 50 stored, 20 replaces it and 80 does not; -1 means none was
    // asked.
    if (current < 0 || ms < current)
        pollMs.store (ms);
}

bool UpdateWorker::waitUntilIdle (int timeoutMs)
{
    const auto target = requested.load (std::memory_order_acquire);
    auto idle = [&] {
        return (served.load (std::memory_order_acquire) >= target && ! polling.load())
            || ! thread.joinable() || exitRequested.load();
    };
    std::unique_lock<std::mutex> lock (idleMutex);
    // The predicate is also true after `stop`, so this second check returns false when requests
    // were left unserved.
    return idleCondition.wait_for (lock, std::chrono::milliseconds (timeoutMs), idle)
        && served.load() >= target && ! polling.load();
}

void UpdateWorker::run()
{
    threadId.store (std::this_thread::get_id());
    juce::Thread::setCurrentThreadName ("Orbisona update");

    while (! exitRequested.load())
    {
        // A poll delay of 0 still waits 1 ms.
        wake.wait (polling.load() ? juce::jmax (1, pollMs.load()) : -1);
        if (exitRequested.load())
            break;
        wake.drain();

        // Read before the pass: a request made during it has a larger count, and its post wakes
        // the worker for another pass.
        const auto generation = requested.load (std::memory_order_acquire);
        // Reset so that after the pass `pollMs` holds only what this pass asked.
        pollMs.store (-1);
        {
            const std::lock_guard<std::mutex> guard (mutex);
            pass();
        }
        {
            // Both stores are made under the mutex the waiter's predicate uses, so the notify
            // below cannot be missed.
            const std::lock_guard<std::mutex> guard (idleMutex);
            polling.store (pollMs.load() >= 0);
            served.store (generation, std::memory_order_release);
        }
        idleCondition.notify_all();
    }
}
} // namespace orbisona
