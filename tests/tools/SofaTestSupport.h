#pragma once

// Helpers shared by the data-file tests: opening the generated SOFA files and
// a few independent signal measurements.

#include <fftw3.h>
#include <mysofa.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace sofatest
{
struct EasyDeleter
{
    void operator() (MYSOFA_EASY* e) const { mysofa_close (e); }
};
struct HrtfDeleter
{
    void operator() (MYSOFA_HRTF* h) const { mysofa_free (h); }
};
using Easy = std::unique_ptr<MYSOFA_EASY, EasyDeleter>;
using Hrtf = std::unique_ptr<MYSOFA_HRTF, HrtfDeleter>;

inline Easy open (const juce::File& f, float rate, int& filterLength, int& err, float angleStep = 0.5f)
{
    return Easy (mysofa_open_advanced (f.getFullPathName().toRawUTF8(), rate, &filterLength, &err, false, angleStep, 0.01f));
}

/** The file as stored (no resampling, no conversion). */
inline Hrtf load (const juce::File& f)
{
    int err = 0;
    return Hrtf (mysofa_load (f.getFullPathName().toRawUTF8(), &err));
}

/** Program direction (azimuth to the right, radians) to the Cartesian point
    libmysofa is asked for: y is minus the program's sine. */
inline void cartesian (double azimuth, double elevation, double distance, float p[3])
{
    p[0] = (float) (distance * std::cos (elevation) * std::cos (azimuth));
    p[1] = (float) (-distance * std::cos (elevation) * std::sin (azimuth));
    p[2] = (float) (distance * std::sin (elevation));
}

/** Power spectrum |X[k]|^2 of x in an n-point real FFT. */
inline std::vector<double> powerSpectrum (const float* x, int length, int n)
{
    std::vector<float> in ((size_t) n, 0.0f);
    std::copy (x, x + std::min (length, n), in.begin());
    std::vector<fftwf_complex> out ((size_t) n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d (n, in.data(), out.data(), FFTW_ESTIMATE);
    fftwf_execute (plan);
    fftwf_destroy_plan (plan);
    std::vector<double> p ((size_t) n / 2 + 1);
    for (size_t k = 0; k < p.size(); ++k)
        p[k] = (double) out[k][0] * out[k][0] + (double) out[k][1] * out[k][1];
    return p;
}

/** Energy of x between lo and hi Hz. */
inline double bandEnergy (const float* x, int length, double rate, double lo, double hi)
{
    int n = 1;
    while (n < length * 2)
        n *= 2;
    const auto p = powerSpectrum (x, length, n);
    double e = 0.0;
    for (size_t k = 0; k < p.size(); ++k)
    {
        const double f = (double) k * rate / n;
        if (f >= lo && f <= hi)
            e += p[k];
    }
    return e;
}

/** x band-limited to lo..hi Hz (brick-wall in a zero-padded FFT). */
inline std::vector<float> bandPass (const float* x, int length, double rate, double lo, double hi)
{
    int n = 1;
    while (n < length * 2)
        n *= 2;
    std::vector<float> buffer ((size_t) n, 0.0f);
    std::copy (x, x + length, buffer.begin());
    std::vector<fftwf_complex> spectrum ((size_t) n / 2 + 1);
    fftwf_plan forward = fftwf_plan_dft_r2c_1d (n, buffer.data(), spectrum.data(), FFTW_ESTIMATE);
    fftwf_execute (forward);
    fftwf_destroy_plan (forward);
    for (size_t k = 0; k < spectrum.size(); ++k)
    {
        const double f = (double) k * rate / n;
        if (f < lo || f > hi)
            spectrum[k][0] = spectrum[k][1] = 0.0f;
    }
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d (n, spectrum.data(), buffer.data(), FFTW_ESTIMATE);
    fftwf_execute (inverse);
    fftwf_destroy_plan (inverse);
    std::vector<float> y ((size_t) length);
    for (int i = 0; i < length; ++i)
        y[(size_t) i] = buffer[(size_t) i] / (float) n;
    return y;
}

/** Woodworth's far-field ITD of a sphere of circumference c (mm) at lateral
    angle theta (radians), seconds, speed of sound 343 m/s. */
inline double woodworthItd (double circumferenceMm, double theta)
{
    const double a = circumferenceMm / 1000.0 / (2.0 * M_PI);
    return a / 343.0 * (theta + std::sin (theta));
}
} // namespace sofatest
