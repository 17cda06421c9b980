#include "dsp/Equalizer3.h"

#include <cmath>
namespace orbisona
{
namespace
{
// Multiplies n samples by a gain ramped from `from` to `to` over the block
// (sample i gets from + (i+1)/n x (to - from)): the last sample is at the new gain.
void applyRampedGain (float* x, float from, float to, int n) noexcept
{
    if (from == to)
    {
        if (to == 0.0f)
            juce::FloatVectorOperations::clear (x, n);
        else if (to != 1.0f)
            juce::FloatVectorOperations::multiply (x, to, n);
        return;
    }
    const float step = (to - from) / (float) n;
    for (int i = 0; i < n; ++i)
        x[i] *= from + (float) (i + 1) * step;
}
} // namespace

std::array<double, 5> Equalizer3::butterworth (bool highPass, double fc, double fs) noexcept
{
    const double sqrt2 = std::sqrt (2.0);
    const double t = std::tan (juce::MathConstants<double>::pi * fc / fs);
    if (! highPass)
    {
        const double K = 1.0 / t;
        const double b0 = 1.0 / (1.0 + sqrt2 * K + K * K);
        return { b0, 2.0 * b0, b0, 2.0 * (1.0 - K * K) * b0, (1.0 - sqrt2 * K + K * K) * b0 };
    }
    const double K = t;
    const double b0 = 1.0 / (1.0 + sqrt2 * K + K * K);
    return { b0, -2.0 * b0, b0, 2.0 * (K * K - 1.0) * b0, (1.0 - sqrt2 * K + K * K) * b0 };
}

void Equalizer3::prepareToPlay (double newSampleRate, int newBlockSize)
{
    newBlockSize = juce::jmax (1, newBlockSize);
    if (newSampleRate == sampleRate && newBlockSize == blockSize)
        return;
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    work.allocate ((size_t) blockSize, true);
    input.allocate ((size_t) blockSize, true);

    const bool highPass[4] = { false, true, false, true };
    const double frequency[4] = { lowCrossover, lowCrossover, highCrossover, highCrossover };
    for (int k = 0; k < 4; ++k)
    {
        const auto c = butterworth (highPass[k], frequency[k], sampleRate);
        for (int channel = 0; channel < 2; ++channel)
            sections[2 * k + channel].setCoefficients ((float) c[0], (float) c[1], (float) c[2], (float) c[3], (float) c[4]);
    }
}

void Equalizer3::setBandGains (float low, float mid, float high) noexcept
{
    const float g[3] = { low, mid, high };
    for (int b = 0; b < 3; ++b)
        targetGains[b].store (std::isfinite (g[b]) && g[b] > 0.0f ? g[b] : 0.0f, std::memory_order_relaxed);
}

void Equalizer3::process (float* left, float* right, int n) noexcept
{
    if (sampleRate <= 0.0 || n <= 0 || n > blockSize)
        return;
    float from[3];
    for (int b = 0; b < 3; ++b)
        from[b] = appliedGains[b];
    float to[3];
    for (int b = 0; b < 3; ++b)
        to[b] = targetGains[b].load (std::memory_order_relaxed);

    for (int channel = 0; channel < 2; ++channel)
    {
        float* x = channel == 0 ? left : right;
        using FVO = juce::FloatVectorOperations;
        FVO::copy (input.get(), x, n);

        // Low band.
        FVO::copy (work.get(), input.get(), n);
        sections[0 + channel].process (work.get(), n);
        applyRampedGain (work.get(), from[0], to[0], n);
        FVO::copy (x, work.get(), n);

        // Middle band.
        FVO::copy (work.get(), input.get(), n);
        sections[2 + channel].process (work.get(), n);
        sections[4 + channel].process (work.get(), n);
        applyRampedGain (work.get(), from[1], to[1], n);
        FVO::add (x, work.get(), n);

        // High band.
        sections[6 + channel].process (input.get(), n);
        applyRampedGain (input.get(), from[2], to[2], n);
        FVO::add (x, input.get(), n);
    }
    for (int b = 0; b < 3; ++b)
        appliedGains[b] = to[b];
}
} // namespace orbisona
