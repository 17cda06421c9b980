// The studio path rendered through the built Orbisona.vst3 with the default
// room ("Room ID" 2, the treated studio): direction, decay, the omni order,
// the equalizer's top band and a click-free sweep.
#include "HostedInstance.h"

#include <mysofa.h>

#include <cstdio>

namespace
{
using namespace hosted;

/** Studio path on, every other switch at its default. Offline, so each
    block plays what the session says (the room loads before the first). */
struct Studio
{
    Hosted h;

    explicit Studio (bool reverbOnly, double rate = 48000.0, int block = 256) : h (rate, block)
    {
        if (! h.ok())
            return;
        h.setSwitch ("Bypass Reverb", false);
        h.setSwitch ("Reverb Only", reverbOnly);
        h.apply();
    }
};

/** Level (dB) of [start, start + n) of one channel. */
double levelDb (const juce::AudioBuffer<float>& b, int channel, int start, int n)
{
    double s = 0.0;
    const float* x = b.getReadPointer (channel);
    for (int i = start; i < start + n; ++i)
        s += (double) x[i] * x[i];
    return 10.0 * std::log10 (s / n + 1e-30);
}

/** Decay time (seconds to fall 60 dB) of an impulse response, from the slope
    of its backward-integrated energy between -5 and -25 dB (Schroeder). */
double decayTime (const std::vector<double>& ir, double rate)
{
    std::vector<double> edc (ir.size() + 1, 0.0);
    for (size_t i = ir.size(); i-- > 0;)
        edc[i] = edc[i + 1] + ir[i] * ir[i];
    auto at = [&] (double dB) {
        for (size_t i = 0; i < ir.size(); ++i)
            if (10.0 * std::log10 (edc[i] / edc[0]) <= dB)
                return (double) i / rate;
        return (double) ir.size() / rate;
    };
    // Least-squares line through the decay curve between the two levels.
    const size_t a = (size_t) (at (-5.0) * rate), b = (size_t) (at (-25.0) * rate);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = a; i < b; ++i)
    {
        const double x = (double) i / rate, y = 10.0 * std::log10 (edc[i] / edc[0]);
        sx += x; sy += y; sxx += x * x; sxy += x * y;
    }
    const double n = (double) (b - a);
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx); // dB per second
    return -60.0 / slope;
}

/** The W channel (first ninth of the left response) of the room file's
    first measurement, read with libmysofa at `rate`. */
std::vector<double> roomOmniResponse (const juce::File& file, double rate)
{
    int length = 0, err = 0;
    auto* easy = mysofa_open_advanced (file.getFullPathName().toRawUTF8(), (float) rate, &length, &err, false, 0.5f, 0.01f);
    std::vector<double> w;
    if (easy == nullptr)
    {
        ADD_FAILURE() << "libmysofa cannot open " << file.getFullPathName() << " (" << err << ")";
        return w;
    }
    for (int i = 0; i < length / 9; ++i)
        w.push_back (easy->hrtf->DataIR.values[i]);
    mysofa_close (easy);
    return w;
}
} // namespace

TEST (StudioPath, ASourceOnTheRightIsLouderInTheRightEar)
{
    const double rate = 48000.0;
    Studio s (true);
    ASSERT_TRUE (s.h.ok());
    const int lead = (int) (0.5 * rate), length = (int) (1.0 * rate);
    const auto x = noise (lead + length, 0.3f, 3);
    for (double azimuth : { 90.0, -90.0 })
    {
        s.h.set ("Azimuth", azimuth);
        const auto out = s.h.render (x, false);
        const double rightMinusLeft = levelDb (out, 1, lead, length) - levelDb (out, 0, lead, length);
        std::printf ("studio only, azimuth %+.0f: right - left %.2f dB\n", azimuth, rightMinusLeft);
        if (azimuth > 0)
            EXPECT_GT (rightMinusLeft, 1.0);
        else
            EXPECT_LT (rightMinusLeft, -1.0);
    }
}

