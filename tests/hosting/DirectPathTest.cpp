// Renders through the built Orbisona.vst3, hosted as a DAW hosts it, with the
// default HRIR set (the time-aligned KEMAR set) and the studio path off, and
// checks the binaural cues of the direct path against acoustics: interaural
// delay and level of a lateral source, the ear responses against libmysofa's
// lookup in the same file, the custom ITD against a sphere's
// Woodworth delay at several rates, the near-field level difference, the
// distance gain, click-free movement and the length of the response crossfade.


#include <gtest/gtest.h>
#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <numeric>
#include <vector>

#include "HostedInstance.h"

namespace
{
using namespace hosted;
constexpr double speedOfSound = 343.0; // m/s, air at about 20 degrees C

/** Woodworth's interaural delay (seconds) of a rigid sphere of circumference
    `circumferenceMm` for a far source at the side: (a / c) (pi/2 + 1). */
double woodworthSide (double circumferenceMm)
{
    const double a = circumferenceMm / 1000.0 / (2.0 * pi);
    return a / speedOfSound * (pi / 2.0 + 1.0);
}

/** Largest |H(f)| over every response and ear of an HRIR set opened with
    libmysofa at `rate` (resampled, not normalised, as the plug-in opens it). */
double largestHrirGain (const juce::File& file, double rate, double f)
{
    int length = 0, err = 0;
    auto* easy = mysofa_open_advanced (file.getFullPathName().toRawUTF8(), (float) rate, &length, &err, false, 0.5f, 0.01f);
    if (easy == nullptr)
    {
        ADD_FAILURE() << "libmysofa cannot open " << file.getFullPathName() << " (" << err << ")";
        return 0.0;
    }
    const auto* h = easy->hrtf;
    double best = 0.0;
    for (unsigned m = 0; m < h->M * h->R; ++m)
    {
        std::complex<double> s;
        for (unsigned i = 0; i < h->N; ++i)
            s += (double) h->DataIR.values[m * h->N + i] * std::polar (1.0, -2.0 * pi * f * i / rate);
        best = std::max (best, std::abs (s));
    }
    mysofa_close (easy);
    return best;
}

/** Largest |H(f)| of the two cascaded biquads (b0 b1 b2 a1 a2, twice) of any
    entry and ear of an ILD model file. */
double largestIldGain (const juce::File& file, double rate, double f)
{
    int err = 0;
    auto* h = mysofa_load (file.getFullPathName().toRawUTF8(), &err);
    if (h == nullptr)
    {
        ADD_FAILURE() << "libmysofa cannot read " << file.getFullPathName() << " (" << err << ")";
        return 0.0;
    }
    const auto z1 = std::polar (1.0, -2.0 * pi * f / rate), z2 = z1 * z1;
    double best = 0.0;
    for (unsigned m = 0; m < h->M * h->R; ++m)
    {
        const float* c = h->DataIR.values + m * h->N;
        std::complex<double> g (1.0);
        for (int s = 0; s < 2 && (unsigned) (5 * s + 5) <= h->N; ++s, c += 5)
            g *= ((double) c[0] + (double) c[1] * z1 + (double) c[2] * z2) / (1.0 + (double) c[3] * z1 + (double) c[4] * z2);
        best = std::max (best, std::abs (g));
    }
    mysofa_free (h);
    return best;
}

/** Amplitudes (s, c) of x ~ s sin(w i) + c cos(w i) over [start, start + n),
    n a whole number of periods. */
std::pair<double, double> fitSine (const float* x, int start, int n, double w)
{
    double s = 0.0, c = 0.0;
    for (int i = start; i < start + n; ++i)
    {
        s += x[i] * std::sin (w * i);
        c += x[i] * std::cos (w * i);
    }
    return { 2.0 * s / n, 2.0 * c / n };
}
} // namespace

