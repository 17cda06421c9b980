#pragma once

namespace orbisona::spectral
{
/** Complex arithmetic on interleaved spectra (re, im, re, im, ...) of
    `numBins` bins. Arrays must not overlap. */

/** acc += a x b. */
void multiplyAccumulate (float* acc, const float* a, const float* b, int numBins) noexcept;

/** accL += a x bL and accR += a x bR: one input spectrum, two ears. */
void multiplyAccumulatePair (float* accL, float* accR, const float* a, const float* bL, const float* bR,
                             int numBins) noexcept;

/** out = base + a x b. */
void multiplyAdd (float* out, const float* base, const float* a, const float* b, int numBins) noexcept;

/** acc += w x a over `numFloats` floats (a weighted sum of spectra). */
void addScaled (float* acc, const float* a, float w, int numFloats) noexcept;
} // namespace orbisona::spectral
