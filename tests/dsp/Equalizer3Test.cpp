// The studio equalizer: Butterworth crossovers at their corners, band gains
// on tones well inside each band, and glitch-free gain changes.
#include <gtest/gtest.h>
#include "dsp/Equalizer3.h"
#include "support/TestSupport.h"

#include <cmath>
#include <complex>
#include <vector>

using namespace orbisona;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// |H(e^jw)| of b0 b1 b2 / 1 a1 a2 at `frequency`, evaluated directly.
double magnitudeDb (const std::array<float, 5>& c, double frequency, double rate)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * frequency / rate);
    const auto z2 = z1 * z1;
    const auto h = ((double) c[0] + (double) c[1] * z1 + (double) c[2] * z2) / (1.0 + (double) c[3] * z1 + (double) c[4] * z2);
    return 20.0 * std::log10 (std::abs (h));
}

// RMS in dB of the second half of the equalized tone (the first half settles the filters).
double toneLevelDb (Equalizer3& eq, double frequency, double rate, int block)
{
    const int n = ((int) rate / block) * block; // about a second
    std::vector<float> left ((size_t) n), right ((size_t) n);
    for (int i = 0; i < n; ++i)
        left[(size_t) i] = right[(size_t) i] = (float) std::sin (2.0 * pi * frequency * i / rate);
    for (int start = 0; start < n; start += block)
        eq.process (left.data() + start, right.data() + start, block);
    double sum = 0.0;
    for (int i = n / 2; i < n; ++i)
        sum += (double) left[(size_t) i] * left[(size_t) i];
    return 10.0 * std::log10 (sum / (n / 2) * 2.0); // a unit sine has mean square 1/2
}
} // namespace

TEST (Equalizer3, EverySectionIsAButterworthThreeDecibelsDownAtItsCorner)
{
    for (double rate : { 22050.0, 44100.0, 48000.0, 192000.0 })
    {
        Equalizer3 eq;
        eq.prepareToPlay (rate, 64);
        const double corner[4] = { 500.0, 500.0, 2000.0, 2000.0 };
        const bool high[4] = { false, true, false, true };
        for (int k = 0; k < 4; ++k)
            for (int channel = 0; channel < 2; ++channel)
            {
                const auto c = eq.getSectionCoefficients (2 * k + channel);
                SCOPED_TRACE (testing::Message() << rate << " Hz, section " << k);
                EXPECT_NEAR (magnitudeDb (c, corner[k], rate), -3.0103, 0.01);
                // A decade into the stop band a second-order section is 40 dB
                // down (where the bilinear transform's warping is negligible).
                const double stop = high[k] ? corner[k] / 10.0 : corner[k] * 10.0;
                if (stop < rate / 20.0)
                {
                    EXPECT_NEAR (magnitudeDb (c, stop, rate), -40.0, 1.0);
                }
                // And flat in its pass band.
                EXPECT_NEAR (magnitudeDb (c, high[k] ? rate / 2.0 * 0.95 : 10.0, rate), 0.0, 0.05);
            }
    }
}

