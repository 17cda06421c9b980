#include "sofa/SofaResampler.h"
#include "sofa/ResamplerTestSupport.h"
#include "sofa/SofaTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

using namespace orbisona;

namespace
{
using orbisona::resampleSofa;

constexpr double pi = 3.14159265358979323846;

// An instrumented build (AddressSanitizer, ThreadSanitizer) slows the steps of
// a resampling unevenly: the project's own code (allocating, copying, the
// set-up before the first question) is instrumented, FFTW's transforms are
// not. Bounds on shares of the CPU time are looser there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool instrumentedBuild = true;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool instrumentedBuild = true;
 #else
constexpr bool instrumentedBuild = false;
 #endif
#else
constexpr bool instrumentedBuild = false;
#endif

struct HrtfDeleter
{
    void operator() (MYSOFA_HRTF* h) const { mysofa_free (h); }
};
using Hrtf = std::unique_ptr<MYSOFA_HRTF, HrtfDeleter>;

Hrtf load (const juce::File& file)
{
    int error = -1;
    Hrtf hrtf (mysofa_load (file.getFullPathName().toRawUTF8(), &error));
    if (hrtf != nullptr && mysofa_check (hrtf.get()) != MYSOFA_OK)
        hrtf.reset();
    return hrtf;
}

struct RatePair
{
    double from, to;
};

std::ostream& operator<< (std::ostream& s, const RatePair& p) { return s << p.from << " to " << p.to << " Hz"; }

/** Tone frequencies of the 16 responses of the fixture, as fractions of the
    lower Nyquist frequency: across the flat band, and, when the rate goes
    down, above the new Nyquist frequency but below the old one (there the
    result must be silent). */
std::vector<double> toneFractions (const RatePair& p)
{
    std::vector<double> f { 0.0, 0.05, 0.1, 0.2, 0.3, 0.5, 0.7, 0.8, 0.9, 0.92 };
    const double room = std::min (p.from, p.to) / 2.0;
    const double highest = 0.95 * (p.from / 2.0) / room;
    for (int i = 0; i < 6; ++i)
        f.push_back (p.to < p.from ? 1.05 + i * (highest - 1.05) / 5.0 : 0.15 + 0.15 * i);
    return f;
}

class ResampleTones : public ::testing::TestWithParam<RatePair> {};

// Each response is a Hann-windowed tone, 1024 samples long at the lower rate;
// the windowed tone read at the new sampling times is the band-limited result
// to expect (the window's spectrum is below -80 dB where the bands end).
TEST_P (ResampleTones, MatchTheWindowedToneAtTheNewTimes)
{
    const auto p = GetParam();
    const int length = 1024 * (int) std::ceil (std::max (1.0, p.from / p.to));
    const auto fractions = toneFractions (p);
    const double lowNyquist = std::min (p.from, p.to) / 2.0;
    auto tone = [&] (int response, double t) // t in input samples
    {
        if (t < 0.0 || t > length - 1)
            return 0.0;
        const double window = 0.5 - 0.5 * std::cos (2.0 * pi * t / (length - 1));
        return window * std::cos (2.0 * pi * fractions[(size_t) response] * lowNyquist * t / p.from + 0.4 * response);
    };

    sofatest::TempFolder folder;
    auto content = sofatest::ring (p.from, length);
    content.ir = [&] (int m, int r, int n) { return tone (m * 2 + r, n); };
    ASSERT_TRUE (sofatest::writeSofa (folder["tones.sofa"], content));
    auto hrtf = load (folder["tones.sofa"]);
    ASSERT_NE (hrtf, nullptr);

    ASSERT_EQ (resampleSofa (*hrtf, p.to, {}), MYSOFA_OK);

    const auto expectedLength = (unsigned int) std::ceil ((long double) length * p.to / p.from - 1.0e-9L);
    ASSERT_EQ (hrtf->N, expectedLength);
    ASSERT_EQ (hrtf->DataIR.elements, 16 * expectedLength);
    EXPECT_EQ (hrtf->DataSamplingRate.values[0], (float) p.to);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR (hrtf->DataDelay.values[i], content.delays[(size_t) i] * p.to / p.from, 1.0e-5 * (1 + content.delays[(size_t) i])) << i;

    const int n = (int) expectedLength;
    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE (testing::Message() << "tone at " << fractions[(size_t) i] << " of the lower Nyquist frequency");
        const float* got = hrtf->DataIR.values + (size_t) i * expectedLength;
        double error = 0.0, expectedEnergy = 0.0, gotEnergy = 0.0;
        for (int m = 0; m < n; ++m)
        {
            const double expected = tone (i, m * p.from / p.to);
            error += (got[m] - expected) * (got[m] - expected);
            expectedEnergy += expected * expected;
            gotEnergy += (double) got[m] * got[m];
        }
        if (fractions[(size_t) i] < 1.0)
            EXPECT_LT (10.0 * std::log10 (error / expectedEnergy), -60.0);
        else // removed: compare powers, the input's own energy at its length
        {
            double inputEnergy = 0.0;
            for (int m = 0; m < length; ++m)
                inputEnergy += tone (i, m) * tone (i, m);
            EXPECT_LT (10.0 * std::log10 ((gotEnergy / n) / (inputEnergy / length)), -60.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, ResampleTones,
                          ::testing::Values (RatePair { 44100, 48000 }, RatePair { 48000, 44100 },
                                             RatePair { 44100, 22050 }, RatePair { 44100, 192000 },
                                             RatePair { 96000, 44100 }, RatePair { 48000, 8000 },
                                             // ratios without a small fraction
                                             RatePair { 44100, 44100.5 }, RatePair { 44100.5, 22050 }));

TEST (Resample, LeavesTheSetAsItWasWhenNothingIsToDo)
{
    sofatest::TempFolder folder;
    ASSERT_TRUE (sofatest::writeSofa (folder["ring.sofa"], sofatest::ring (48000.0, 32)));
    auto hrtf = load (folder["ring.sofa"]);
    ASSERT_NE (hrtf, nullptr);
    const std::vector<float> irs (hrtf->DataIR.values, hrtf->DataIR.values + hrtf->DataIR.elements);
    const std::vector<float> delays (hrtf->DataDelay.values, hrtf->DataDelay.values + hrtf->DataDelay.elements);
    const float* array = hrtf->DataIR.values;

    auto unchanged = [&]
    {
        return hrtf->N == 32 && hrtf->DataIR.values == array && hrtf->DataSamplingRate.values[0] == 48000.0f
               && std::vector<float> (hrtf->DataIR.values, hrtf->DataIR.values + hrtf->DataIR.elements) == irs
               && std::vector<float> (hrtf->DataDelay.values, hrtf->DataDelay.values + hrtf->DataDelay.elements) == delays;
    };

    EXPECT_EQ (resampleSofa (*hrtf, 48000.0, {}), MYSOFA_OK);
    EXPECT_TRUE (unchanged());

    for (double rate : { 0.0, -48000.0, 7999.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        EXPECT_EQ (resampleSofa (*hrtf, rate, {}), MYSOFA_INVALID_FORMAT) << rate;
        EXPECT_TRUE (unchanged()) << rate;
    }

    int calls = 0;
    EXPECT_EQ (resampleSofa (*hrtf, 96000.0, [&] { return ++calls == 1; }), orbisona::sofaLoadCancelled);
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (unchanged());
}

TEST (Resample, CancelledMidwayKeepsTheOriginalResponses)
{
    auto hrtf = load (testsupport::dataDir().getChildFile ("hrtf_1_kemar_aligned.sofa"));
    ASSERT_NE (hrtf, nullptr);
    const std::vector<float> irs (hrtf->DataIR.values, hrtf->DataIR.values + hrtf->DataIR.elements);
    const unsigned int length = hrtf->N;

    int calls = 0;
    EXPECT_EQ (resampleSofa (*hrtf, 192000.0, [&] { return ++calls == 5; }), orbisona::sofaLoadCancelled);
    EXPECT_EQ (calls, 5);
    EXPECT_EQ (hrtf->N, length);
    EXPECT_EQ (hrtf->DataSamplingRate.values[0], 44100.0f);
    EXPECT_TRUE (std::vector<float> (hrtf->DataIR.values, hrtf->DataIR.values + hrtf->DataIR.elements) == irs);

    // and the same set can still be resampled afterwards
    EXPECT_EQ (resampleSofa (*hrtf, 192000.0, {}), MYSOFA_OK);
    EXPECT_EQ (hrtf->N, (length * 192000 + 44099) / 44100);
}

TEST (Resample, AsksForCancellationOftenOnLongResponses)
{
    // The longest room to 192 kHz: 36 responses of 146520 samples become
    // 586080 each. A cancellation waits at most for the longest stretch
    // between two questions (or the last one and the return): it must be a
    // small part of the whole resampling. Measured in the thread's CPU time,
    // so that being descheduled on a busy machine does not count as work.
    auto hrtf = load (testsupport::dataDir().getChildFile ("room_3_live_room.sofa"));
    ASSERT_NE (hrtf, nullptr);

    const auto cpuMs = [] {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return 1.0e3 * (double) t.tv_sec + 1.0e-6 * (double) t.tv_nsec;
    };
    std::vector<double> asked;
    asked.reserve (1000);
    const double start = cpuMs();
    ASSERT_EQ (resampleSofa (*hrtf, 192000.0, [&] { asked.push_back (cpuMs()); return false; }), MYSOFA_OK);
    asked.push_back (cpuMs());

    ASSERT_GE (asked.size(), 3u);
    double longest = 0.0;
    size_t longestAt = 0;
    for (size_t i = 0; i < asked.size(); ++i)
        if (const double gap = asked[i] - (i == 0 ? start : asked[i - 1]); gap > longest)
        {
            longest = gap;
            longestAt = i;
        }
    const double whole = asked.back() - start;
    EXPECT_LT (longest, (instrumentedBuild ? 0.5 : 0.25) * whole)
        << asked.size() - 1 << " questions in " << whole << " ms of CPU time; the longest stretch, "
        << longest << " ms, ends at question " << longestAt;
}
} // namespace
