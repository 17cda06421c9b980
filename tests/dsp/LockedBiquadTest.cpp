#include <gtest/gtest.h>

#include "dsp/LockedBiquad.h"
#include "support/TestSupport.h"

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

using namespace orbisona;

namespace
{
/** Amplitude of a unit sine of `freq` Hz after the section, once settled,
    from its correlation with a sine and a cosine over the last half second
    (`freq` must give a whole number of periods in it). */
double sineGain (LockedBiquad& bq, double freq, double rate)
{
    bq.clearState();
    const int n = (int) rate; // one second
    const double w = 2.0 * juce::MathConstants<double>::pi * freq / rate;
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) std::sin (w * i);
    bq.process (x.data(), n);
    double s = 0.0, c = 0.0;
    for (int i = n / 2; i < n; ++i)
    {
        s += x[(size_t) i] * std::sin (w * i);
        c += x[(size_t) i] * std::cos (w * i);
    }
    return 2.0 * std::sqrt (s * s + c * c) / (n - n / 2);
}
} // namespace

// Inactive until coefficients are set; b0 = 1 with the rest 0 is the identity.
TEST (LockedBiquad, InactiveAndUnitSectionsPassTheSignal)
{
    LockedBiquad bq;
    EXPECT_FALSE (bq.isActive());
    std::vector<float> x { 1.0f, -2.0f, 3.0f, 0.5f };
    auto y = x;
    bq.process (y.data(), 4);
    EXPECT_EQ (y, x);

    bq.setCoefficients (1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_TRUE (bq.isActive());
    bq.process (y.data(), 4);
    EXPECT_EQ (y, x);
}

// A second-order Butterworth low-pass from the bilinear transform: unity at DC,
// -3.01 dB at its corner, and the prewarped analogue magnitude elsewhere.
TEST (LockedBiquad, ButterworthSectionHasItsTheoreticalResponse)
{
    const double rate = 48000.0, fc = 1000.0;
    const double k = std::tan (juce::MathConstants<double>::pi * fc / rate);
    const double norm = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
    LockedBiquad bq;
    bq.setCoefficients ((float) (k * k * norm), (float) (2.0 * k * k * norm), (float) (k * k * norm),
                        (float) (2.0 * (k * k - 1.0) * norm), (float) ((1.0 - std::sqrt (2.0) * k + k * k) * norm));

    for (double f : { 100.0, 1000.0, 3000.0, 10000.0 })
    {
        const double w = std::tan (juce::MathConstants<double>::pi * f / rate) / k;
        const double expectedDb = -10.0 * std::log10 (1.0 + std::pow (w, 4.0));
        EXPECT_NEAR (20.0 * std::log10 (sineGain (bq, f, rate)), expectedDb, 0.02) << f << " Hz";
    }
    EXPECT_NEAR (20.0 * std::log10 (sineGain (bq, fc, rate)), -3.0103, 0.02);

    std::vector<float> dc (4800, 1.0f);
    bq.clearState();
    bq.process (dc.data(), (int) dc.size());
    EXPECT_NEAR (dc.back(), 1.0f, 1e-4f);
}

// New coefficients keep the state; clearState zeroes it; a non-finite set is
// ignored, and an unstable section never puts NaN or Inf out.
TEST (LockedBiquad, StateCoefficientChangesAndBadCoefficients)
{
    LockedBiquad bq;
    bq.setCoefficients (1.0f, 1.0f, 0.0f, 0.0f, 0.0f); // y = x[n] + x[n-1]
    float a[2] = { 1.0f, 0.0f };
    bq.process (a, 2);
    EXPECT_EQ (a[1], 1.0f);

    float b[1] = { 0.0f };
    bq.setCoefficients (2.0f, 3.0f, 0.0f, 0.0f, 0.0f); // state z1 = x[n-1] x b1(old) = 0 here
    bq.process (b, 1);
    EXPECT_EQ (b[0], 0.0f);
    float c[1] = { 1.0f };
    bq.process (c, 1);
    float d[1] = { 0.0f };
    bq.process (d, 1);
    EXPECT_EQ (d[0], 3.0f); // the state carried across calls

    bq.process (c, 1);
    bq.clearState();
    float e[1] = { 0.0f };
    bq.process (e, 1);
    EXPECT_EQ (e[0], 0.0f);

    bq.setCoefficients (std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ (bq.getCoefficients()[0], 2.0f);

    bq.setCoefficients (1.0f, 0.0f, 0.0f, -2.5f, 1.0f); // unstable
    std::vector<float> x (20000, 1.0f);
    for (int i = 0; i < 4; ++i)
    {
        bq.process (x.data(), (int) x.size());
        for (auto s : x)
            ASSERT_TRUE (std::isfinite (s));
    }
}

// Coefficients replaced from another thread while the audio thread filters:
// no allocation, and every output is one of the installed filters' outputs
// (here plain gains, so the output is the input times one of them).
TEST (LockedBiquad, ConcurrentCoefficientUpdates)
{
    LockedBiquad bq;
    bq.setCoefficients (0.5f, 0.0f, 0.0f, 0.0f, 0.0f);
    std::atomic<bool> stop { false };
    std::thread writer ([&] {
        for (int i = 0; ! stop.load(); ++i)
            bq.setCoefficients ((i & 1) ? 0.5f : 0.25f, 0.0f, 0.0f, 0.0f, 0.0f);
    });

    long allocations = 0;
    bool allGains = true;
    {
        std::vector<float> x (64);
        testsupport::AllocationCounter counter;
        for (int b = 0; b < 20000; ++b)
        {
            std::fill (x.begin(), x.end(), 1.0f);
            bq.process (x.data(), 64);
            for (auto s : x)
                allGains = allGains && (s == 0.5f || s == 0.25f);
        }
        allocations = counter.count();
    }
    stop.store (true);
    writer.join();
    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (allGains);
}

// The stereo cascade gives what four section-by-section calls give (the
// same arithmetic per section: equal up to rounding should the compiler fuse
// multiply-adds differently) (left: 0 then 2, right: 1 then 3), block after block, also while some
// sections are still inactive; a channel that blows up is silenced and
// cleared without touching the other.
TEST (LockedBiquad, StereoCascadeEqualsSectionBySection)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    LockedBiquad fused[4], reference[4];
    const float c[4][5] = { { 0.9f, -0.5f, 0.2f, -0.6f, 0.3f }, { 1.1f, 0.3f, -0.1f, 0.4f, 0.2f },
                            { 0.7f, 0.1f, 0.05f, -1.2f, 0.5f }, { 1.0f, -0.9f, 0.4f, -0.2f, -0.3f } };

    for (int blockIndex = 0; blockIndex < 6; ++blockIndex)
    {
        if (blockIndex == 0 || blockIndex == 1) // sections 0 and 3 first, all four from block 1
            for (int k : (blockIndex == 0 ? std::vector<int> { 0, 3 } : std::vector<int> { 1, 2 }))
            {
                fused[k].setCoefficients (c[k][0], c[k][1], c[k][2], c[k][3], c[k][4]);
                reference[k].setCoefficients (c[k][0], c[k][1], c[k][2], c[k][3], c[k][4]);
            }
        const int n = 37 + 50 * blockIndex;
        std::vector<float> l ((size_t) n), r ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            l[(size_t) i] = u (rng);
            r[(size_t) i] = u (rng);
        }
        auto lRef = l, rRef = r;
        LockedBiquad::processStereoCascade (fused, l.data(), r.data(), n);
        reference[0].process (lRef.data(), n);
        reference[2].process (lRef.data(), n);
        reference[1].process (rRef.data(), n);
        reference[3].process (rRef.data(), n);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_NEAR (l[(size_t) i], lRef[(size_t) i], 1e-6f * (1.0f + std::abs (lRef[(size_t) i]))) << blockIndex << " " << i;
            ASSERT_NEAR (r[(size_t) i], rRef[(size_t) i], 1e-6f * (1.0f + std::abs (rRef[(size_t) i]))) << blockIndex << " " << i;
        }
    }

    // An unstable left stage: the left channel ends finite and cleared, the right one is untouched.
    fused[2].setCoefficients (1.0f, 0.0f, 0.0f, -3.0f, 0.0f);
    std::vector<float> l (4000, 1.0f), r (4000, 0.5f);
    auto rRef = r;
    LockedBiquad::processStereoCascade (fused, l.data(), r.data(), 4000);
    reference[1].process (rRef.data(), 4000);
    reference[3].process (rRef.data(), 4000);
    for (float v : l)
        ASSERT_TRUE (std::isfinite (v));
    for (size_t i = 0; i < r.size(); ++i)
        ASSERT_NEAR (r[i], rRef[i], 1e-6f * (1.0f + std::abs (rRef[i])));
    fused[2].setCoefficients (1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    std::vector<float> zeros (8, 0.0f);
    LockedBiquad::processStereoCascade (fused, zeros.data(), rRef.data(), 8);
    for (float v : zeros)
        EXPECT_EQ (v, 0.0f); // no state left over in the left sections
}
