#pragma once

#include <complex>
#include <vector>

namespace sofakit
{
using Complex = std::complex<double>;

/*  Real FFTs in double precision (FFTW), usable from several threads:
    plan creation is serialised, execution is not. Spectra hold n/2 + 1 bins
    with the DFT sign convention X[k] = sum x[t] e^{-2 pi i k t / n}. */
std::vector<Complex> forwardFft (const std::vector<double>& x, int n);
/** Inverse of forwardFft, scaled by 1/n. */
std::vector<double> inverseFft (const std::vector<Complex>& spectrum, int n);

/** Minimum-phase impulse response of `numTaps` samples whose magnitude
    follows `magnitude` (n/2 + 1 bins of an n-point DFT), by the folded
    real cepstrum. */
std::vector<double> minimumPhaseFromMagnitude (const std::vector<double>& magnitude, int n, int numTaps);

/** x delayed by `delay` samples (fractional, may be negative) with
    band-limited interpolation, computed in a zero-padded FFT of `fftSize`
    points; the result has x.size() samples. */
std::vector<double> fractionalShift (const std::vector<double>& x, double delay, int fftSize);

} // namespace sofakit

namespace sofakit
{
/** Time shift in samples (fractional) that best aligns x with its own
    minimum-phase version: the lag of the peak of their cross-correlation.
    A robust measure of a response's excess delay. */
double minimumPhaseLag (const std::vector<double>& x);
} // namespace sofakit
