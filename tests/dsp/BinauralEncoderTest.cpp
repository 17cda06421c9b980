// The binaural encoder on its own: parallax geometry, change thresholds, and
// the interaural delays it applies (model delays of the HRIR set, custom
// delays of the ITD model) at several host rates.
#include <gtest/gtest.h>
#include "dsp/BinauralEncoder.h"
#include "sofa/ResourceFiles.h"
#include "support/TestSupport.h"

#include <mysofa.h>
#include <cmath>

using namespace orbisona;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr double degrees = pi / 180.0;

struct Vec { double x, y, z; };
Vec cartesian (const Point3Spherical<double>& p)
{
    return { p.distance * std::cos (p.elevation) * std::cos (p.azimuth),
             p.distance * std::cos (p.elevation) * std::sin (p.azimuth),
             p.distance * std::sin (p.elevation) };
}

/** Hands what the encoder built to its audio side, as the processor's
    worker and audio thread do (this test plays both). */
void deliver (BinauralEncoder& enc)
{
    orbisona::DirectPathSet set;
    enc.takeUpdates (set);
    enc.install (set);
}

/** Prepares an encoder and completes the loads of its HRIR set and ITD model. */
void prepareAndLoad (BinauralEncoder& enc, double rate, int block)
{
    enc.loadSofaHrir (getHrirFileList()[0]);
    enc.prepareToPlay (rate, block);
    for (int i = 0; i < 10000 && enc.updateLoads(); ++i)
        juce::Thread::sleep (2);
    ASSERT_TRUE (enc.hrirSofa.hasData());
    ASSERT_TRUE (enc.itdModel.itdSofa.hasData());
}

/** Delivers the newest update and runs blocks of silence so that pending
    delays are committed. */
void settle (BinauralEncoder& enc, int block)
{
    deliver (enc);
    std::vector<float> silence ((size_t) block, 0.0f);
    juce::AudioBuffer<float> out (2, block);
    for (int i = 0; i < 3; ++i)
        enc.process (silence.data(), out, block);
}

double itdSeconds (const BinauralEncoder& enc, double rate)
{
    return (enc.appliedDelay (0) - enc.appliedDelay (1)) / rate;
}
} // namespace

TEST (BinauralEncoder, EarLookupPointsLieOnTheRayFromEachEarThroughTheSource)
{
    const double R = 1.95, r = 0.0915;
    const Point3Spherical<double> sources[] = {
        { 0.0, 0.0, 0.3 }, { 45 * degrees, 10 * degrees, 0.3 }, { -120 * degrees, -30 * degrees, 0.5 },
        { 90 * degrees, 0.0, 0.15 }, { 170 * degrees, 60 * degrees, 2.0 },
    };
    for (const auto& s : sources)
    {
        Point3Spherical<double> left, right;
        BinauralEncoder::computeEarPositions (s, R, r, left, right);
        const auto src = cartesian (s);
        int ear = 0;
        for (const auto& p : { left, right })
        {
            const double e = ear++ == 0 ? -r : r;
            const auto P = cartesian (p);
            const Vec toPoint { P.x, P.y - e, P.z }, toSource { src.x, src.y - e, src.z };
            const double lp = std::sqrt (toPoint.x * toPoint.x + toPoint.y * toPoint.y + toPoint.z * toPoint.z);
            const double ls = std::sqrt (toSource.x * toSource.x + toSource.y * toSource.y + toSource.z * toSource.z);
            EXPECT_NEAR (lp, R, 1e-9);
            const double cosAngle = (toPoint.x * toSource.x + toPoint.y * toSource.y + toPoint.z * toSource.z) / (lp * ls);
            EXPECT_NEAR (cosAngle, 1.0, 1e-9);
        }
    }

    // Straight ahead the two points are mirror images; far away they approach the source direction.
    Point3Spherical<double> left, right;
    BinauralEncoder::computeEarPositions ({ 0.0, 0.0, 1.0 }, R, r, left, right);
    EXPECT_NEAR (left.azimuth, -right.azimuth, 1e-12);
    EXPECT_NE (left.azimuth, 0.0);
    EXPECT_NEAR (left.elevation, right.elevation, 1e-12);
    EXPECT_NEAR (left.distance, right.distance, 1e-12);
    // Far away each ear sees the source in the head-centred direction; its
    // lookup point then differs from it only by the ear offset seen from R.
    BinauralEncoder::computeEarPositions ({ 30 * degrees, 20 * degrees, 1.0e6 }, R, r, left, right);
    for (const auto& p : { left, right })
    {
        EXPECT_NEAR (p.azimuth, 30 * degrees, 1.1 * r / R);
        EXPECT_NEAR (p.elevation, 20 * degrees, 1.1 * r / R);
        EXPECT_NEAR (p.distance, R, r);
    }
    // A source at an ear keeps the head-centred direction for that ear.
    BinauralEncoder::computeEarPositions ({ 90 * degrees, 0.0, r }, R, r, left, right);
    EXPECT_TRUE (std::isfinite (right.azimuth) && std::isfinite (right.elevation));
}

