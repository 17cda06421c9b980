#include <gtest/gtest.h>

#include "SofaTestSupport.h"
#include "support/TestSupport.h"

namespace
{
struct RoomCase
{
    const char* file;
    double t60;   // seconds, claimed for the mid frequencies
    double volume; // cubic metres
};

const RoomCase rooms[] = {
    { "room_1_vocal_booth.sofa", 0.20, 2.6 * 2.2 * 2.5 },
    { "room_2_treated_studio.sofa", 0.30, 6.5 * 5.0 * 3.0 },
    { "room_3_live_room.sofa", 0.45, 10.5 * 7.5 * 4.2 },
};

// T20 (Schroeder backward integration, -5 to -25 dB) scaled to 60 dB.
double decayTime (const std::vector<float>& x, double rate)
{
    std::vector<double> edc (x.size() + 1, 0.0);
    for (size_t i = x.size(); i-- > 0;)
        edc[i] = edc[i + 1] + (double) x[i] * x[i];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double level = 10.0 * std::log10 (edc[i] / edc[0] + 1e-30);
        if (level <= -5.0 && level >= -25.0)
        {
            const double t = (double) i / rate;
            sx += t;
            sy += level;
            sxx += t * t;
            sxy += t * level;
            ++n;
        }
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -60.0 / slope;
}

double energy (const float* x, int n)
{
    double e = 0.0;
    for (int i = 0; i < n; ++i)
        e += (double) x[i] * x[i];
    return e;
}
} // namespace

TEST (RoomResponses, LayoutDecayAndAmbisonicEnergy)
{
    for (const auto& room : rooms)
    {
        SCOPED_TRACE (room.file);
        auto hrtf = sofatest::load (testsupport::dataDir().getChildFile (room.file));
        ASSERT_NE (hrtf, nullptr);
        const double rate = hrtf->DataSamplingRate.values[0];
        EXPECT_EQ (rate, 48000.0);
        ASSERT_EQ (hrtf->N % 9, 0u);
        const int segment = (int) hrtf->N / 9;
        EXPECT_GE (hrtf->M, 18u);

        double worstT60Error = 0.0, meanT60 = 0.0, firstOrderRatio = 0.0, secondOrderRatio = 0.0, wEnergy = 0.0;
        bool hasTop = false, hasBottom = false;
        for (unsigned m = 0; m < hrtf->M; ++m)
        {
            const float elevation = hrtf->SourcePosition.values[m * 3 + 1];
            hasTop |= elevation > 80.0f;
            hasBottom |= elevation < -80.0f;

            const float* first = hrtf->DataIR.values + (size_t) m * 2 * hrtf->N;
            const float* second = first + hrtf->N;
            EXPECT_EQ (energy (second, (int) hrtf->N), 0.0) << "second receiver is silent";

            double channelEnergy[9];
            wEnergy += energy (first, segment);
            for (int k = 0; k < 9; ++k)
            {
                const float* s = first + (size_t) k * (size_t) segment;
                // Late part only: the tail's channels carry independent noise.
            channelEnergy[k] = energy (s + segment / 2, segment * 2 / 5);
                for (int i = 0; i < 32; ++i)
                    ASSERT_EQ (s[i], 0.0f) << "segment " << k << " must start silent";
                float peak = 0.0f, tail = 0.0f;
                for (int i = 0; i < segment; ++i)
                    peak = std::max (peak, std::abs (first[i])); // W's peak
                for (int i = segment - segment / 50; i < segment; ++i)
                    tail = std::max (tail, std::abs (s[i]));
                EXPECT_LT (tail, 1e-3f * peak) << "segment " << k << " must end decayed";
                EXPECT_EQ (s[segment - 1], 0.0f);
            }

            // Isotropic diffuse tail in SN3D: each order's channels together
            // carry W's energy (1/3 per first-order, 1/5 per second-order channel).
            firstOrderRatio += (channelEnergy[1] + channelEnergy[2] + channelEnergy[3]) / channelEnergy[0];
            secondOrderRatio += (channelEnergy[4] + channelEnergy[5] + channelEnergy[6] + channelEnergy[7] + channelEnergy[8]) / channelEnergy[0];

            const auto band = sofatest::bandPass (first, segment, rate, 500.0, 2000.0);
            const double t60 = decayTime (band, rate);
            meanT60 += t60;
            worstT60Error = std::max (worstT60Error, std::abs (t60 / room.t60 - 1.0));
        }
        const double count = hrtf->M;
        EXPECT_TRUE (hasTop && hasBottom) << "the grid covers both poles";
        EXPECT_NEAR (meanT60 / count, room.t60, 0.15 * room.t60);
        EXPECT_LE (worstT60Error, 0.25) << "every direction decays at about the claimed rate";
        EXPECT_NEAR (firstOrderRatio / count, 1.0, 0.15);
        EXPECT_NEAR (secondOrderRatio / count, 1.0, 0.15);

        // Reverberant energy against the direct sound (energy 1 at the
        // source distance, before the decoder's 1/12 that the files carry for
        // the plug-in's twelve-loudspeaker decoder): the diffuse-field
        // estimate (r / r_c)^2 with the
        // critical distance r_c = 0.057 sqrt(V / T60), within 7 dB (the
        // small rooms bring some sources closer, the early part is not
        // diffuse): a coarse bound that catches a missing or misscaled tail.
        const double criticalDistance = 0.057 * std::sqrt (room.volume / room.t60);
        const double expected = std::pow (1.95 / criticalDistance, 2.0);
        const double measured = wEnergy / count * 144.0;
        EXPECT_NEAR (10.0 * std::log10 (measured / expected), 0.0, 7.0) << "W energy " << measured << ", diffuse estimate " << expected;
        std::printf ("  %-28s M %2u, segment %5d, mean T60 %.3f s (worst %.1f %%), order energy %.2f / %.2f, W energy %.2f (diffuse estimate %.2f)\n",
                     room.file, hrtf->M, segment, meanT60 / count, worstT60Error * 100.0, firstOrderRatio / count,
                     secondOrderRatio / count, measured, expected);
    }
}
