// The studio room on a small synthetic room file: how a response is cut into
// ambisonic channels, which channels each order uses, the lookup thresholds,
// and that the rendered pair is the room folded with the decoder filters.
#include <gtest/gtest.h>
#include "dsp/AmbiRoomReverb.h"
#include "sofa/ResourceFiles.h"
#include "sofa/SofaTestSupport.h"
#include "support/TestSupport.h"

#include <cmath>

using namespace orbisona;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;
constexpr int segment = 1000; // 9000-sample responses: 9 segments of 1000
constexpr double degrees = juce::MathConstants<double>::pi / 180.0;

// Channel j of measurement m is a single 1 at sample 7j + m of its segment.
int peakOf (int channel, int measurement) { return 7 * channel + measurement; }

juce::File writeRoom (const sofatest::TempFolder& folder)
{
    sofatest::SofaContent c;
    c.sampleRate = rate;
    c.filterLength = 9 * segment;
    for (int m = 0; m < 8; ++m)
    {
        c.positions.push_back ({ 45.0 * m, 0.0, 1.95 });
        c.delays.push_back (0.0);
        c.delays.push_back (0.0);
    }
    c.ir = [] (int m, int r, int n) { return r == 0 && n % segment == peakOf (n / segment, m) ? 1.0 : 0.0; };
    auto file = folder["room_test.sofa"];
    EXPECT_TRUE (sofatest::writeSofa (file, c));
    return file;
}

// Decoder filters that tell the channels apart: channel j reaches the left
// ear with gain j + 1 and the right ear with gain -(j + 1), at once.
DecoderFilters markerFilters()
{
    DecoderFilters f;
    f.length = 3;
    f.data.assign (18 * 3, 0.0f);
    for (int j = 0; j < 9; ++j)
    {
        f.data[(size_t) (2 * j) * 3] = (float) (j + 1);
        f.data[(size_t) (2 * j + 1) * 3] = (float) -(j + 1);
    }
    f.generation = 1;
    return f;
}

struct Room : ::testing::Test
{
    sofatest::TempFolder folder;
    AmbiRoomReverb reverb;
    DecoderFilters filters = markerFilters();

    void SetUp() override
    {
        reverb.loadSofaRoom (writeRoom (folder));
        reverb.prepareToPlay (rate, block);
        for (int i = 0; i < 5000 && reverb.updateLoads(); ++i)
            juce::Thread::sleep (2);
        ASSERT_TRUE (reverb.roomSofa.hasData());
    }

    // One worker pass: true when it produced a new pair, which is then installed.
    bool pass()
    {
        do
            reverb.update (filters);
        while (reverb.isFolding());
        StudioPathSet set;
        reverb.takeUpdates (set);
        if (set.isEmpty())
            return false;
        reverb.install (set);
        reverb.reset(); // the new pair takes over without a crossfade
        return true;
    }

    // The response of the rendered pair to an impulse, `n` samples per ear.
    std::array<std::vector<float>, 2> impulseResponse (int n)
    {
        std::array<std::vector<float>, 2> out { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
        std::vector<float> in ((size_t) block);
        for (int start = 0; start < n; start += block)
        {
            std::fill (in.begin(), in.end(), 0.0f);
            if (start == 0)
                in[0] = 1.0f;
            reverb.process (in.data(), out[0].data() + start, out[1].data() + start, std::min (block, n - start));
        }
        return out;
    }
};
} // namespace

TEST_F (Room, EachOrderRendersItsChannelsFoldedWithTheDecoder)
{
    // Program azimuth is the SOFA azimuth negated: measurement 2 lies at -90 degrees.
    for (int channels : { 1, 3, 4, 9 })
    {
        reverb.setNumChannels (channels);
        reverb.requestForcedUpdate();
        reverb.setPosition (-90.0 * degrees, 0.0, 1.95, false);
        ASSERT_TRUE (pass());
        EXPECT_EQ (reverb.getSegmentLength(), segment);
        const auto ir = impulseResponse (1024);
        for (int n = 0; n < 1024; ++n)
        {
            float expected = 0.0f;
            for (int j = 0; j < channels; ++j)
                if (n == peakOf (j, 2))
                    expected = (float) (j + 1);
            SCOPED_TRACE (testing::Message() << channels << " channels, sample " << n);
            ASSERT_NEAR (ir[0][(size_t) n], expected, 1.0e-4f);
            ASSERT_NEAR (ir[1][(size_t) n], -expected, 1.0e-4f);
        }
    }
}

TEST_F (Room, SmallMovesKeepThePairUnlessForced)
{
    reverb.setNumChannels (9);
    reverb.setPosition (0.0, 0.0, 1.95, false);
    ASSERT_TRUE (pass());

    reverb.setPosition (0.9 * degrees, -0.9 * degrees, 1.955, false);
    EXPECT_FALSE (pass());
    reverb.setPosition (1.5 * degrees, 0.0, 1.95, false);
    EXPECT_TRUE (pass());
    reverb.setPosition (1.5 * degrees, 0.0, 1.965, false);
    EXPECT_TRUE (pass()) << "1.5 cm";
    reverb.setPosition (1.5 * degrees, 0.0, 1.965, true);
    EXPECT_TRUE (pass()) << "forced";
}

