// The near-field ILD stage: lateral-angle folding, the per-rate model file,
// the first installation, and the level difference it adds near the head.
#include <gtest/gtest.h>
#include "dsp/IldEncoder.h"
#include "support/TestSupport.h"

#include <cmath>

using namespace orbisona;

namespace
{
constexpr double degrees = juce::MathConstants<double>::pi / 180.0;

/** Hands the newest coefficients to the audio side, as the processor's
    worker and audio thread do (this test plays both). */
void deliver (IldEncoder& ild)
{
    orbisona::DirectPathSet set;
    ild.takeUpdates (set);
    ild.install (set);
}

/** Completes the model's load (and any later one), delivering what it gives. */
void completeLoads (IldEncoder& ild)
{
    for (int i = 0; i < 10000 && ild.updateLoads(); ++i)
        juce::Thread::sleep (2);
    deliver (ild);
}

void prepareAndLoad (IldEncoder& ild, double rate, int block)
{
    ild.prepareToPlay (rate, block);
    completeLoads (ild);
    ASSERT_TRUE (ild.isBankInstalled());
}

/** Energy of each ear after the stage, for the same white noise in both. */
std::pair<double, double> earEnergies (IldEncoder& ild, int block, int blocks)
{
    deliver (ild);
    juce::Random random (3);
    juce::AudioBuffer<float> buf (2, block);
    double e[2] = { 0, 0 };
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < block; ++i)
        {
            const float x = 2.0f * random.nextFloat() - 1.0f;
            buf.setSample (0, i, x);
            buf.setSample (1, i, x);
        }
        ild.process (buf, block);
        if (b >= 2)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    e[ch] += (double) buf.getSample (ch, i) * buf.getSample (ch, i);
    }
    return { e[0], e[1] };
}
} // namespace

TEST (IldEncoder, FrontAndBackShareTheLateralAngle)
{
    IldEncoder ild;
    struct Case { double az, el, expected; } cases[] = {
        { 30, 0, 30 }, { 150, 0, 30 }, { -30, 0, -30 }, { -150, 0, -30 },
        { 90, 0, 90 }, { 120, 90, 0 }, { 60, 60, 30 },
    };
    for (auto c : cases)
    {
        ild.setPosition (c.az * degrees, c.el * degrees, 1.0);
        EXPECT_NEAR (ild.position.azimuth, c.expected * degrees, 1e-6) << c.az << " " << c.el;
        EXPECT_EQ (ild.position.elevation, 0.0);
    }
}

TEST (IldEncoder, ModelFileCarriesTheSampleRate)
{
    const juce::File base ("/data/orbisona_ild_model.sofa");
    EXPECT_EQ (IldEncoder::fileForSampleRate (base, 48000.0).getFullPathName(), "/data/orbisona_ild_model_48000.sofa");
    EXPECT_EQ (IldEncoder::fileForSampleRate (base, 44100.0).getFileName(), "orbisona_ild_model_44100.sofa");
    EXPECT_EQ (IldEncoder::fileForSampleRate (base, 176400.0).getFileName(), "orbisona_ild_model_176400.sofa");
}

TEST (IldEncoder, NearSourceOnOneSideShadowsTheFarEarAndTheStageSurvivesReset)
{
    IldEncoder ild;
    const int block = 256;
    ild.setPosition (90 * degrees, 0.0, 2.0);
    prepareAndLoad (ild, 48000.0, block); // the first bank is installed by the load, without a crossfade

    // At the 2 m reference the correction is (close to) the identity.
    const auto far = earEnergies (ild, block, 20);
    EXPECT_NEAR (10 * std::log10 (far.second / far.first), 0.0, 0.5);

    // At 0.2 m on the right the left (far) ear loses level relative to the right.
    ild.setPosition (90 * degrees, 0.0, 0.2);
    const auto nearSide = earEnergies (ild, block, 20);
    EXPECT_GT (10 * std::log10 (nearSide.second / nearSide.first), 3.0);

    // Half a degree and 5 mm: no new lookup.
    const int lookups = ild.ildSofa.getNumLookups();
    ild.setPosition (90.5 * degrees, 0.0, 0.205);
    EXPECT_EQ (ild.ildSofa.getNumLookups(), lookups);

    // A host stop/start keeps the stage active.
    ild.reset();
    EXPECT_TRUE (ild.isBankInstalled());
}

TEST (IldEncoder, ANewSampleRateLoadsItsModelAndTakesEffect)
{
    IldEncoder ild;
    ild.setPosition (-90 * degrees, 0.0, 0.2);
    prepareAndLoad (ild, 48000.0, 128);
    const int lookups = ild.ildSofa.getNumLookups();
    ild.prepareToPlay (96000.0, 128);
    completeLoads (ild);
    EXPECT_GT (ild.ildSofa.getNumLookups(), lookups); // the completed load forced an update
    EXPECT_EQ (ild.ildSofa.getDataSampleRate(), 96000.0);
    const auto e = earEnergies (ild, 128, 20);
    EXPECT_GT (10 * std::log10 (e.first / e.second), 3.0); // source on the left
}

// A move crossfades to the new filters over one block and leaves no step
// behind: a 300 Hz sine keeps its smoothness across every block boundary
// (largest second difference no larger than the sine's own, 2 (1 - cos w)).
TEST (IldEncoder, MovesLeaveNoStepInTheOutput)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    IldEncoder ild;
    ild.setPosition (-90 * degrees, 0.0, 0.15);
    prepareAndLoad (ild, rate, block);

    const double w = 2.0 * juce::MathConstants<double>::pi * 300.0 / rate;
    std::vector<float> out;
    juce::AudioBuffer<float> buf (2, block);
    int n = 0;
    for (int b = 0; b < 40; ++b)
    {
        if (b >= 4 && b % 3 == 0) // a near source sweeping round the head, 6 degrees a step
        {
            ild.setPosition ((-90.0 + 6.0 * (b - 3)) * degrees, 0.0, 0.15);
            deliver (ild);
        }
        for (int i = 0; i < block; ++i, ++n)
            for (int ch = 0; ch < 2; ++ch)
                buf.setSample (ch, i, (float) (0.5 * std::sin (w * n)));
        ild.process (buf, block);
        for (int i = 0; i < block; ++i)
            out.push_back (buf.getSample (1, i)); // the far (shadowed) ear moves most
    }

    // The filters change the level and phase slowly; a step would show as a
    // second difference well above the sine's own.
    double peak = 0.0, worst = 0.0;
    for (size_t i = 2 * block; i < out.size(); ++i)
        peak = std::max (peak, (double) std::abs (out[i]));
    for (size_t i = 2 * block; i < out.size(); ++i)
        worst = std::max (worst, (double) std::abs (out[i] - 2.0f * out[i - 1] + out[i - 2]));
    const double smooth = peak * 2.0 * (1.0 - std::cos (w));
    EXPECT_LT (worst, 1.3 * smooth) << "second difference " << worst << " against " << smooth;
}