TEST (StudioPath, DecayFollowsTheRoomsReverberationTime)
{
    const double rate = 48000.0;
    Studio s (true);
    ASSERT_TRUE (s.h.ok());
    const auto room = roomOmniResponse (resource ("room_2_treated_studio.sofa"), rate);
    ASSERT_FALSE (room.empty());
    const double roomT60 = decayTime (room, rate);

    std::vector<float> impulse ((size_t) (1.0 * rate), 0.0f);
    impulse[0] = 1.0f;
    s.h.instance->reset();
    const auto out = s.h.render (impulse, false);
    for (int ear = 0; ear < 2; ++ear)
    {
        std::vector<double> ir (out.getReadPointer (ear), out.getReadPointer (ear) + out.getNumSamples());
        const double t60 = decayTime (ir, rate);
        std::printf ("decay time: room %.3f s, studio ear %d %.3f s\n", roomT60, ear, t60);
        EXPECT_NEAR (t60, roomT60, 0.15 * roomT60);
    }
}

TEST (StudioPath, OmniOrderGivesBothEarsTheSameSignal)
{
    const double rate = 48000.0;
    Studio s (true);
    ASSERT_TRUE (s.h.ok());
    // A left-right symmetric head (the 575 mm sphere set, "HRTF ID" 3): with
    // the omni channel alone the two ears' decoder filters are the same.
    s.h.param ("HRTF ID").setValue (s.h.param ("HRTF ID").getValueForText ("3"));
    s.h.param ("Reverb Order").setValue (0.0f);
    s.h.apply();
    const int length = (int) (0.6 * rate);
    const auto x = noise (length, 0.3f, 5);
    for (double azimuth : { 0.0, 60.0 })
    {
        s.h.set ("Azimuth", azimuth);
        s.h.apply();
        const auto out = s.h.render (x, false);
        double difference = 0.0, energy = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double l = out.getSample (0, i), r = out.getSample (1, i);
            difference += (l - r) * (l - r);
            energy += l * l;
        }
        ASSERT_GT (energy, 0.0);
        EXPECT_LT (10.0 * std::log10 (difference / energy), -60.0) << "azimuth " << azimuth;
    }
}

TEST (StudioPath, TopBandGainLowersTheHighsAsTheCrossoversPredict)
{
    const double rate = 48000.0;
    Studio s (true);
    ASSERT_TRUE (s.h.ok());
    const int lead = (int) (0.5 * rate), length = (int) (1.5 * rate);
    const auto x = noise (lead + length, 0.3f, 9);

    auto spectrum = [&] {
        s.h.instance->reset();
        const auto out = s.h.render (x, false);
        return powerSpectrum (out, 0, lead, length);
    };
    const auto flat = spectrum();
    s.h.set ("Reverb Gain High", -40.0);
    s.h.apply();
    const auto cut = spectrum();

    // The equalizer's theory: second-order Butterworth sections (bilinear,
    // prewarped) at 500 Hz and 2 kHz; bands LP500, LP2000 x HP500, HP2000
    // summed. The middle band's upper slope falls 12 dB per octave, so above
    // 4 kHz it carries most of what is left once the top band is cut.
    auto section = [&] (bool high, double fc, double f) {
        const double k = std::tan (pi * fc / rate);
        const auto z = std::polar (1.0, -2.0 * pi * f / rate);
        const auto s1 = (1.0 - z) / (1.0 + z); // bilinear: s / (2 fs) = (1 - z^-1) / (1 + z^-1), prewarped by k
        const auto sn = s1 / k;
        const auto denominator = sn * sn + std::sqrt (2.0) * sn + 1.0;
        return high ? sn * sn / denominator : 1.0 / denominator;
    };
    auto response = [&] (double f, double highGain) {
        return section (false, 500.0, f) + section (false, 2000.0, f) * section (true, 500.0, f) + highGain * section (true, 2000.0, f);
    };
    const double binWidth = rate / (2.0 * (double) (flat.size() - 1));
    std::vector<double> predicted (flat.size(), 0.0);
    for (size_t k = 1; k < flat.size(); ++k)
    {
        const double f = (double) k * binWidth;
        predicted[k] = flat[k] * std::norm (response (f, 0.01)) / std::max (1e-30, std::norm (response (f, 1.0)));
    }

    const double highDrop = bandLevel (cut, rate, 4000.0, 20000.0) - bandLevel (flat, rate, 4000.0, 20000.0);
    const double lowDrop = bandLevel (cut, rate, 40.0, 300.0) - bandLevel (flat, rate, 40.0, 300.0);
    const double predictedDrop = bandLevel (predicted, rate, 4000.0, 20000.0) - bandLevel (flat, rate, 4000.0, 20000.0);
    const double topDrop = bandLevel (cut, rate, 14000.0, 20000.0) - bandLevel (flat, rate, 14000.0, 20000.0);
    std::printf ("\"Reverb Gain High\" -40 dB: 4-20 kHz %.1f dB (crossovers predict %.1f dB), 14-20 kHz %.1f dB, below 300 Hz %.2f dB\n",
                 highDrop, predictedDrop, topDrop, lowDrop);
    EXPECT_NEAR (highDrop, predictedDrop, 1.5);
    EXPECT_LT (highDrop, -15.0);
    EXPECT_LT (topDrop, -30.0);
    EXPECT_NEAR (lowDrop, 0.0, 0.5);
}

