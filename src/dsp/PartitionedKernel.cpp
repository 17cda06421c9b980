/*
 * Builds kernels for uniformly partitioned overlap-save convolution. prepare fixes P and plans
 * real transforms of 2P points, and must come first. build keeps a sanitised copy of the response,
 * cuts it into P-sample chunks, zero-pads each to 2P, scales it and transforms it into consecutive
 * spectrum slots.
 */
#include "dsp/PartitionedKernel.h"

#include <algorithm>
#include <cmath>

namespace orbisona
{
std::size_t KernelBuilder::slotFloatsFor (int p) noexcept
{
    return fftw::alignedCount ((std::size_t) (2 * (p + 1)));
}

void KernelBuilder::prepare (int p)
{
    partitionSize = p;
    plans = fftw::realPlans (2 * p);
}

int KernelBuilder::partitionsFor (int length) const noexcept
{
    if (partitionSize <= 0)
        return 1;
    // Example: a length of 1000 with P = 256 gives 4 partitions, and a length of 0 still gives 1.
    return std::max (1, (length + partitionSize - 1) / partitionSize);
}

std::unique_ptr<PartitionedKernel> KernelBuilder::build (const float* ir, int length) const
{
    // The static lifetime keeps the substituted pointer valid; a unit impulse passes input through
    // unchanged.
    static const float unitImpulse = 1.0f;
    if (ir == nullptr || length <= 0)
    {
        ir = &unitImpulse;
        length = 1;
    }

    const int P = partitionSize;
    auto k = std::make_unique<PartitionedKernel>();
    k->partitionSize = P;
    k->numPartitions = partitionsFor (length);
    k->slotFloats = slotFloatsFor (P);
    k->spectra.allocate ((std::size_t) k->numPartitions * k->slotFloats);
    k->ir.resize ((std::size_t) length);
    for (int i = 0; i < length; ++i)
        k->ir[(std::size_t) i] = std::isfinite (ir[i]) ? ir[i] : 0.0f;

    fftw::AlignedFloats time ((std::size_t) (2 * P));
    const float scale = 1.0f / (float) (2 * P);
    for (int part = 0; part < k->numPartitions; ++part)
    {
        // Clearing the buffer provides the zero upper half and removes the previous partition's
        // samples.
        time.clear();
        // Only the last partition can be shorter; for a length of 1000 with P = 256, partition 3
        // holds 232 samples.
        const int count = std::min (P, length - part * P);
        for (int i = 0; i < count; ++i)
            time.get()[i] = k->ir[(std::size_t) (part * P + i)] * scale;
        fftwf_execute_dft_r2c (plans.forward, time.get(),
                               reinterpret_cast<fftwf_complex*> (k->spectra.get() + (std::size_t) part * k->slotFloats));
    }
    return k;
}
} // namespace orbisona
