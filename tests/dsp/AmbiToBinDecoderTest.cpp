// The ambisonic-to-binaural decoder's filters, rebuilt here from libmysofa's
// own lookups and the closed-form ambiX gains of each loudspeaker direction.
#include <gtest/gtest.h>
#include "dsp/AmbiToBinDecoder.h"
#include "sofa/ResourceFiles.h"
#include "support/TestSupport.h"

#include <mysofa.h>
#include <cmath>
#include <vector>

using namespace orbisona;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// Second-order ambiX (ACN, SN3D) gains of the program's direction (azimuth
// positive to the right), from the closed forms.
std::array<double, 9> ambixGains (double az, double el)
{
    // The program's azimuth is positive to the right, so compared with the counter-clockwise
    // standard form the terms with sin(az) or sin(2az) change sign (ACN 1, 4 and 5). Entries are
    // in ACN order 0 to 8.
    const double s3 = std::sqrt (3.0);
    return { 1.0,
             -std::cos (el) * std::sin (az),
             std::sin (el),
             std::cos (el) * std::cos (az),
             -(s3 / 2.0) * std::cos (el) * std::cos (el) * std::sin (2.0 * az),
             -s3 * std::sin (el) * std::cos (el) * std::sin (az),
             (3.0 * std::sin (el) * std::sin (el) - 1.0) / 2.0,
             s3 * std::sin (el) * std::cos (el) * std::cos (az),
             (s3 / 2.0) * std::cos (el) * std::cos (el) * std::cos (2.0 * az) };
}

// Owns one libmysofa handle opened at the test rate; length receives the filter length libmysofa
// reports, and the destructor closes the handle only if opening succeeded.
struct Opened
{
    MYSOFA_EASY* easy = nullptr;
    int length = 0;
    explicit Opened (const juce::File& f, double rate)
    {
        int err = 0;
        // Not loudness-normalised: the plug-in uses the responses as stored.
        easy = mysofa_open_advanced (f.getFullPathName().toRawUTF8(), (float) rate, &length, &err, false, 0.5f, 0.01f);
    }
    ~Opened() { if (easy != nullptr) mysofa_close (easy); }
    void lookup (double azDeg, double elDeg, double d, std::vector<float>& l, std::vector<float>& r, float& dl, float& dr) const
    {
        l.assign ((size_t) length, 0.0f);
        r.assign ((size_t) length, 0.0f);
        const float az = (float) (azDeg * pi / 180.0), el = (float) (elDeg * pi / 180.0);
        // Converts the program's degrees to SOFA cartesian coordinates (x front, y left, z up); y
        // is negated because the program's azimuth turns right. For example, az 90, el 0, d 1
        // gives (0, -1, 0), a point on the right. dl and dr receive the delays libmysofa returns.
        mysofa_getfilter_float (easy, (float) (d * std::cos (el) * std::cos (az)), (float) (-d * std::cos (el) * std::sin (az)),
                                (float) (d * std::sin (el)), l.data(), r.data(), &dl, &dr);
    }
};

void prepareAndBuild (AmbiToBinDecoder& decoder, const juce::File& hrir, double rate)
{
    decoder.loadSofaHrir (hrir);
    decoder.prepareToPlay (rate, 256);
    // updateLoads is polled until it reports no pending load, for at most 10000 × 2 ms; both the
    // HRIR store and the ITD model store must hold data before the filters are built.
    for (int i = 0; i < 10000 && decoder.updateLoads(); ++i)
        juce::Thread::sleep (2);
    ASSERT_TRUE (decoder.hrirSofa.hasData());
    ASSERT_TRUE (decoder.itdModel.itdSofa.hasData());
    decoder.updateVirtualSpeakerFilters();
}