//==============================================================================
TEST (DirectPath, LateralSourceReachesTheNearEarFirstAndLouder)
{
    const double rate = 48000.0;
    Hosted h (rate, 256); // every bypass off but "Bypass Reverb"
    ASSERT_TRUE (h.ok());

    const int lead = (int) (0.25 * rate), length = (int) (1.0 * rate);
    const auto x = noise (lead + length, 0.3f, 7);

    struct Result { double itdMs, band2k, band4k, band8k, broadband; };
    auto measure = [&] (double azimuth) {
        h.set ("Azimuth", azimuth);
        const auto out = h.render (x);
        return Result { 1000.0 * interauralDelay (out, lead, length, rate),
                        levelDifference (out, lead, length, rate, 2000.0),
                        levelDifference (out, lead, length, rate, 4000.0),
                        levelDifference (out, lead, length, rate, 8000.0),
                        levelDifference (out, lead, length, rate, 0.0) };
    };

    const auto right = measure (90.0), left = measure (-90.0), front = measure (0.0);
    for (const auto& [name, r] : { std::pair { "+90", right }, std::pair { "-90", left }, std::pair { "0", front } })
        std::printf ("azimuth %s: ITD %.3f ms (right ear leading), R-L level 2k %.1f dB, 4k %.1f dB, 8k %.1f dB, broadband %.2f dB\n",
                     name, r.itdMs, r.band2k, r.band4k, r.band8k, r.broadband);

    // +90: the right ear first by 0.55 to 0.8 ms, and louder.
    EXPECT_GE (right.itdMs, 0.55);
    EXPECT_LE (right.itdMs, 0.8);
    EXPECT_GE (right.band2k, 6.0);
    EXPECT_GE (right.band4k, 6.0);
    EXPECT_GE (right.band8k, 12.0);

    // -90: the mirror image.
    EXPECT_LE (left.itdMs, -0.55);
    EXPECT_GE (left.itdMs, -0.8);
    EXPECT_LE (left.band2k, -6.0);
    EXPECT_LE (left.band4k, -6.0);
    EXPECT_LE (left.band8k, -12.0);

    // Straight ahead: both ears alike.
    EXPECT_LT (std::abs (front.broadband), 1.5);
    EXPECT_LT (std::abs (front.itdMs), 0.05);
}

TEST (DirectPath, EarResponsesAreTheDefaultSetsOwn)
{
    // "HRTF ID" 1, the aligned KEMAR set: with delays, ILD, distance gain and
    // parallax out of the way, an impulse comes out as the pair libmysofa
    // looks up in that file for the same point (opened at the host rate, not
    // normalised). The file's azimuth grows to the left, the plug-in's to the
    // right.
    const double rate = 48000.0, azimuth = 30.0, distance = 0.3;
    const int block = 256;
    Hosted h (rate, block);
    ASSERT_TRUE (h.ok());
    for (auto* name : { "Bypass ITD", "Bypass ILD", "Bypass DistGain", "Bypass Parallax" })
        h.setSwitch (name, true);
    h.set ("Azimuth", azimuth);
    h.apply();

    int length = 0, err = 0;
    auto* easy = mysofa_open_advanced (resource ("hrtf_1_kemar_aligned.sofa").getFullPathName().toRawUTF8(),
                                       (float) rate, &length, &err, false, 0.5f, 0.01f);
    ASSERT_NE (easy, nullptr) << err;
    std::vector<float> left ((size_t) length), right ((size_t) length);
    float delayLeft = 0, delayRight = 0;
    const double az = azimuth * pi / 180.0;
    mysofa_getfilter_float (easy, (float) (distance * std::cos (az)), (float) (-distance * std::sin (az)), 0.0f,
                            left.data(), right.data(), &delayLeft, &delayRight);
    mysofa_close (easy);

    // Silence until the response fade has ended, then an impulse at a block start.
    const int lead = 64 * block;
    std::vector<float> x ((size_t) (lead + length + block), 0.0f);
    x[(size_t) lead] = 0.5f;
    const auto out = h.render (x);

    float worst = 0.0f, peak = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        worst = std::max ({ worst, std::abs (out.getSample (0, lead + i) - 0.5f * left[(size_t) i]),
                            std::abs (out.getSample (1, lead + i) - 0.5f * right[(size_t) i]) });
        peak = std::max ({ peak, std::abs (left[(size_t) i]), std::abs (right[(size_t) i]) });
    }
    std::printf ("impulse at %.0f degrees: largest difference from the file's pair %.2e (peak %.3f, %d taps)\n",
                 azimuth, worst, peak, length);
    EXPECT_LT (worst, 1.0e-4f * peak);
    EXPECT_LT (out.getMagnitude (0, lead + length, block), 1.0e-6f); // nothing after the response
}

