#include "dsp/ItdModel.h"
#include "sofa/AlertWindowLoadingError.h"
#include "sofa/ResourceFiles.h"
namespace orbisona
{

ItdModel::ItdModel (std::function<void (int)> onLoadedIn)
    : itdFile (getResourceDirFile().getChildFile ("orbisona_itd_model.sofa")),
      onLoaded (std::move (onLoadedIn))
{
}

void ItdModel::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    itdSofa.setSampleRate (newSampleRate);
    itdSofa.load (itdFile, [this] (int) {
        const int length = itdSofa.getIr ({ 0.0, 0.0, 1.0 }).filterLength;
        // A file that opens but has no delay per direction cannot model the
        // ITD: it is reported like a bad file and the custom delays stay 0.
        usable = itdSofa.hasData() && itdSofa.getDataSet().hasDelaysPerMeasurement();
        if (itdSofa.hasData() && ! usable)
            alertWindowLoadingError (itdSofa.getLoadedFile().toRawUTF8(), MYSOFA_INVALID_FORMAT);
        if (onLoaded)
            onLoaded (length);
    });
}

float ItdModel::customDelayScale() const noexcept
{
    const float k = (float) (0.0223 * (double) headCircumference.load() / 1000.0 + 0.002942);
    return (float) (sampleRate * (double) k / 1000.0);
}

void ItdModel::customDelays (const Point3Spherical<double>& position, float& left, float& right)
{
    if (! usable)
    {
        left = right = 0.0f;
        return;
    }
    const auto ir = itdSofa.getIr (position);
    // The reader multiplies every delay by openedRate / fileRate when it resamples.
    const double openedRate = itdSofa.getDataSampleRate();
    const double fileRate = itdSofa.getNativeSampleRate();
    const float undo = (openedRate > 0.0 && fileRate > 0.0) ? (float) (fileRate / openedRate) : 1.0f;
    const float t = customDelayScale();
    left = ir.delayLeft * undo * t;
    right = ir.delayRight * undo * t;
}
} // namespace orbisona
