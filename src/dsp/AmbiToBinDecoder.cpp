#include "dsp/AmbiToBinDecoder.h"
#include "sofa/ResourceFiles.h"

#include <algorithm>
#include <cmath>
namespace orbisona
{

const AmbiToBinDecoder::Speaker AmbiToBinDecoder::virtualSpeakers[numSpeakers] = {
    { 0.0, 0.0, 1.95 },    { 60.0, 0.0, 1.95 },   { 120.0, 0.0, 1.95 },  { 180.0, 0.0, 1.95 },
    { -120.0, 0.0, 1.95 }, { -60.0, 0.0, 1.95 },  { 60.0, -60.0, 1.95 }, { 180.0, -60.0, 1.95 },
    { -60.0, -60.0, 1.95 }, { 0.0, 60.0, 1.95 },  { 120.0, 60.0, 1.95 }, { -120.0, 60.0, 1.95 },
};

AmbiToBinDecoder::AmbiToBinDecoder()
    : itdModel ([this] (int) { requestRebuild(); })
{
    const auto files = getHrirFileList();
    if (files.size() >= 2)
        hrirFile = files[1];
}

void AmbiToBinDecoder::prepareToPlay (double newSampleRate, int newBlockSize)
{
    if (newSampleRate == sampleRate && newBlockSize == blockSize)
        return;
    // Filters built at another rate are of no use: none until the set is
    // read again at this one (the studio signal is silent meanwhile).
    if (newSampleRate != sampleRate && filters.length > 0)
    {
        filters.length = 0;
        filters.data.clear();
        ++filters.generation;
    }
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    hrirSofa.setSampleRate (sampleRate);
    itdModel.prepareToPlay (sampleRate, blockSize);
    loadSofaHrir (hrirFile);
    requestRebuild();
}

void AmbiToBinDecoder::loadSofaHrir (juce::File file)
{
    hrirFile = file;
    if (sampleRate != 0.0)
        hrirSofa.load (hrirFile, [this] (int) { requestRebuild(); });
}

bool AmbiToBinDecoder::updateLoads()
{
    const bool a = hrirSofa.update();
    const bool b = itdModel.itdSofa.update();
    return a || b;
}

bool AmbiToBinDecoder::updateVirtualSpeakerFilters()
{
    if (! rebuildPending.load())
        return false;
    if (! hrirSofa.hasData() || ! itdModel.itdSofa.hasData())
        return false;
    if (hrirSofa.getDataSampleRate() != sampleRate || itdModel.itdSofa.getDataSampleRate() != sampleRate)
        return false; // a set of the previous rate: its reload at this rate asks again
    rebuildPending.store (false);

    const int a = std::max (0, hrirSofa.getIr ({ 0.0, 0.0, 1.0 }).filterLength);
    const int b = (int) hrirSofa.getMaxDelay();

    // Largest custom delay at the largest head circumference (800 mm), in
    // samples at this rate. The model's delays are read in the file's own
    // units (the store scales them by openedRate / fileRate when it resamples).
    const double openedRate = itdModel.itdSofa.getDataSampleRate();
    const double fileRate = itdModel.itdSofa.getNativeSampleRate();
    const double undo = (openedRate > 0.0 && fileRate > 0.0) ? fileRate / openedRate : 1.0;
    const double c = std::trunc ((double) itdModel.itdSofa.getMaxDelay()) * undo;
    const int f = (int) std::ceil ((float) (c * (itdModel.sampleRate * 0.020782 / 1000.0)));

    // Offsets and responses of the 12 speakers first, so that the filter
    // length covers every write whatever the data says.
    struct SpeakerData
    {
        int offset[2];
        float gains[9];
    };
    SpeakerData speakers[numSpeakers];
    for (auto& ear : speakerIr)
        ear.assign ((size_t) numSpeakers * (size_t) a, 0.0f);

    const bool individual = itdIndividualization.load();
    const int cap = (int) std::max (1.0, sampleRate);
    int longestOffset = std::clamp (std::max (b, f), 0, cap);
    constexpr double degrees = juce::MathConstants<double>::pi / 180.0;
    for (int s = 0; s < numSpeakers; ++s)
    {
        const Point3Spherical<double> p { virtualSpeakers[s].azimuth * degrees,
                                          virtualSpeakers[s].elevation * degrees,
                                          virtualSpeakers[s].distance };
        const auto h = hrirSofa.getIr (p);
        const int n = std::min (a, h.filterLength);
        if (n > 0 && h.left != nullptr && h.right != nullptr)
        {
            std::copy (h.left, h.left + n, speakerIr[0].begin() + (std::ptrdiff_t) s * a);
            std::copy (h.right, h.right + n, speakerIr[1].begin() + (std::ptrdiff_t) s * a);
        }
        float cL = 0.0f, cR = 0.0f;
        itdModel.customDelays (p, cL, cR);

        encoder.calcParams (p.azimuth, p.elevation);
        for (int j = 0; j < 9; ++j)
            speakers[s].gains[j] = encoder.gains[j];

        // Whole samples, toward zero; a negative or non-finite delay counts as 0.
        const float delays[2] = { individual ? cL : h.delayLeft, individual ? cR : h.delayRight };
        for (int ear = 0; ear < 2; ++ear)
        {
            const float d = delays[ear];
            // Capped at one second: a damaged file cannot make the filters huge.
            const float cap = (float) std::max (1.0, sampleRate);
            speakers[s].offset[ear] = std::isfinite (d) && d > 0.0f ? (int) std::min (d, cap) : 0;
            longestOffset = std::max (longestOffset, speakers[s].offset[ear]);
        }
    }

    const int F = a + longestOffset + 1;
    filters.length = F;
    filters.data.assign ((size_t) 18 * (size_t) F, 0.0f);
    ++filters.generation;
    if (a <= 0)
        return true;

    for (int s = 0; s < numSpeakers; ++s)
        for (int ear = 0; ear < 2; ++ear)
        {
            const float* h = speakerIr[ear].data() + (size_t) s * (size_t) a;
            for (int j = 0; j < 9; ++j)
            {
                const float g = speakers[s].gains[j];
                float* out = filters.data.data() + (size_t) (2 * j + ear) * (size_t) F + (size_t) speakers[s].offset[ear];
                for (int n = 0; n < a; ++n)
                    out[n] += g * h[n];
            }
        }
    return true;
}
} // namespace orbisona
