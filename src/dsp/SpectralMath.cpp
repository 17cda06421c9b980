/*
 * Provides complex multiply-accumulate kernels on interleaved spectra. Each loop steps two floats
 * per bin, with the real part at k and the imaginary part at k + 1, and applies (ar + i ai)(br + i
 * bi) = (ar br - ai bi) + i(ar bi + ai br). The __restrict qualifiers promise non-overlapping
 * arrays, which lets the compiler vectorise the loops. On GCC builds for x86-64 Linux, each
 * function is cloned for AVX2 and a default target, and the choice is made when the library loads.
 */
#include "dsp/SpectralMath.h"

namespace orbisona::spectral
{
// The complex products dominate the cost of long responses: on x86-64 Linux
// they get an AVX2 version picked at load time besides the SSE2 baseline.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(__clang__) \
    && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__) // ifunc resolvers run before sanitizers start
 #define ORBISONA_SPECTRAL_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define ORBISONA_SPECTRAL_CLONES
#endif

// Example: a = (1, 2) and b = (3, 4) add (-5, 10) to the bin in acc.
ORBISONA_SPECTRAL_CLONES void multiplyAccumulate (float* __restrict acc, const float* __restrict a,
                                                  const float* __restrict b, int numBins) noexcept
{
    for (int k = 0; k < 2 * numBins; k += 2)
    {
        const float ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
        acc[k] += ar * br - ai * bi;
        acc[k + 1] += ar * bi + ai * br;
    }
}

// Reads each bin of `a` once and uses it for both ears, which is cheaper than two
// multiplyAccumulate calls.
ORBISONA_SPECTRAL_CLONES void multiplyAccumulatePair (float* __restrict accL, float* __restrict accR,
                                                      const float* __restrict a, const float* __restrict bL,
                                                      const float* __restrict bR, int numBins) noexcept
{
    for (int k = 0; k < 2 * numBins; k += 2)
    {
        const float ar = a[k], ai = a[k + 1];
        const float lr = bL[k], li = bL[k + 1], rr = bR[k], ri = bR[k + 1];
        accL[k] += ar * lr - ai * li;
        accL[k + 1] += ar * li + ai * lr;
        accR[k] += ar * rr - ai * ri;
        accR[k + 1] += ar * ri + ai * rr;
    }
}

// Writes `out` instead of adding to it, so `out` needs no clearing beforehand.
ORBISONA_SPECTRAL_CLONES void multiplyAdd (float* __restrict out, const float* __restrict base,
                                           const float* __restrict a, const float* __restrict b,
                                           int numBins) noexcept
{
    for (int k = 0; k < 2 * numBins; k += 2)
    {
        const float ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
        out[k] = base[k] + ar * br - ai * bi;
        out[k + 1] = base[k + 1] + ar * bi + ai * br;
    }
}

// The count is in floats, not bins, so a spectrum of B bins passes 2B.
ORBISONA_SPECTRAL_CLONES void addScaled (float* __restrict acc, const float* __restrict a, float w,
                                         int numFloats) noexcept
{
    for (int i = 0; i < numFloats; ++i)
        acc[i] += w * a[i];
}
} // namespace orbisona::spectral