TEST (StudioPath, AzimuthSweepHasNoClicks)
{
    const double rate = 48000.0, frequency = 200.0;
    const int block = 256;
    Studio s (false, rate, block);
    ASSERT_TRUE (s.h.ok());
    const int lead = (int) (0.6 * rate), sweep = (int) (6.0 * rate);
    const auto x = sine (lead + sweep, frequency, rate, 0.5f);

    // The largest step of the output of a still source, anywhere on the
    // circle: a sweep may not step further than the steadiest of them by
    // more than the fades allow (a click is a step of the order of the
    // output's amplitude, twenty times that of a 200 Hz sine).
    float steady = 0.0f;
    for (double azimuth = -180.0; azimuth < 180.0; azimuth += 45.0)
    {
        s.h.set ("Azimuth", azimuth);
        s.h.apply();
        const auto out = s.h.render (std::vector<float> (x.begin(), x.begin() + 2 * lead), false);
        for (int c = 0; c < 2; ++c)
            steady = std::max (steady, largestJump (out.getReadPointer (c, lead), lead));
    }
    s.h.set ("Azimuth", -180.0);
    s.h.apply();
    const auto out = s.h.render (x, false, [&] (int pos) {
        if (pos >= lead)
            s.h.set ("Azimuth", -180.0 + 360.0 * (pos - lead) / (double) sweep);
    });
    for (int c = 0; c < 2; ++c)
    {
        const float jump = largestJump (out.getReadPointer (c, lead), sweep);
        std::printf ("studio sweep, ear %d: largest step %.5f, still source %.5f\n", c, jump, steady);
        EXPECT_LE (jump, 1.5f * steady) << "ear " << c;
    }
}

TEST (StudioPath, ASessionMovedToAnotherRateSoundsAsOneStartedThere)
{
    // A session prepared at 44.1 kHz, then at 48 kHz (the host changed its
    // rate): the room and the decoder's set are read again at 48 kHz, so it
    // renders what a session started at 48 kHz renders.
    Studio moved (false, 44100.0);
    ASSERT_TRUE (moved.h.ok());
    moved.h.instance->releaseResources();
    moved.h.instance->prepareToPlay (48000.0, moved.h.block);
    moved.h.rate = 48000.0;

    Studio fresh (false, 48000.0);
    ASSERT_TRUE (fresh.h.ok());
    const auto x = noise ((int) (0.5 * 48000.0), 0.3f, 11);
    juce::AudioBuffer<float> out[2];
    int i = 0;
    for (auto* s : { &moved, &fresh })
    {
        s->h.setSwitch ("Bypass DistGain", true); // no gain ramp from silence in a fresh instance
        s->h.set ("Azimuth", 40.0);
        s->h.apply();
        out[i++] = s->h.render (x, false);
    }
    double largest = 0.0, peak = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < out[0].getNumSamples(); ++n)
        {
            largest = std::max (largest, (double) std::abs (out[0].getSample (c, n) - out[1].getSample (c, n)));
            peak = std::max (peak, (double) std::abs (out[1].getSample (c, n)));
        }
    std::printf ("44.1 -> 48 kHz against a fresh 48 kHz session: largest difference %.3g (peak %.3f)\n", largest, peak);
    EXPECT_GT (peak, 0.01);
    EXPECT_LT (largest, 1.0e-5);
}