TEST (Equalizer3, EachBandGainActsOnItsOwnBand)
{
    struct Case { float low, mid, high; double tone; double expectedDb; };
    // Tones far inside a band (a decade or more from the crossovers, where
    // the neighbouring bands' slopes are 50 dB or more down): the band's gain.
    const Case cases[] = {
        { 1.0f, 1.0f, 0.01f, 20000.0, -40.0 }, { 1.0f, 1.0f, 0.01f, 80.0, 0.0 },
        { 0.01f, 1.0f, 1.0f, 20.0, -40.0 },    { 0.01f, 1.0f, 1.0f, 12000.0, 0.0 },
        { 1.0f, 0.0f, 1.0f, 60.0, 0.0 },       { 1.0f, 1.0f, 1.0f, 60.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        Equalizer3 eq;
        eq.prepareToPlay (48000.0, 256);
        eq.setBandGains (c.low, c.mid, c.high);
        SCOPED_TRACE (testing::Message() << "tone " << c.tone << " gains " << c.low << " " << c.mid << " " << c.high);
        EXPECT_NEAR (toneLevelDb (eq, c.tone, 48000.0, 256), c.expectedDb, 2.0);
    }
}

TEST (Equalizer3, GainChangesAreRampedAndProcessingDoesNotAllocate)
{
    Equalizer3 eq;
    eq.prepareToPlay (48000.0, 128);
    std::vector<float> left (128), right (128);
    auto fill = [&] { std::fill (left.begin(), left.end(), 0.5f); std::fill (right.begin(), right.end(), 0.5f); };

    // Settle on a DC input (all of it in the low band), then drop the low band to 0.
    for (int i = 0; i < 400; ++i)
    {
        fill();
        eq.process (left.data(), right.data(), 128);
    }
    EXPECT_NEAR (left.back(), 0.5f, 1.0e-3f);
    eq.setBandGains (0.0f, 1.0f, 1.0f);
    fill();
    {
        testsupport::AllocationCounter allocations;
        eq.process (left.data(), right.data(), 128);
        EXPECT_EQ (allocations.count(), 0);
    }
    // Falls over the block, one step of 0.5 / 128 per sample at most.
    float largestStep = 0.0f;
    for (int i = 1; i < 128; ++i)
        largestStep = std::max (largestStep, std::abs (left[(size_t) i] - left[(size_t) i - 1]));
    EXPECT_LT (largestStep, 0.5f / 128.0f * 1.5f);
    EXPECT_NEAR (left.back(), 0.0f, 1.0e-3f);
}

TEST (Equalizer3, EqualsThreeBandFiltersRunPlainlyInDoublePrecision)
{
    // Reference: each section as its own difference equation in double
    // precision, bands summed with their gains: LP500 gL + LP2000(HP500) gM + HP2000 gH.
    struct Section
    {
        std::array<double, 5> c;
        double z1 = 0.0, z2 = 0.0;
        double operator() (double x)
        {
            const double y = c[0] * x + z1;
            z1 = z2 + c[1] * x - c[3] * y;
            z2 = c[2] * x - c[4] * y;
            return y;
        }
    };
    const double rate = 44100.0;
    const float gains[3] = { 0.5f, 2.0f, 0.25f };
    Equalizer3 eq;
    eq.prepareToPlay (rate, 100);
    eq.setBandGains (gains[0], gains[1], gains[2]);

    juce::Random random (5);
    const int n = 4000;
    std::array<std::vector<float>, 2> x { std::vector<float> (n), std::vector<float> (n) };
    for (auto& channel : x)
        for (auto& v : channel)
            v = 2.0f * random.nextFloat() - 1.0f;
    auto out = x;
    // Blocks of varying length; the first block ramps from the unit gains.
    for (int start = 0, size = 1; start < n; start += size, size = size % 93 + 7)
        eq.process (out[0].data() + start, out[1].data() + start, std::min (size, n - start));

    for (int channel = 0; channel < 2; ++channel)
    {
        Section lp500 { Equalizer3::butterworth (false, 500.0, rate) }, hp500 { Equalizer3::butterworth (true, 500.0, rate) };
        Section lp2k { Equalizer3::butterworth (false, 2000.0, rate) }, hp2k { Equalizer3::butterworth (true, 2000.0, rate) };
        double error = 0.0, energy = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double v = x[(size_t) channel][(size_t) i];
            const double expected = gains[0] * lp500 (v) + gains[1] * lp2k (hp500 (v)) + gains[2] * hp2k (v);
            if (i >= 200) // after the first block's gain ramp
            {
                error += (out[(size_t) channel][(size_t) i] - expected) * (out[(size_t) channel][(size_t) i] - expected);
                energy += expected * expected;
            }
        }
        EXPECT_LT (10.0 * std::log10 (error / energy), -90.0) << "channel " << channel; // single-precision coefficients and state
    }
}
