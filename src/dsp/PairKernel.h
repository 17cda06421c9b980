#pragma once

#include <array>
#include <memory>

#include "dsp/FftwSupport.h"

namespace orbisona
{
/** How a PairConvolver cuts a response into partitions: levels of growing
    partition size. Level 0 has partitions of P0 samples (the next power of
    two of the maximum block size) and is convolved at once, with no latency.
    Every further level l has partitions of Q_l samples (Q_l = Q_{l-1} x ratio)
    and starts at tap 2 Q_l: its input frames complete every Q_l samples and
    their output is due Q_l samples later, so the level's work is spread over
    the Q_l samples in between. Level l covers taps [2 Q_l, 2 Q_{l+1}); the
    last level covers the rest of the response, however long.

    Level 0 therefore covers taps [0, 2 Q_1) in 2 Q_1 / P0 partitions; with a
    single level the scheme is a uniform partitioned convolution. */
struct PartitionScheme
{
    static constexpr int maxLevels = 5;

    int numLevels = 0;
    std::array<int, maxLevels> size {}; // partition size of each level, samples

    /** The scheme used for blocks of up to `maxBlockSize` samples (any value
        >= 1; larger blocks still work, in several partitions). */
    static PartitionScheme forBlockSize (int maxBlockSize);

    /** P0 = next power of two of maxBlockSize (16 .. 8192), then `tailLevels`
        levels, each `ratio` (a power of two >= 2) times the previous one. */
    static PartitionScheme make (int maxBlockSize, int ratio, int tailLevels);

    /** First tap of level l. */
    int start (int level) const noexcept { return level == 0 ? 0 : 2 * size[(size_t) level]; }
    /** Partitions of level l for a response of `length` samples. */
    int partitionsFor (int level, int length) const noexcept;

    bool operator== (const PartitionScheme& o) const noexcept { return numLevels == o.numLevels && size == o.size; }
    bool operator!= (const PartitionScheme& o) const noexcept { return ! operator== (o); }
};

/** One stereo pair of impulse responses (left ear, right ear) of `length`
    samples, cut into the partitions of a PartitionScheme and transformed:
    for each level, partition and ear the spectrum of the partition zero-padded
    to 2 Q points (overlap-save), pre-scaled by 1 / (2 Q) so that FFTW's
    unnormalised inverse transform gives the convolution directly.

    Immutable once built (by a PairKernelBuilder, on a worker thread); the
    audio thread only reads it. A kernel of length 0 is silence: it has no
    partitions. */
struct PairKernel
{
    PartitionScheme scheme;
    int length = 0;                                       // samples
    std::array<int, PartitionScheme::maxLevels> numPartitions {};
    std::array<std::size_t, PartitionScheme::maxLevels> levelOffset {}; // floats into spectra
    std::array<std::size_t, PartitionScheme::maxLevels> slotFloats {};  // floats per spectrum
    fftw::AlignedFloats spectra;

    /** Spectrum of partition `index` of level `level` for ear 0 (left) or 1 (right). */
    const float* partition (int level, int index, int ear) const noexcept
    {
        return spectra.get() + levelOffset[(size_t) level] + (std::size_t) (2 * index + ear) * slotFloats[(size_t) level];
    }
};

/** Builds PairKernels for one partition scheme.

    Threads: one thread at a time (the update worker, or the message thread
    while audio is stopped). Everything allocates except the getters. */
class PairKernelBuilder
{
public:
    /** Chooses the scheme for blocks of up to `maxBlockSize` samples and plans
        its transforms (under FFTW's planner lock). */
    void prepare (int maxBlockSize);

    /** Same with an explicit scheme (benchmarks compare schemes with it). */
    void prepare (const PartitionScheme& scheme);

    /** The kernel of `length` samples per ear at `left` and `right`. Non-finite
        samples are taken as 0; a length of 0 (or a null pointer) gives a
        silent kernel. Requires prepare. */
    std::unique_ptr<PairKernel> build (const float* left, const float* right, int length) const;

    /** The kernel of sum_i weights[i] x response_i, computed from the stored
        spectra (no transform). Every kernel must come from a builder with
        this builder's scheme; null kernels count as silence. The result has the
        largest length of the terms. */
    std::unique_ptr<PairKernel> weightedSum (const PairKernel* const* kernels, const float* weights, int count) const;

    int getMaxBlockSize() const noexcept { return maxBlockSize; }
    const PartitionScheme& getScheme() const noexcept { return scheme; }

    /** Floats per spectrum slot for partition size Q. */
    static std::size_t slotFloatsFor (int partitionSize) noexcept;

private:
    std::unique_ptr<PairKernel> allocate (int length) const;

    int maxBlockSize = 0;
    PartitionScheme scheme;
    std::array<fftw::RealPlans, PartitionScheme::maxLevels> plans {};
};
} // namespace orbisona
