#pragma once

#include <memory>

#include "dsp/PairKernel.h"

namespace orbisona
{
/** What the update worker publishes for the studio path: the folded filter
    pair (room response of the source direction, decoded to both ears) for
    the newest position, room, decoder and ambisonic order. Built and freed
    by the worker; the audio thread takes the kernel at the start of a block. */
struct StudioPathSet
{
    std::unique_ptr<PairKernel> pair; // null: keep the current pair

    bool isEmpty() const noexcept { return pair == nullptr; }

    /** Takes over what an older set, published but never taken, carried and
        this one does not replace. */
    void mergeOlder (StudioPathSet& older) noexcept
    {
        if (pair == nullptr)
            pair = std::move (older.pair);
    }
};
} // namespace orbisona