TEST (DirectPath, CustomItdFollowsTheHeadCircumferenceAtEveryRate)
{
    const double circumferences[] = { 450.0, 575.0, 700.0 };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    // Interaural delay (s) by rate and circumference: through the whole path,
    // and with "Bypass HRIR" on, where only the delay stage acts.
    double whole[3][3] {}, delayOnly[3][3] {};

    for (int r = 0; r < 3; ++r)
    {
        const double rate = rates[r];
        Hosted h (rate, 256);
        ASSERT_TRUE (h.ok());
        h.setSwitch ("ITD Individualization", true);
        h.set ("Azimuth", 90.0);

        const int lead = (int) (0.2 * rate), length = (int) (0.5 * rate);
        const auto x = noise (lead + length, 0.3f, 11);
        for (bool hrir : { true, false })
        {
            h.setSwitch ("Bypass HRIR", ! hrir);
            h.apply();
            for (int c = 0; c < 3; ++c)
            {
                h.set ("Head Circum", circumferences[c]);
                (hrir ? whole : delayOnly)[r][c] = interauralDelay (h.render (x), lead, length, rate);
            }
        }
        for (int c = 0; c < 3; ++c)
            std::printf ("custom ITD at %.0f Hz, head %.0f mm: %.4f ms (HRIR bypassed %.4f ms, Woodworth %.4f ms)\n",
                         rate, circumferences[c], 1000.0 * whole[r][c], 1000.0 * delayOnly[r][c], 1000.0 * woodworthSide (circumferences[c]));
    }

    for (int r = 0; r < 3; ++r)
    {
        SCOPED_TRACE (rates[r]);
        for (int c = 0; c < 3; ++c)
        {
            SCOPED_TRACE (circumferences[c]);
            // A larger head, a larger delay.
            if (c > 0)
            {
                EXPECT_GT (whole[r][c], whole[r][c - 1]);
                EXPECT_GT (delayOnly[r][c], delayOnly[r][c - 1]);
            }
            // The delay stage alone is close to a sphere's delay.
            EXPECT_NEAR (delayOnly[r][c], woodworthSide (circumferences[c]), 0.1 * woodworthSide (circumferences[c]));
            // The same delay in seconds whatever the host rate.
            EXPECT_NEAR (whole[r][c], whole[1][c], 0.02e-3);
            EXPECT_NEAR (delayOnly[r][c], delayOnly[1][c], 0.01e-3);
        }
    }
}

