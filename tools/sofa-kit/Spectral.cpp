/*
 * Wraps FFTW real-to-complex and complex-to-real transforms and builds signal tools on them. Each
 * call creates, runs and destroys its own plan, with planning and destruction serialised on one
 * mutex. minimumPhaseFromMagnitude takes the log magnitude, inverts it to a cepstrum, folds it,
 * transforms back, exponentiates and inverts again. fractionalShift applies a linear phase, and
 * minimumPhaseLag combines both transforms with minimumPhaseFromMagnitude.
 */
#include "Spectral.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace sofakit
{
namespace
{
// A function-local static exists before any first use from any thread; FFTW's planner is not
// thread-safe, so plan creation and destruction both lock it.
std::mutex& planMutex()
{
    static std::mutex m;
    return m;
}
} // namespace

std::vector<Complex> forwardFft (const std::vector<double>& x, int n)
{
    std::vector<double> in ((size_t) n, 0.0);
    // Input shorter than n is zero-padded; longer input is cut to its first n samples.
    std::copy_n (x.begin(), std::min<size_t> (x.size(), (size_t) n), in.begin());
    std::vector<Complex> out ((size_t) n / 2 + 1);
    fftw_plan plan;
    {
        std::lock_guard<std::mutex> lock (planMutex());
        plan = fftw_plan_dft_r2c_1d (n, in.data(), reinterpret_cast<fftw_complex*> (out.data()), FFTW_ESTIMATE);
    }
    fftw_execute (plan);
    {
        std::lock_guard<std::mutex> lock (planMutex());
        fftw_destroy_plan (plan);
    }
    return out;
}

std::vector<double> inverseFft (const std::vector<Complex>& spectrum, int n)
{
    // Copied because a complex-to-real transform may overwrite its input; resize pads missing bins
    // with zeros or drops extra ones.
    std::vector<Complex> in (spectrum);
    in.resize ((size_t) n / 2 + 1);
    std::vector<double> out ((size_t) n);
    fftw_plan plan;
    {
        std::lock_guard<std::mutex> lock (planMutex());
        plan = fftw_plan_dft_c2r_1d (n, reinterpret_cast<fftw_complex*> (in.data()), out.data(), FFTW_ESTIMATE);
    }
    fftw_execute (plan);
    {
        std::lock_guard<std::mutex> lock (planMutex());
        fftw_destroy_plan (plan);
    }
    // FFTW leaves the inverse unnormalised, so without this a forward-then-inverse pair would
    // return n times x.
    for (auto& v : out)
        v /= n;
    return out;
}

std::vector<double> minimumPhaseFromMagnitude (const std::vector<double>& magnitude, int n, int numTaps)
{
    const int bins = n / 2 + 1;
    std::vector<Complex> logMag ((size_t) bins);
    // The 1e-12 floor keeps the log finite at spectral zeros; imaginary parts stay zero, so the
    // inverse gives the real cepstrum.
    for (int k = 0; k < bins; ++k)
        logMag[(size_t) k] = std::log (std::max (magnitude[(size_t) k], 1e-12));

    std::vector<double> cepstrum = inverseFft (logMag, n);
    // Fold: keep c[0] and c[n/2], double the causal part, drop the rest.
    for (int i = 1; i < n / 2; ++i)
        cepstrum[(size_t) i] *= 2.0;
    for (int i = n / 2 + 1; i < n; ++i)
        cepstrum[(size_t) i] = 0.0;

    std::vector<Complex> spectrum = forwardFft (cepstrum, n);
    for (auto& c : spectrum)
        c = std::exp (c);
    std::vector<double> h = inverseFft (spectrum, n);
    h.resize ((size_t) numTaps);

    // Short half-Hann fade over the last taps so truncation does not click.
    const int fade = std::max (1, numTaps / 16);
    // Example: numTaps 256 gives fade 16; the first faded tap is scaled by about 0.99 and the last
    // by about 0.0085, never exactly zero.
    for (int i = 0; i < fade; ++i)
        h[(size_t) (numTaps - fade + i)] *= 0.5 * (1.0 + std::cos (M_PI * (i + 1) / (fade + 1)));
    return h;
}

std::vector<double> fractionalShift (const std::vector<double>& x, double delay, int fftSize)
{
    auto spectrum = forwardFft (x, fftSize);
    const int bins = fftSize / 2 + 1;
    for (int k = 0; k < bins; ++k)
    {
        const double w = 2.0 * M_PI * k / fftSize;
        // Multiplying bin k by e^{-i w delay} delays by delay samples; content pushed past fftSize
        // wraps around the frame.
        spectrum[(size_t) k] *= std::polar (1.0, -w * delay);
    }
    // The Nyquist bin of a real signal must stay real.
    if (fftSize % 2 == 0)
        spectrum[(size_t) fftSize / 2] = spectrum[(size_t) fftSize / 2].real() * std::cos (M_PI * delay);
    auto y = inverseFft (spectrum, fftSize);
    if (delay < 0.0)
    {
        // Samples advanced before time 0 wrap to the end of the FFT frame; they
        // are pre-onset silence and are dropped with the frame's tail.
    }
    // Only the first x.size() samples are kept, so a positive delay drops the shifted tail.
    y.resize (x.size());
    return y;
}

} // namespace sofakit

namespace sofakit
{
double minimumPhaseLag (const std::vector<double>& x)
{
    constexpr int oversampling = 8;
    int n = 1;
    // n is the smallest power of two of at least 4 x.size(); 200 samples give 800, so n = 1024.
    while (n < (int) x.size() * 4)
        n *= 2;
    const auto spectrum = forwardFft (x, n);
    std::vector<double> magnitude (spectrum.size());
    for (size_t k = 0; k < spectrum.size(); ++k)
        magnitude[k] = std::abs (spectrum[k]);
    const auto minimum = minimumPhaseFromMagnitude (magnitude, n, n / 2);
    const auto minimumSpectrum = forwardFft (minimum, n);

    // Cross-correlation of x with its minimum-phase version, band-limited
    // interpolation by zero-padding the cross spectrum.
    std::vector<Complex> cross ((size_t) n * oversampling / 2 + 1, Complex (0.0, 0.0));
    for (size_t k = 0; k < spectrum.size(); ++k)
        cross[k] = spectrum[k] * std::conj (minimumSpectrum[k]);
    // In the 8n-point inverse this bin is no longer Nyquist and counts for both positive and
    // negative frequency, so halving keeps its weight.
    cross[(size_t) n / 2] *= 0.5;
    const auto r = inverseFft (cross, n * oversampling);

    // Lags from -n/4 to +n/2 samples (wrapped below 0).
    const int total = n * oversampling;
    int best = 0;
    double bestValue = -1e300;
    for (int i = -total / 4; i < total / 2; ++i)
    {
        // Negative lags come from the end of r, where the circular correlation stores them; the
        // strict > keeps the first of equal peaks.
        const double v = r[(size_t) ((i + total) % total)];
        if (v > bestValue)
        {
            bestValue = v;
            best = i;
        }
    }
    const double a = r[(size_t) ((best - 1 + total) % total)], b = bestValue, c = r[(size_t) ((best + 1) % total)];
    const double denom = a - 2.0 * b + c;
    // Parabolic fit, used only when the three points curve downwards; e.g. a 0.8, b 1, c 0.9 give
    // offset 0.167, and best 20 yields 20.167 / 8, about 2.52 samples.
    const double offset = denom < 0.0 ? 0.5 * (a - c) / denom : 0.0;
    return (best + offset) / oversampling;
}
} // namespace sofakit
