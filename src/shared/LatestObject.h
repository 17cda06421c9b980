#pragma once

#include <array>
#include <atomic>
#include <memory>

namespace orbisona
{
/** Hands immutable objects from one producer thread (the update worker) to
    the audio thread: newest wins, and nothing is ever freed on the audio
    thread.

    - publish (producer): puts a new object in the slot. An object still in
      the slot (published but never taken) is handed back to `merge` first,
      so the new one can take over what it carried.
    - take (audio thread): takes the newest object out of the slot, or null.
      The audio thread owns it until it calls retire.
    - retire (audio thread): gives an object back; it is freed by the
      producer's next collect (or publish).

    Wait-free on the audio side; allocation-free except in the producer. */
template <typename T>
class LatestObject
{
public:
    LatestObject() = default;
    ~LatestObject()
    {
        delete slot.exchange (nullptr);
        collect();
        for (int i = 0; i < numOverflow; ++i)
            delete overflow[(std::size_t) i];
    }

    LatestObject (const LatestObject&) = delete;
    LatestObject& operator= (const LatestObject&) = delete;

    /** Producer. `merge (newer, older)` is called with an older untaken object. */
    template <typename MergeFn>
    void publish (std::unique_ptr<T> object, MergeFn&& merge)
    {
        collect();
        if (std::unique_ptr<T> older { slot.exchange (nullptr, std::memory_order_acq_rel) })
            merge (*object, *older);
        slot.store (object.release(), std::memory_order_release);
    }

    /** Producer: frees what the audio thread retired. */
    void collect()
    {
        const unsigned end = write.load (std::memory_order_acquire);
        unsigned r = read.load (std::memory_order_relaxed);
        for (; r != end; ++r)
        {
            delete ring[r % capacity];
            ring[r % capacity] = nullptr;
        }
        read.store (r, std::memory_order_release);
    }

    /** Producer or anyone: true while a published object waits to be taken. */
    bool hasPending() const noexcept { return slot.load (std::memory_order_acquire) != nullptr; }

    /** Audio thread. */
    T* take() noexcept
    {
        if (slot.load (std::memory_order_relaxed) == nullptr)
            return nullptr;
        return slot.exchange (nullptr, std::memory_order_acq_rel);
    }

    /** Audio thread. */
    void retire (T* object) noexcept
    {
        if (object == nullptr)
            return;
        // Objects the ring had no room for earlier go first.
        while (numOverflow > 0 && push (overflow[(std::size_t) (numOverflow - 1)]))
            --numOverflow;
        if (! push (object) && numOverflow < (int) capacity)
            overflow[(std::size_t) numOverflow++] = object;
    }

private:
    bool push (T* object) noexcept
    {
        const unsigned w = write.load (std::memory_order_relaxed);
        if (w - read.load (std::memory_order_acquire) >= capacity)
            return false;
        ring[w % capacity] = object;
        write.store (w + 1, std::memory_order_release);
        return true;
    }

    static constexpr unsigned capacity = 64;
    std::atomic<T*> slot { nullptr };
    std::array<T*, capacity> ring {};
    std::atomic<unsigned> write { 0 }, read { 0 };
    std::array<T*, capacity> overflow {}; // audio side
    int numOverflow = 0;
};
} // namespace orbisona
