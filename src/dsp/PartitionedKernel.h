#pragma once

#include <memory>
#include <vector>

#include "dsp/FftwSupport.h"

namespace orbisona
{
/** One impulse response cut into partitions of P samples and transformed:
    the spectra of a uniformly partitioned overlap-save convolution with
    transforms of 2P points, pre-scaled by 1/(2P) so that the unnormalised
    inverse transform gives the convolution directly.

    Immutable once built. Built by a KernelBuilder on a worker thread (or any
    thread but the audio thread); the audio thread only reads it. */
struct PartitionedKernel
{
    int partitionSize = 0;        // P, samples
    int numPartitions = 0;        // ceil(length / P), at least 1
    std::size_t slotFloats = 0;   // floats per spectrum (P + 1 complex values, padded)
    fftw::AlignedFloats spectra;  // numPartitions x slotFloats
    std::vector<float> ir;        // the response itself, to rebuild it for another P

    const float* partition (int k) const noexcept { return spectra.get() + (std::size_t) k * slotFloats; }
};

/** Turns impulse responses into PartitionedKernels of one partition size.

    Threads: one builder belongs to one thread at a time (the update worker,
    or a message thread while audio is stopped). prepare and build allocate. */
class KernelBuilder
{
public:
    /** Sets the partition size P (a power of two >= 16) and plans its
        transforms. */
    void prepare (int partitionSize);

    int getPartitionSize() const noexcept { return partitionSize; }

    /** Partitions of a response of `length` samples (at least 1). */
    int partitionsFor (int length) const noexcept;

    /** Builds the kernel of `length` samples at `ir`. A null or empty response
        becomes a one-sample unit impulse; non-finite samples are taken as 0.
        Requires prepare. */
    std::unique_ptr<PartitionedKernel> build (const float* ir, int length) const;

    /** Floats per spectrum slot for partition size P. */
    static std::size_t slotFloatsFor (int partitionSize) noexcept;

private:
    int partitionSize = 0;
    fftw::RealPlans plans;
};
} // namespace orbisona