TEST (DirectPath, NearFieldLevelDifferenceExceedsTheFarOne)
{
    const double rate = 48000.0;
    Hosted h (rate, 256);
    ASSERT_TRUE (h.ok());
    h.setSwitch ("Bypass DistGain", true); // the distance gain acts on both ears alike; keep it out
    h.set ("Azimuth", 90.0);
    h.apply();

    const int lead = (int) (0.2 * rate), length = (int) (1.0 * rate);
    const auto x = noise (lead + length, 0.2f, 5);
    const double bands[] = { 250.0, 500.0, 1000.0, 0.0 };

    auto measure = [&] (double distance, std::vector<double>& out) {
        h.set ("Distance", distance);
        const auto b = h.render (x);
        for (double f : bands)
            out.push_back (levelDifference (b, lead, length, rate, f));
    };
    std::vector<double> far, near, nearWithoutIld;
    measure (2.0, far);
    measure (0.2, near);
    h.setSwitch ("Bypass ILD", true);
    h.apply();
    measure (0.2, nearWithoutIld);

    for (size_t k = 0; k < far.size(); ++k)
    {
        std::printf ("R-L level, band %s%.0f Hz: 2 m %.2f dB, 0.2 m %.2f dB, 0.2 m without ILD %.2f dB\n",
                     bands[k] > 0 ? "" : "all, ", bands[k], far[k], near[k], nearWithoutIld[k]);
        SCOPED_TRACE (bands[k]);
        // A near source is shadowed much more at low frequencies than a far one.
        EXPECT_GT (near[k], far[k] + 2.0);
        EXPECT_GT (near[k], nearWithoutIld[k] + 2.0);
    }
}

TEST (DirectPath, DistanceGainIsOneThirdAtThreeTenthsOfAMetre)
{
    const double rate = 48000.0;
    const int block = 256;
    Hosted h (rate, block);
    ASSERT_TRUE (h.ok());
    for (auto* name : { "Bypass HRIR", "Bypass ITD", "Bypass ILD" })
        h.setSwitch (name, true);
    h.apply(); // "Distance" stays at its default, 0.3 m; the silent block ramped up from 0

    const auto x = noise (4 * block, 0.5f, 3);
    const auto out = h.render (x);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4 * block; ++i)
            ASSERT_NEAR (out.getSample (c, i), x[(size_t) i] / 3.0f, 1e-6f) << "ear " << c << " sample " << i;

    // A jump to 1 m: one block of linear ramp to 0.1 / 1, then that gain.
    h.set ("Distance", 1.0);
    const auto moved = h.render (x);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4 * block; ++i)
        {
            const double g = i < block ? 1.0 / 3.0 + (0.1 - 1.0 / 3.0) * i / block : 0.1;
            ASSERT_NEAR (moved.getSample (c, i), x[(size_t) i] * g, 1e-6) << "ear " << c << " sample " << i;
        }
}

TEST (DirectPath, AzimuthSweepHasNoClicks)
{
    const double rate = 48000.0, frequency = 200.0;
    const float amplitude = 0.5f;
    const int block = 512;

    // The path's largest gain at the test frequency, from the data files
    // themselves: distance gain 0.1 / 0.3, the HRIR set, the ILD filters.
    const double pathGain = (0.1 / 0.3) * largestHrirGain (resource ("hrtf_1_kemar_aligned.sofa"), rate, frequency)
                          * largestIldGain (resource ("orbisona_ild_model_48000.sofa"), rate, frequency);
    ASSERT_GT (pathGain, 0.0);

    const int lead = (int) (0.6 * rate), sweep = (int) (10.0 * rate);
    const auto x = sine (lead + sweep, frequency, rate, amplitude);
    const float dryJump = largestJump (x.data(), (int) x.size());

    Hosted h (rate, block);
    ASSERT_TRUE (h.ok());
    for (double duration : { 0.01, 0.05, 0.4 })
    {
        SCOPED_TRACE (duration);
        h.set ("Ir Crossfade Duration", duration);
        h.set ("Azimuth", -180.0);

        const auto out = h.render (x, true, [&] (int pos) {
            if (pos >= lead)
                h.set ("Azimuth", -180.0 + 360.0 * (pos - lead) / (double) sweep);
        });

        // A linear fade between two steady responses of the sine adds at most
        // 2 x (their amplitude) / (fade length) to a sample step: once for the
        // response fade, once for the one-block fades of delays and ILD filters.
        const double fadeLength = (double) std::lround (rate * duration);
        const double bound = pathGain * (dryJump + 2.0 * amplitude / fadeLength + 2.0 * amplitude / block);
        for (int c = 0; c < 2; ++c)
        {
            const float jump = largestJump (out.getReadPointer (c, lead), sweep);
            std::printf ("sweep, fade %.2f s, ear %d: largest step %.5f, bound %.5f (dry step %.5f, path gain %.3f)\n",
                         duration, c, jump, bound, dryJump, pathGain);
            EXPECT_LE (jump, bound) << "ear " << c;
            EXPECT_GT (out.getMagnitude (c, lead, sweep), 0.0f);
        }
    }
}

