#pragma once

#include <array>
#include <atomic>
#include <memory>

#include <juce_core/juce_core.h>

namespace orbisona
{
/** Storage the audio thread no longer needs, handed back to another thread
    to be freed: a single-producer (audio thread) single-consumer ring.

    `Item` is a small value (pointers) with a `dispose()` member that frees
    what it holds; a default-constructed Item holds nothing. When the ring is
    full the audio thread parks items in an overflow array of the same size and
    pushes them on later; past that they are lost (asserted in debug builds).

    Threads: push and flushOverflow on the audio thread (wait-free, no
    allocation); drain on one other thread at a time (it runs the disposals);
    disposeAll with both sides stopped. */
template <typename Item, unsigned capacity = 64>
class RetireRing
{
public:
    RetireRing() = default;
    RetireRing (const RetireRing&) = delete;
    RetireRing& operator= (const RetireRing&) = delete;

    /** Audio thread. */
    void push (Item item) noexcept
    {
        flushOverflow();
        if (! tryPush (item))
        {
            if (numOverflow < (int) capacity)
                overflow[(std::size_t) numOverflow++] = item;
            else
                jassertfalse; // nobody collected for a long time: this storage is lost
        }
    }

    /** Audio thread: moves parked items into the ring as room appears. */
    void flushOverflow() noexcept
    {
        while (numOverflow > 0 && tryPush (overflow[(std::size_t) (numOverflow - 1)]))
            overflow[(std::size_t) --numOverflow] = Item {};
    }

    /** Collecting thread: disposes of everything pushed so far. */
    void drain()
    {
        const unsigned end = write.load (std::memory_order_acquire);
        unsigned r = read.load (std::memory_order_relaxed);
        for (; r != end; ++r)
        {
            auto& item = ring[r % capacity];
            item.dispose();
            item = Item {};
        }
        read.store (r, std::memory_order_release);
    }

    /** Both sides stopped: disposes of the ring and the overflow, and starts empty. */
    void disposeAll()
    {
        drain();
        for (int i = 0; i < numOverflow; ++i)
        {
            overflow[(std::size_t) i].dispose();
            overflow[(std::size_t) i] = Item {};
        }
        numOverflow = 0;
        read.store (0);
        write.store (0);
    }

private:
    bool tryPush (const Item& item) noexcept
    {
        const unsigned w = write.load (std::memory_order_relaxed);
        if (w - read.load (std::memory_order_acquire) >= capacity)
            return false;
        ring[w % capacity] = item;
        write.store (w + 1, std::memory_order_release);
        return true;
    }

    std::array<Item, capacity> ring {};
    std::atomic<unsigned> write { 0 }, read { 0 };
    std::array<Item, capacity> overflow {}; // audio side
    int numOverflow = 0;
};

/** One object handed from another thread to the audio thread; a newer one
    replaces (and frees) one not yet taken. The audio thread takes it without
    waiting and owns it from then on.

    Threads: offer and clear on any thread but the audio thread (one at a
    time); take on the audio thread (wait-free). */
template <typename T>
class HandOverSlot
{
public:
    HandOverSlot() = default;
    ~HandOverSlot() { clear(); }
    HandOverSlot (const HandOverSlot&) = delete;
    HandOverSlot& operator= (const HandOverSlot&) = delete;

    void offer (std::unique_ptr<T> object) { delete slot.exchange (object.release(), std::memory_order_acq_rel); }

    /** Takes the waiting object back (not the audio thread). */
    std::unique_ptr<T> reclaim() { return std::unique_ptr<T> (slot.exchange (nullptr, std::memory_order_acq_rel)); }

    void clear() { delete slot.exchange (nullptr, std::memory_order_acq_rel); }

    bool isEmpty() const noexcept { return slot.load (std::memory_order_acquire) == nullptr; }

    /** Audio thread: the waiting object or null. */
    T* take() noexcept
    {
        if (slot.load (std::memory_order_relaxed) == nullptr)
            return nullptr;
        return slot.exchange (nullptr, std::memory_order_acquire);
    }

private:
    std::atomic<T*> slot { nullptr };
};
} // namespace orbisona
