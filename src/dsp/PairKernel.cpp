/*
 * Turns a stereo response into per-level partition spectra for overlap-save convolution.
 * PartitionScheme::make and forBlockSize choose the partition sizes, and partitionsFor counts how
 * many partitions of each level a given length needs. PairKernelBuilder::prepare stores the scheme
 * and plans one pair of real transforms of 2Q points per level; it must run before build or
 * weightedSum. allocate lays all spectra out in one buffer, ordered by level, then partition, then
 * ear. build fills that buffer by forward transforms, and weightedSum adds existing spectra
 * without any transform.
 */
#include "dsp/PairKernel.h"

#include <algorithm>
#include <cmath>

#include <juce_core/juce_core.h>

#include "dsp/SpectralMath.h"

namespace orbisona
{
//==============================================================================
PartitionScheme PartitionScheme::make (int maxBlockSize, int ratio, int tailLevels)
{
    PartitionScheme s;
    // The block size is clamped to 16..8192 before rounding up, so 100 gives P0 = 128 and 20000
    // gives 8192.
    s.size[0] = (int) juce::nextPowerOfTwo (juce::jlimit (16, 8192, maxBlockSize));
    s.numLevels = 1;
    // The ratio is rounded up to a power of two and is at least 2, so 3 becomes 4 and 1 becomes 2.
    ratio = std::max (2, (int) juce::nextPowerOfTwo (ratio));
    for (int l = 1; l <= tailLevels && l < maxLevels; ++l)
    {
        const int q = s.size[(size_t) (l - 1)] * ratio;
        // A level whose partitions would exceed 65536 samples ends the scheme early. With P0 =
        // 8192, a ratio of 8 gives 65536, which is kept, while a ratio of 16 stops at one level.
        if (q > 65536)
            break;
        s.size[(size_t) l] = q;
        s.numLevels = l + 1;
    }
    return s;
}

PartitionScheme PartitionScheme::forBlockSize (int maxBlockSize)
{
    // Chosen by measurement (bench/PairConvolverBench, BM_Scheme) for a
    // ~17,000-tap pair at 48 kHz: one level of long partitions, 8 times P0 up
    // to P0 = 128 and 4 times P0 for 256 and 512; from P0 = 1024 on the
    // uniform scheme costs less (its few partitions cost less than the long
    // level's transforms).
    const int p0 = (int) juce::nextPowerOfTwo (juce::jlimit (16, 8192, maxBlockSize));
    if (p0 <= 128)
        return make (maxBlockSize, 8, 1);
    if (p0 <= 512)
        return make (maxBlockSize, 4, 1);
    // With no tail levels the loop in make never runs, so the ratio has no effect and the scheme
    // is uniform.
    return make (maxBlockSize, 2, 0);
}

int PartitionScheme::partitionsFor (int level, int length) const noexcept
{
    if (level < 0 || level >= numLevels)
        return 0;
    const int q = size[(size_t) level];
    const int first = start (level);
    // Every level but the last ends where the next begins, and the last stretches to the response
    // length. Example: P0 = 128, Q1 = 1024 and a length of 17000 give level 0 16 partitions over
    // [0, 2048) and level 1 ceil(14952 / 1024) = 15.
    const int end = level + 1 < numLevels ? start (level + 1) : std::max (first, length);
    // The clamp at 0 means a response that ends before a level's first tap gets no partitions
    // there.
    const int covered = std::max (0, std::min (length, end) - first);
    return (covered + q - 1) / q;
}

//==============================================================================
std::size_t PairKernelBuilder::slotFloatsFor (int q) noexcept
{
    // A real transform of 2Q points yields Q + 1 complex values, two floats each, padded by
    // alignedCount.
    return fftw::alignedCount ((std::size_t) (2 * (q + 1)));
}

void PairKernelBuilder::prepare (int newMaxBlockSize)
{
    prepare (PartitionScheme::forBlockSize (newMaxBlockSize));
    // This overrides the P0 set by the scheme overload with the caller's block size (at least 1).
    maxBlockSize = std::max (1, newMaxBlockSize);
}

void PairKernelBuilder::prepare (const PartitionScheme& newScheme)
{
    scheme = newScheme;
    maxBlockSize = scheme.size[0];
    for (int l = 0; l < scheme.numLevels; ++l)
        plans[(size_t) l] = fftw::realPlans (2 * scheme.size[(size_t) l]);
}

std::unique_ptr<PairKernel> PairKernelBuilder::allocate (int length) const
{
    auto k = std::make_unique<PairKernel>();
    k->scheme = scheme;
    k->length = std::max (0, length);
    std::size_t total = 0;
    for (int l = 0; l < scheme.numLevels; ++l)
    {
        k->numPartitions[(size_t) l] = scheme.partitionsFor (l, k->length);
        k->slotFloats[(size_t) l] = slotFloatsFor (scheme.size[(size_t) l]);
        k->levelOffset[(size_t) l] = total;
        // Each partition holds two slots, left then right, so a level takes 2 x partitions x
        // slotFloats floats.
        total += (std::size_t) (2 * k->numPartitions[(size_t) l]) * k->slotFloats[(size_t) l];
    }
    // A length of 0 leaves spectra unallocated; with every partition count at 0 nothing is read
    // from it.
    if (total > 0)
        k->spectra.allocate (total);
    return k;
}

std::unique_ptr<PairKernel> PairKernelBuilder::build (const float* left, const float* right, int length) const
{
    jassert (scheme.numLevels > 0);
    if (left == nullptr || right == nullptr)
        length = 0;
    auto k = allocate (length);

    // One buffer sized for the largest level's 2Q serves all levels.
    fftw::AlignedFloats time ((std::size_t) (2 * scheme.size[(size_t) (scheme.numLevels - 1)]));
    for (int l = 0; l < scheme.numLevels; ++l)
    {
        const int q = scheme.size[(size_t) l];
        const float scale = 1.0f / (float) (2 * q);
        for (int j = 0; j < k->numPartitions[(size_t) l]; ++j)
        {
            const int first = scheme.start (l) + j * q;
            const int count = std::min (q, length - first);
            for (int ear = 0; ear < 2; ++ear)
            {
                const float* src = (ear == 0 ? left : right) + first;
                float* t = time.get();
                // The whole 2Q is cleared so the upper half is the zero padding and nothing
                // remains from a larger earlier level.
                std::fill (t, t + 2 * q, 0.0f);
                for (int i = 0; i < count; ++i)
                    t[i] = std::isfinite (src[i]) ? src[i] * scale : 0.0f;
                fftwf_execute_dft_r2c (plans[(size_t) l].forward, t,
                                       reinterpret_cast<fftwf_complex*> (const_cast<float*> (k->partition (l, j, ear))));
            }
        }
    }
    return k;
}

std::unique_ptr<PairKernel> PairKernelBuilder::weightedSum (const PairKernel* const* kernels, const float* weights,
                                                            int count) const
{
    int length = 0;
    for (int i = 0; i < count; ++i)
        if (kernels[i] != nullptr)
        {
            jassert (kernels[i]->scheme == scheme);
            length = std::max (length, kernels[i]->length);
        }

    auto k = allocate (length);
    for (int i = 0; i < count; ++i)
    {
        const PairKernel* term = kernels[i];
        if (term == nullptr || term->scheme != scheme || weights[i] == 0.0f || ! std::isfinite (weights[i]))
            continue;
        for (int l = 0; l < scheme.numLevels; ++l)
        {
            // Both ears of all the term's partitions of this level are contiguous.
            const int floats = 2 * term->numPartitions[(size_t) l] * (int) term->slotFloats[(size_t) l];
            if (floats > 0)
                spectral::addScaled (k->spectra.get() + k->levelOffset[(size_t) l], term->partition (l, 0, 0),
                                     weights[i], floats);
        }
    }
    return k;
}
} // namespace orbisona