TEST (BinauralEncoder, SmallMovesChangeNothingUnlessForced)
{
    BinauralEncoder enc;
    enc.parallaxEnabled = false;
    prepareAndLoad (enc, 48000.0, 256);
    enc.setPosition (0.5, 0.0, 1.0, false);
    const int lookups = enc.hrirSofa.getNumLookups();

    enc.setPosition (0.5 + 0.05 * degrees, 0.05 * degrees, 1.005, false);
    EXPECT_EQ (enc.hrirSofa.getNumLookups(), lookups);

    enc.setPosition (0.5 + 0.05 * degrees, 0.05 * degrees, 1.005, true);
    EXPECT_EQ (enc.hrirSofa.getNumLookups(), lookups + 1);

    // The forced update kept the reference position: a further 0.07 degree is
    // 0.12 degree from it and passes the threshold.
    enc.setPosition (0.5 + 0.12 * degrees, 0.0, 1.0, false);
    EXPECT_EQ (enc.hrirSofa.getNumLookups(), lookups + 2);
}

TEST (BinauralEncoder, ModelDelaysMatchTheHrirSetAndDelayEachEar)
{
    const double rate = 48000.0;
    const int block = 256;
    BinauralEncoder enc;
    enc.parallaxEnabled = false;
    enc.bypassHrir = true;
    prepareAndLoad (enc, rate, block);
    enc.setPosition (60 * degrees, 0.0, 1.0, true);
    settle (enc, block);

    // Independent lookup of the same file and point with libmysofa.
    int length = 0, err = 0;
    auto* easy = mysofa_open_advanced (getHrirFileList()[0].getFullPathName().toRawUTF8(), (float) rate, &length, &err, false, 0.5f, 0.01f);
    ASSERT_NE (easy, nullptr);
    std::vector<float> l ((size_t) length), r ((size_t) length);
    float dl = 0, dr = 0;
    const float az = (float) (60 * degrees);
    mysofa_getfilter_float (easy, std::cos (az), -std::sin (az), 0.0f, l.data(), r.data(), &dl, &dr);
    mysofa_close (easy);
    EXPECT_NEAR (enc.appliedDelay (0), dl, 1e-3);
    EXPECT_NEAR (enc.appliedDelay (1), dr, 1e-3);
    EXPECT_GT (dl, dr); // source on the right: the left ear is later

    // An impulse through the encoder arrives at each ear after its delay.
    std::vector<float> in ((size_t) block, 0.0f);
    in[10] = 1.0f;
    juce::AudioBuffer<float> out (2, block);
    enc.process (in.data(), out, block);
    for (int ear = 0; ear < 2; ++ear)
    {
        const float d = ear == 0 ? dl : dr;
        const int whole = (int) std::floor (d);
        const float frac = d - (float) whole;
        EXPECT_NEAR (out.getSample (ear, 10 + whole), 1.0f - frac, 1e-4) << ear;
        EXPECT_NEAR (out.getSample (ear, 11 + whole), frac, 1e-4) << ear;
    }
}

TEST (BinauralEncoder, CustomItdFollowsHeadSizeInSecondsAtEveryRate)
{
    // Woodworth's spherical head, 575 mm, source at 90 degrees: r / c (theta + sin theta).
    const double c = 343.0;
    auto woodworth = [c] (double circumferenceMm) {
        const double r = circumferenceMm / 1000.0 / (2 * pi);
        return r / c * (pi / 2 + 1.0);
    };
    // The model's head-size factor is linear in the circumference.
    auto factor = [] (double mm) { return (0.0223 * mm / 1000.0 + 0.002942) / (0.0223 * 0.575 + 0.002942); };

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        BinauralEncoder enc;
        enc.parallaxEnabled = false;
        enc.bypassHrir = true;
        enc.itdIndividualization = true;
        prepareAndLoad (enc, rate, 256);

        double previous = 0.0;
        for (double mm : { 450.0, 575.0, 700.0 })
        {
            enc.itdModel.headCircumference = (float) mm;
            enc.setPosition (-90 * degrees, 0.0, 1.0, true);
            settle (enc, 256);
            const double itd = -itdSeconds (enc, rate); // source on the left: the right ear is later
            EXPECT_NEAR (itd, woodworth (575.0) * factor (mm), 0.02 * woodworth (575.0)) << rate << " Hz, " << mm << " mm";
            EXPECT_GT (itd, previous);
            previous = itd;
        }
    }
}
