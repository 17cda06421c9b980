#pragma once

// The interaural time difference of a rendered stereo signal: the lag of the
// cross-correlation peak between the ears, refined by a parabola through the
// peak and its neighbours. Plain C++ (the Unity host test has no JUCE).

#include <cmath>
#include <cstddef>
#include <vector>

namespace hosting
{
/** Lag (samples, fractional) at which `right` best matches `left` over
    [start, start + length), searched within +-maxLag. Positive when the
    right ear lags. */
inline double interauralLag (const float* left, const float* right, size_t start, size_t length, int maxLag = 48)
{
    auto corr = [&] (int lag) {
        double sum = 0.0;
        for (size_t i = start; i < start + length; ++i)
        {
            const long j = (long) i + lag;
            if (j >= 0)
                sum += (double) left[i] * (double) right[(size_t) j];
        }
        return sum;
    };
    int best = -maxLag;
    double bestValue = -1e300;
    std::vector<double> values;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        values.push_back (corr (lag));
        if (values.back() > bestValue)
        {
            bestValue = values.back();
            best = lag;
        }
    }
    const size_t k = (size_t) (best + maxLag);
    if (k == 0 || k + 1 >= values.size())
        return best;
    const double a = values[k - 1], b = values[k], c = values[k + 1];
    const double d = a - 2.0 * b + c;
    return d < 0.0 ? best + 0.5 * (a - c) / d : best;
}

/** Interaural lags of successive windows of `window` samples. The signal must
    reach at least maxLag samples past the last window. */
inline std::vector<double> windowedLags (const std::vector<float>& left, const std::vector<float>& right,
                                         size_t window, int maxLag = 48)
{
    std::vector<double> lags;
    for (size_t start = 0; start + window + (size_t) maxLag <= left.size(); start += window)
        lags.push_back (interauralLag (left.data(), right.data(), start, window, maxLag));
    return lags;
}

/** The period (in windows) of the sinusoid that best fits `x` (least squares
    over sine, cosine and mean), searched from minPeriod to maxPeriod. */
inline double dominantPeriod (const std::vector<double>& x, double minPeriod, double maxPeriod, double step = 0.01)
{
    double mean = 0.0;
    for (double v : x)
        mean += v;
    mean /= (double) x.size();
    double bestPeriod = minPeriod, bestPower = -1.0;
    for (double p = minPeriod; p <= maxPeriod; p += step)
    {
        double s = 0.0, c = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double w = 2.0 * M_PI * (double) i / p;
            s += (x[i] - mean) * std::sin (w);
            c += (x[i] - mean) * std::cos (w);
        }
        const double power = s * s + c * c;
        if (power > bestPower)
        {
            bestPower = power;
            bestPeriod = p;
        }
    }
    return bestPeriod;
}
} // namespace hosting
