/*
 * Checks the generated SOFA head-response sets through libmysofa. Every listed set must make a
 * source on one side louder and earlier at the near ear, with an interaural delay close to
 * Woodworth's sphere value. The aligned KEMAR set, with its stored delays re-applied by a
 * windowed-sinc fractional delay, must rebuild the measured set, and its lateral ears must line
 * up. The ITD model file must reproduce Woodworth's delay for the 575 mm head. `sofatest::load`
 * reads a file as stored, while `sofatest::open` gives libmysofa's lookup at a chosen rate.
 */
#include <gtest/gtest.h>

#include "SofaTestSupport.h"
#include "sofa/ResourceFiles.h"
#include "support/TestSupport.h"

using namespace orbisona;

namespace
{
// Head circumference each set stands for: the measured KEMAR against the
// default head, the sphere sets against their own.
double circumferenceOf (const juce::String& name)
{
    // Sphere sets carry their circumference after the marker, and getDoubleValue reads the leading
    // number there, so a name ending "_sphere_600.sofa" gives 600.
    if (name.contains ("_sphere_"))
        return name.fromFirstOccurrenceOf ("_sphere_", false, false).getDoubleValue();
    // Every name without the marker, including the measured KEMAR, is judged against the 575 mm
    // default head.
    return 575.0;
}

// y[n] = x[n - d] with a Blackman-windowed sinc of +-64 taps.
std::vector<double> delayed (const float* x, int n, double d)
{
    // Output samples whose window reaches past either end use only the taps inside 0..n-1, so the
    // input is treated as zero outside the buffer.
    std::vector<double> y ((size_t) n, 0.0);
    constexpr int half = 64;
    for (int i = 0; i < n; ++i)
    {
        const double centre = i - d;
        // The window is clipped to the buffer: for d = 10.3 and i = 0 the centre is -10.3, lo
        // becomes 0 and hi becomes 53.
        const int lo = std::max (0, (int) std::ceil (centre - half)), hi = std::min (n - 1, (int) std::floor (centre + half));
        double acc = 0.0;
        for (int k = lo; k <= hi; ++k)
        {
            const double t = centre - k;
            // At t = 0 the sinc takes its limit of 1, which avoids 0/0 whenever d is a whole
            // number of samples.
            const double sinc = std::abs (t) < 1e-12 ? 1.0 : std::sin (M_PI * t) / (M_PI * t);
            // Blackman weights are 1 at t = 0 and fall to 0.42 - 0.5 + 0.08 = 0 at |t| = 64, so
            // the truncated taps end smoothly.
            const double w = 0.42 + 0.5 * std::cos (M_PI * t / half) + 0.08 * std::cos (2.0 * M_PI * t / half);
            acc += x[k] * sinc * w;
        }
        y[(size_t) i] = acc;
    }
    return y;
}
} // namespace

