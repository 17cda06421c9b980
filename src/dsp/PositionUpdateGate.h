#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <atomic>

#include "core/Point3Spherical.h"

/** Serialises a stage's position updates, which may arrive from two threads at
    once (the message thread, and the host's audio thread for automation).

    `request` records the newest position (under a spin lock held for three
    stores), then runs the update for the newest request unless another thread
    is already running one: that thread picks the new request up before it
    leaves. The message thread waits for the update lock; any other thread
    only tries it, so the audio thread never waits for an update.

    Units are the owner's (radians and metres). */
class PositionUpdateGate
{
public:
    /** `update (target, force)` runs with the update lock held. */
    template <typename UpdateFn>
    void request (const Point3Spherical<double>& position, bool force, UpdateFn&& update)
    {
        {
            const juce::SpinLock::ScopedLockType l (requestLock);
            requested = position;
        }
        if (force)
            requestedForce.store (true);
        updatePending.store (true);

        const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        while (updatePending.load())
        {
            if (onMessageThread)
                updateLock.enter();
            else if (! updateLock.tryEnter())
                return;

            while (updatePending.exchange (false))
                update (newest(), requestedForce.exchange (false));
            updateLock.exit();
        }
    }

    /** The newest requested position. Any thread. */
    Point3Spherical<double> newest() const noexcept
    {
        const juce::SpinLock::ScopedLockType l (requestLock);
        return requested;
    }

    /** The lock held while an update runs, for other work on the same SOFA store. */
    juce::SpinLock& getUpdateLock() noexcept { return updateLock; }

private:
    mutable juce::SpinLock requestLock;
    Point3Spherical<double> requested { 0.0, 0.0, 1.0 };
    std::atomic<bool> requestedForce { false };
    std::atomic<bool> updatePending { false };
    juce::SpinLock updateLock;
};