TEST_F (Room, AMoveBetweenMeasurementsMixesTheirPairsAndDoesNotFoldAgain)
{
    reverb.setNumChannels (1);
    reverb.setPosition (0.0, 0.0, 1.95, false);
    ASSERT_TRUE (pass());
    const int folds = reverb.getNumFolds();

    // Between measurements 0 and 1 (0 and -45 degrees): W of both, weighted.
    reverb.setPosition (-20.0 * degrees, 0.0, 1.95, false);
    ASSERT_TRUE (pass());
    EXPECT_EQ (reverb.getNumFolds(), folds);
    int indices[16];
    float weights[16];
    const int count = reverb.roomSofa.getWeights ({ -20.0 * degrees, 0.0, 1.95 }, indices, weights, 16);
    const auto ir = impulseResponse (64);
    for (int n = 0; n < 64; ++n)
    {
        float expected = 0.0f;
        for (int k = 0; k < count; ++k)
            if (n == peakOf (0, indices[k]))
                expected += weights[k];
        EXPECT_NEAR (ir[0][(size_t) n], expected, 1.0e-4f) << n;
    }
}

TEST_F (Room, WithoutDecoderFiltersOrRoomTheStudioIsSilent)
{
    filters = DecoderFilters {};
    reverb.setPosition (0.0, 0.0, 1.95, true);
    ASSERT_TRUE (pass());
    const auto ir = impulseResponse (512);
    for (int ear = 0; ear < 2; ++ear)
        for (float x : ir[(size_t) ear])
            ASSERT_EQ (x, 0.0f);
}

namespace
{
// The default room and a sphere head, loaded on this thread as the update
// worker loads them.
struct RealRoom : ::testing::Test
{
    AmbiToBinDecoder decoder;
    AmbiRoomReverb reverb;

    void SetUp() override
    {
        decoder.loadSofaHrir (getHrirFileList()[2]);
        reverb.loadSofaRoom (getRoomFileList()[1]);
        decoder.prepareToPlay (rate, block);
        reverb.prepareToPlay (rate, block);
        for (int i = 0; i < 10000 && (decoder.updateLoads() | reverb.updateLoads()); ++i)
            juce::Thread::sleep (2);
        ASSERT_TRUE (reverb.roomSofa.hasData());
        ASSERT_TRUE (decoder.updateVirtualSpeakerFilters());
    }
};
} // namespace

TEST_F (RealRoom, RenderedPairEqualsTheRoomSegmentsThroughTheDecoderFilters)
{
    const auto& filters = decoder.getFilters();
    const int F = filters.length;
    for (auto direction : { std::pair { 30.0, 10.0 }, std::pair { -135.0, -20.0 } })
    {
        const Point3Spherical<double> p { direction.first * degrees, direction.second * degrees, 1.95 };

        // The chain computed plainly: the room looked up by libmysofa at the
        // point, cut into its 9 channels, each convolved with its two
        // decoder filters; one sum per channel count below.
        const auto ir = reverb.roomSofa.getIr (p);
        const int S = ir.filterLength / 9;
        ASSERT_GT (S, 1000);
        const int length = S + F - 1;
        std::vector<std::vector<double>> perChannel (18, std::vector<double> ((size_t) length, 0.0));
        for (int j = 0; j < 9; ++j)
            for (int ear = 0; ear < 2; ++ear)
            {
                const float* d = filters.filter (2 * j + ear);
                auto& out = perChannel[(size_t) (2 * j + ear)];
                for (int k = 0; k < S; ++k)
                {
                    const double r = ir.left[j * S + k];
                    if (r != 0.0)
                        for (int n = 0; n < F; ++n)
                            out[(size_t) (k + n)] += r * d[n];
                }
            }

        for (int channels : { 1, 3, 4, 9 })
        {
            reverb.setNumChannels (channels);
            reverb.requestForcedUpdate();
            reverb.setPosition (p.azimuth, p.elevation, p.distance, false);
            do
                reverb.update (decoder.getFilters());
            while (reverb.isFolding());
            StudioPathSet set;
            reverb.takeUpdates (set);
            ASSERT_FALSE (set.isEmpty());
            reverb.install (set);
            reverb.reset();

            std::vector<float> in ((size_t) block), left ((size_t) length + block), right ((size_t) length + block);
            for (int start = 0; start < length; start += block)
            {
                std::fill (in.begin(), in.end(), 0.0f);
                if (start == 0)
                    in[0] = 1.0f;
                reverb.process (in.data(), left.data() + start, right.data() + start, block);
            }
            for (int ear = 0; ear < 2; ++ear)
            {
                const auto& got = ear == 0 ? left : right;
                double error = 0.0, energy = 0.0;
                for (int n = 0; n < length; ++n)
                {
                    double expected = 0.0;
                    for (int j = 0; j < channels; ++j)
                        expected += perChannel[(size_t) (2 * j + ear)][(size_t) n];
                    error += (got[(size_t) n] - expected) * (got[(size_t) n] - expected);
                    energy += expected * expected;
                }
                EXPECT_LT (10.0 * std::log10 (error / energy), -80.0)
                    << direction.first << " deg, " << channels << " channels, ear " << ear;
            }
        }
    }
}