TEST (HrirSets, LeftSourceIsLouderAndEarlierAtTheLeftEarWithASphereLikeItd)
{
    const auto sets = getHrirFileList();
    ASSERT_GE (sets.size(), 4);
    for (const auto& file : sets)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        auto stored = sofatest::load (file);
        ASSERT_NE (stored, nullptr);
        // The query distance comes from the first stored position, so the lookup point lies on the
        // radius the set was measured at.
        const float rate = stored->DataSamplingRate.values[0];
        const double distance = stored->SourcePosition.values[2];

        int length = 0, err = 0;
        // Opening at the file's own rate keeps the returned delays in samples of that rate, which
        // the ITD conversion below relies on.
        auto easy = sofatest::open (file, rate, length, err);
        ASSERT_NE (easy, nullptr);
        std::vector<float> left ((size_t) length), right ((size_t) length);
        float delayLeft = 0, delayRight = 0;
        float p[3];
        // In the program's convention azimuth grows to the right, so -pi/2 is the listener's left.
        sofatest::cartesian (-M_PI / 2.0, 0.0, distance, p); // the listener's left
        mysofa_getfilter_float (easy.get(), p[0], p[1], p[2], left.data(), right.data(), &delayLeft, &delayRight);

        const double eLeft = sofatest::bandEnergy (left.data(), length, rate, 1000.0, 8000.0);
        const double eRight = sofatest::bandEnergy (right.data(), length, rate, 1000.0, 8000.0);
        // A 3 dB margin means the left ear must carry about twice the right ear's energy in the 1
        // to 8 kHz band.
        EXPECT_GT (10.0 * std::log10 (eLeft / eRight), 3.0) << "left ear must be louder from 1 to 8 kHz";
        EXPECT_LT (delayLeft, delayRight) << "sound from the left reaches the left ear first";

        // The delays are in samples, so dividing their difference by the rate gives the ITD in
        // seconds for comparison with the sphere model.
        const double itd = (delayRight - delayLeft) / rate;
        const double sphere = sofatest::woodworthItd (circumferenceOf (file.getFileName()), M_PI / 2.0);
        EXPECT_NEAR (itd, sphere, 0.1 * sphere);

        // Mirror image: from the right, the right ear leads.
        sofatest::cartesian (M_PI / 2.0, 0.0, distance, p);
        // The same buffers are reused, overwriting the left-source filters.
        mysofa_getfilter_float (easy.get(), p[0], p[1], p[2], left.data(), right.data(), &delayLeft, &delayRight);
        EXPECT_GT (delayLeft, delayRight);
    }
}

TEST (HrirSets, AlignedMeasuredSetReconstructsTheOriginal)
{
    auto original = sofatest::load (testsupport::measuredKemar());
    auto aligned = sofatest::load (testsupport::dataDir().getChildFile ("hrtf_1_kemar_aligned.sofa"));
    ASSERT_NE (original, nullptr);
    ASSERT_NE (aligned, nullptr);
    // The aligned set must share the grid and filter length so that measurements can be compared
    // index by index.
    ASSERT_EQ (aligned->M, original->M);
    ASSERT_EQ (aligned->N, original->N);
    // Data.Delay must hold one delay per measurement and receiver, which the indexing `m * 2 + r`
    // below assumes.
    ASSERT_EQ (aligned->DataDelay.elements, aligned->M * 2);
    EXPECT_EQ (aligned->DataSamplingRate.values[0], original->DataSamplingRate.values[0]);

    const int n = (int) original->N;
    double worst = -1000.0, largestDelay = 0.0;
    for (unsigned m = 0; m < original->M; ++m)
    {
        for (int c = 0; c < 3; ++c)
            ASSERT_FLOAT_EQ (aligned->SourcePosition.values[m * 3 + c], original->SourcePosition.values[m * 3 + c]);
        for (unsigned r = 0; r < 2; ++r)
        {
            // DataIR is laid out as measurement, then receiver, then sample, with n samples per
            // response.
            const float* x = original->DataIR.values + ((size_t) m * 2 + r) * (size_t) n;
            const float* a = aligned->DataIR.values + ((size_t) m * 2 + r) * (size_t) n;
            const double d = aligned->DataDelay.values[m * 2 + r];
            largestDelay = std::max (largestDelay, d);
            // Delaying the aligned response by its stored delay should give back the measured one.
            const auto rebuilt = delayed (a, n, d);
            double error = 0.0, energy = 0.0;
            for (int i = 0; i < n; ++i)
            {
                error += (rebuilt[(size_t) i] - x[i]) * (rebuilt[(size_t) i] - x[i]);
                energy += (double) x[i] * x[i];
            }
            // The error is taken relative to the response's own energy in dB, and the worst pair
            // over all measurements and ears must stay below -30 dB.
            worst = std::max (worst, 10.0 * std::log10 (error / energy));
        }
    }
    EXPECT_LT (worst, -30.0);
    // A largest stored delay above 20 samples shows the alignment actually removed the interaural
    // offset, not just a trivial shift.
    EXPECT_GT (largestDelay, 20.0) << "the interaural delays must have moved into Data.Delay";
}

