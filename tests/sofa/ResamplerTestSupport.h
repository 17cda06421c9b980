#pragma once

#include "dsp/FftwSupport.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

using namespace orbisona;

/** Spectral comparison of resampled responses. */
namespace resamplertest
{
/** Energy of (a - b) relative to the energy of b, in dB, counted over the
    frequencies from 0 to `bandFraction` of the Nyquist frequency (both
    responses zero-padded to a power of two of at least twice their length,
    so the comparison is of the linear, not circular, spectra). Against a
    silent b, the error energy itself in dB. */
inline double inBandErrorDb (const float* a, const float* b, int length, double bandFraction)
{
    int size = 1;
    while (size < 2 * length)
        size *= 2;

    orbisona::fftw::AlignedFloats time ((size_t) size), spectrumA ((size_t) size + 2), spectrumB ((size_t) size + 2);
    fftwf_plan plan = nullptr;
    {
        std::lock_guard<std::mutex> lock (orbisona::fftw::plannerMutex());
        plan = fftwf_plan_dft_r2c_1d (size, time.get(), spectrumA.complex(), FFTW_ESTIMATE);
    }

    std::copy (a, a + length, time.get());
    fftwf_execute_dft_r2c (plan, time.get(), spectrumA.complex());
    std::fill (time.get(), time.get() + size, 0.0f);
    std::copy (b, b + length, time.get());
    fftwf_execute_dft_r2c (plan, time.get(), spectrumB.complex());

    {
        std::lock_guard<std::mutex> lock (orbisona::fftw::plannerMutex());
        fftwf_destroy_plan (plan);
    }

    double error = 0.0, reference = 0.0;
    const int lastBin = (int) (bandFraction * size / 2);
    for (int k = 0; k <= lastBin; ++k)
    {
        const double re = spectrumA.complex()[k][0] - spectrumB.complex()[k][0];
        const double im = spectrumA.complex()[k][1] - spectrumB.complex()[k][1];
        error += re * re + im * im;
        reference += (double) spectrumB.complex()[k][0] * spectrumB.complex()[k][0]
                     + (double) spectrumB.complex()[k][1] * spectrumB.complex()[k][1];
    }
    // A silent reference: the error's own level (relative to a unit impulse)
    if (reference < 1.0e-12)
        return 10.0 * std::log10 (std::max (error, 1.0e-30));
    return 10.0 * std::log10 (std::max (error / reference, 1.0e-30));
}
} // namespace resamplertest