TEST (DirectPath, ResponseFadeLastsTheCrossfadeDuration)
{
    const double rate = 48000.0, frequency = 500.0; // 96 samples a period
    const int block = 256, period = 96;
    const double w = 2.0 * pi * frequency / rate;

    Hosted h (rate, block);
    ASSERT_TRUE (h.ok());
    // Only the responses change with the position: no delay or ILD fades.
    for (auto* name : { "Bypass ITD", "Bypass ILD" })
        h.setSwitch (name, true);
    h.apply();

    for (double duration : { 0.01, 0.05, 0.4 })
    {
        SCOPED_TRACE (duration);
        h.set ("Ir Crossfade Duration", duration);
        h.set ("Azimuth", -60.0);

        const int lead = 240 * block, after = 200 * block; // 1.28 s (the fade from the last position ends) and 1.07 s
        const auto x = sine (lead + after, frequency, rate, 0.5f);
        const auto out = h.render (x, true, [&] (int pos) {
            if (pos == lead)
                h.set ("Azimuth", 60.0);
        });

        const double expected = (double) std::lround (rate * duration);
        for (int c = 0; c < 2; ++c)
        {
            // The steady responses before and after, extended over the fade.
            const float* y = out.getReadPointer (c);
            const int window = 50 * period;
            const auto [sa, ca] = fitSine (y, lead - window, window, w);
            const auto [sb, cb] = fitSine (y, lead + after - window, window, w);
            const double difference = std::hypot (sb - sa, cb - ca);
            ASSERT_GT (difference, 0.01) << "the two positions must sound different";

            // Fraction of the new response in each sample where the two differ
            // clearly; a linear fade is a straight line in it.
            std::vector<double> is, as;
            for (int i = lead - block; i < lead + after - window; ++i)
            {
                const double ya = sa * std::sin (w * i) + ca * std::cos (w * i);
                const double yb = sb * std::sin (w * i) + cb * std::cos (w * i);
                if (std::abs (yb - ya) < 0.5 * difference)
                    continue;
                const double a = (y[i] - ya) / (yb - ya);
                if (a > 0.1 && a < 0.9)
                {
                    is.push_back (i);
                    as.push_back (a);
                }
            }
            ASSERT_GT (is.size(), 2u);
            const double mi = std::accumulate (is.begin(), is.end(), 0.0) / (double) is.size();
            const double ma = std::accumulate (as.begin(), as.end(), 0.0) / (double) as.size();
            double sxy = 0.0, sxx = 0.0;
            for (size_t k = 0; k < is.size(); ++k)
            {
                sxy += (is[k] - mi) * (as[k] - ma);
                sxx += (is[k] - mi) * (is[k] - mi);
            }
            const double slope = sxy / sxx;
            const double measured = 1.0 / slope;
            const double start = mi - ma / slope;
            // The fade's first sample carries 1/L of the new response: the
            // line reaches 0 one sample before it.
            const double first = start + 1.0;
            std::printf ("fade %.2f s, ear %d: %.2f samples measured, %.0f expected, first faded sample %.2f samples after the change\n",
                         duration, c, measured, expected, first - lead);
            EXPECT_NEAR (measured, expected, 0.5) << "ear " << c;
            EXPECT_GT (first, lead - 0.5) << "ear " << c; // no fade before the change
        }
    }
}