TEST (HrirSets, AlignedResponsesAreTimeAligned)
{
    // From the side, the measured ears are about 30 samples apart; after
    // alignment the two responses line up (lag of their cross-correlation).
    auto original = sofatest::load (testsupport::measuredKemar());
    auto aligned = sofatest::load (testsupport::dataDir().getChildFile ("hrtf_1_kemar_aligned.sofa"));
    ASSERT_NE (aligned, nullptr);
    const int n = (int) aligned->N;
    // The returned lag is the l in -48..48 that maximises the sum of a[i] * b[i + l]; a positive
    // lag means b arrives later than a.
    auto lag = [n] (const float* a, const float* b) {
        int best = 0;
        double bestValue = -1e300;
        for (int l = -48; l <= 48; ++l)
        {
            double acc = 0.0;
            // These bounds keep both i and i + l inside 0..n-1 for negative and positive lags
            // alike.
            for (int i = std::max (0, -l); i < std::min (n, n - l); ++i)
                acc += (double) a[i] * b[i + l];
            if (acc > bestValue)
            {
                bestValue = acc;
                best = l;
            }
        }
        return best;
    };
    int lateral = 0;
    for (unsigned m = 0; m < aligned->M; ++m)
    {
        const float az = aligned->SourcePosition.values[m * 3], el = aligned->SourcePosition.values[m * 3 + 1];
        // Only the two exactly lateral positions at 0 elevation (azimuth 90 or 270 in the stored
        // coordinates) are checked, because that is where the ear offset is largest.
        if (el != 0.0f || ! (az == 90.0f || az == 270.0f))
            continue;
        ++lateral;
        const float* a = aligned->DataIR.values + (size_t) m * 2 * (size_t) n;
        const float* o = original->DataIR.values + (size_t) m * 2 * (size_t) n;
        // Receiver 0 is at o and receiver 1 at o + n, so this compares the left and right ears of
        // one measurement.
        EXPECT_GE (std::abs (lag (o, o + n)), 20) << az;
        EXPECT_LE (std::abs (lag (a, a + n)), 4) << az;
    }
    // Exactly two lateral positions are expected, so a grid lacking either side fails here.
    EXPECT_EQ (lateral, 2);
}

TEST (ItdModel, ReproducesWoodworthForTheDefaultHead)
{
    const auto file = testsupport::dataDir().getChildFile ("orbisona_itd_model.sofa");
    constexpr float rate = 48000.0f;
    int length = 0, err = 0;
    auto easy = sofatest::open (file, rate, length, err);
    ASSERT_NE (easy, nullptr);
    // A filter length of 1 shows the model file carries delays only, not a usable impulse
    // response.
    EXPECT_EQ (length, 1);

    // The individualisation scales stored values by t = fs x k / 1000.
    const float k = (float) (0.0223 * 575.0 / 1000.0 + 0.002942);
    // With the 575 mm head, k is about 0.01576 and at 48 kHz t is about 0.757.
    const float t = (float) (rate * k / 1000.0f);
    for (double degrees : { 90.0, 45.0 })
    {
        const double theta = degrees * M_PI / 180.0;
        float p[3];
        sofatest::cartesian (theta, 0.0, 1.0, p); // to the right
        float l[1], r[1], dl = 0, dr = 0;
        mysofa_getfilter_float (easy.get(), p[0], p[1], p[2], l, r, &dl, &dr);
        EXPECT_GE (dl, 0.0f);
        EXPECT_GE (dr, 0.0f);
        // Stored delays are scaled by t and then divided by the rate to give seconds; the source
        // is on the right, so the left delay is the larger one.
        const double itd = (dl - dr) * t / rate;
        const double expected = sofatest::woodworthItd (575.0, theta);
        EXPECT_NEAR (itd, expected, 0.02 * expected) << degrees << " degrees";
    }

    // Straight ahead both ears get the same delay.
    float p[3];
    sofatest::cartesian (0.0, 0.0, 1.0, p);
    float l[1], r[1], dl = 0, dr = 0;
    mysofa_getfilter_float (easy.get(), p[0], p[1], p[2], l, r, &dl, &dr);
    EXPECT_NEAR (dl, dr, 1e-3f);
}
