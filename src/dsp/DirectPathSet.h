#pragma once

#include <array>
#include <memory>

#include "dsp/PartitionedKernel.h"

namespace orbisona
{
/** What the update worker publishes for the direct path in one go: the
    newest HRIR kernels, interaural delays and ILD coefficients computed since
    the previous set. A field left empty means "unchanged".

    Built and freed by the update worker; taken whole by the audio thread at
    the start of a block (it moves the kernels out and copies the rest). */
struct DirectPathSet
{
    // HRIR kernels, [0] left ear, [1] right ear; null: keep the current one.
    std::unique_ptr<PartitionedKernel> hrir[2];

    // Interaural delays in samples at the prepared rate: the HRIR set's own
    // (model) and the ITD model's scaled by the head (custom). Each new pair
    // is crossfaded in over one block.
    bool hasDelays = false;
    float modelDelays[2] { 0.0f, 0.0f };
    float customDelays[2] { 0.0f, 0.0f };

    // Near-field ILD sections b0 b1 b2 a1 a2, in the order stage 0 left,
    // stage 0 right, stage 1 left, stage 1 right.
    bool hasIld = false;
    std::array<std::array<float, 5>, 4> ild {};

    bool isEmpty() const noexcept { return hrir[0] == nullptr && hrir[1] == nullptr && ! hasDelays && ! hasIld; }

    /** Takes over what an older set, published but never taken, carried and
        this one does not replace. */
    void mergeOlder (DirectPathSet& older) noexcept
    {
        for (int ear = 0; ear < 2; ++ear)
            if (hrir[ear] == nullptr)
                hrir[ear] = std::move (older.hrir[ear]);
        if (! hasDelays && older.hasDelays)
        {
            hasDelays = true;
            std::copy (older.modelDelays, older.modelDelays + 2, modelDelays);
            std::copy (older.customDelays, older.customDelays + 2, customDelays);
        }
        if (! hasIld && older.hasIld)
        {
            hasIld = true;
            ild = older.ild;
        }
    }
};
} // namespace orbisona
