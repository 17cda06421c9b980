#pragma once

#include <cerrno>
#include <ctime>
#include <semaphore.h>

namespace orbisona
{
/** A counting wake-up signal that any thread may raise, the audio thread
    included: a POSIX semaphore, whose post never blocks or allocates.
    Waiting is for the woken thread only. */
class WakeSignal
{
public:
    WakeSignal() noexcept { sem_init (&sem, 0, 0); }
    ~WakeSignal() { sem_destroy (&sem); }

    WakeSignal (const WakeSignal&) = delete;
    WakeSignal& operator= (const WakeSignal&) = delete;

    void post() noexcept { sem_post (&sem); }

    /** Waits for a post; returns false after `timeoutMs` (negative: forever). */
    bool wait (int timeoutMs) noexcept
    {
        if (timeoutMs < 0)
        {
            while (sem_wait (&sem) != 0)
                if (errno != EINTR)
                    return false;
            return true;
        }

        timespec deadline {};
        clock_gettime (CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += (long) (timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        while (sem_timedwait (&sem, &deadline) != 0)
            if (errno != EINTR)
                return false;
        return true;
    }

    /** Takes every pending post without waiting. */
    void drain() noexcept
    {
        while (sem_trywait (&sem) == 0) {}
    }

private:
    sem_t sem;
};
} // namespace orbisona