// The 18 filters of the table's loudspeakers, each speaker's response
// weighted by its gain and placed at its whole-sample delay for that ear.
std::vector<std::vector<double>> expectedFilters (const Opened& hrir, const Opened* itd, double headCircumference, double rate, int F)
{
    // There are 18 filters, two per ambisonic channel: index 2j is channel j's left ear and 2j + 1
    // its right ear, each F samples long.
    std::vector<std::vector<double>> filters (18, std::vector<double> ((size_t) F, 0.0));
    std::vector<float> l, r, tl, tr;
    for (const auto& s : AmbiToBinDecoder::virtualSpeakers)
    {
        float dl = 0, dr = 0;
        hrir.lookup (s.azimuth, s.elevation, s.distance, l, r, dl, dr);
        if (itd != nullptr)
        {
            float tdl = 0, tdr = 0;
            itd->lookup (s.azimuth, s.elevation, s.distance, tl, tr, tdl, tdr);
            // With the ITD model, its delays replace the HRIR file's, scaled by k. For a
            // circumference of 700, k = 0.0223 × 0.7 + 0.002942 = 0.018552.
            const double k = 0.0223 * headCircumference / 1000.0 + 0.002942;
            dl = (float) (tdl * rate * k / 1000.0);
            dr = (float) (tdr * rate * k / 1000.0);
        }
        const auto g = ambixGains (s.azimuth * pi / 180.0, s.elevation * pi / 180.0);
        // The cast truncates toward zero, so only the whole-sample part of each delay is used; for
        // example, 12.9 samples becomes 12.
        const int offset[2] = { (int) dl, (int) dr };
        for (int j = 0; j < 9; ++j)
            for (int n = 0; n < hrir.length; ++n)
            {
                filters[(size_t) (2 * j)][(size_t) (offset[0] + n)] += g[(size_t) j] * l[(size_t) n];
                filters[(size_t) (2 * j + 1)][(size_t) (offset[1] + n)] += g[(size_t) j] * r[(size_t) n];
            }
    }
    return filters;
}

// Returns the worst ratio of error energy to expected energy over the 18 filters, in dB. Filters
// whose expected energy is zero are skipped, and the 1.0e-40 keeps log10 finite when the error is
// exactly zero. If every filter is skipped the result stays -400; a limit of -100 dB means the
// error energy is below 1e-10 of the signal energy.
double worstErrorDb (const DecoderFilters& got, const std::vector<std::vector<double>>& expected)
{
    double worst = -400.0;
    for (int i = 0; i < 18; ++i)
    {
        double error = 0.0, energy = 0.0;
        for (int n = 0; n < got.length; ++n)
        {
            const double e = expected[(size_t) i][(size_t) n];
            error += (got.filter (i)[n] - e) * (got.filter (i)[n] - e);
            energy += e * e;
        }
        if (energy > 0.0)
            worst = std::max (worst, 10.0 * std::log10 (error / energy + 1.0e-40));
    }
    return worst;
}
} // namespace

TEST (AmbiToBinDecoder, FiltersSumTheLoudspeakersWithTheirGainsAndDelays)
{
    const double rate = 48000.0; // the generated sets' own rate: no resampling on either side
    const auto hrirFile = getHrirFileList()[2];
    const auto itdFile = getResourceDirFile().getChildFile ("orbisona_itd_model.sofa");

    AmbiToBinDecoder decoder;
    prepareAndBuild (decoder, hrirFile, rate);
    const auto& f = decoder.getFilters();
    ASSERT_GT (f.length, 0);
    ASSERT_EQ (f.data.size(), (size_t) 18 * (size_t) f.length);

    Opened hrir (hrirFile, rate), itd (itdFile, rate);
    ASSERT_NE (hrir.easy, nullptr);
    ASSERT_NE (itd.easy, nullptr);
    // Without individualization the HRIR file's own delays are used, so the 575 passed here has no
    // effect.
    EXPECT_LT (worstErrorDb (f, expectedFilters (hrir, nullptr, 575.0, rate, f.length)), -100.0);

    // The same with the ITD model's delays, scaled by the head circumference:
    decoder.itdIndividualization.store (true);
    decoder.itdModel.headCircumference.store (700.0f);
    // The flags alone do not trigger a build; updateVirtualSpeakerFilters rebuilds only after a
    // request, as the next test shows.
    decoder.requestRebuild();
    ASSERT_TRUE (decoder.updateVirtualSpeakerFilters());
    EXPECT_LT (worstErrorDb (decoder.getFilters(), expectedFilters (hrir, &itd, 700.0, rate, decoder.getFilters().length)), -100.0);
}

TEST (AmbiToBinDecoder, RebuildsOnlyWhenAskedAndWhenBothStoresHoldData)
{
    AmbiToBinDecoder decoder;
    // With neither store loaded the build reports false and leaves the filters empty.
    EXPECT_FALSE (decoder.updateVirtualSpeakerFilters()); // nothing loaded
    EXPECT_EQ (decoder.getFilters().length, 0);

    prepareAndBuild (decoder, getHrirFileList()[2], 48000.0);
    const auto generation = decoder.getFilters().generation;
    // The build inside prepareAndBuild used up the pending request, so a second call does nothing
    // and the generation stays the same.
    EXPECT_FALSE (decoder.updateVirtualSpeakerFilters()); // not asked again
    EXPECT_EQ (decoder.getFilters().generation, generation);

    decoder.requestRebuild();
    EXPECT_TRUE (decoder.updateVirtualSpeakerFilters());
    EXPECT_NE (decoder.getFilters().generation, generation);
}
