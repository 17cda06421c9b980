#include "sofa/SofaOpen.h"

#include <cmath>
#include <cstring>

namespace orbisona
{
namespace
{
int checkFile (const char* path, float radiusStep, double& nativeRate)
{
    int err = MYSOFA_OK;
    auto* hrtf = mysofa_load (path, &err);
    if (hrtf == nullptr)
        return err != MYSOFA_OK ? err : MYSOFA_READ_ERROR;

    const auto& rate = hrtf->DataSamplingRate;
    if (rate.values != nullptr && rate.elements > 0 && std::isfinite (rate.values[0]))
        nativeRate = rate.values[0];

    const auto& positions = hrtf->SourcePosition;
    char typeName[] = "Type";
    const char* type = mysofa_getAttribute (positions.attributes, typeName);
    const bool cartesian = type != nullptr && std::strcmp (type, "cartesian") == 0;
    const double farthest = (double) radiusStep * 100000.0;

    int result = MYSOFA_OK;
    if (positions.values != nullptr)
    {
        for (unsigned int i = 0; i < positions.elements; ++i)
            if (! std::isfinite (positions.values[i]))
                result = MYSOFA_INVALID_FORMAT;
        for (unsigned int i = 0; i + 2 < positions.elements && result == MYSOFA_OK; i += 3)
        {
            const double a = positions.values[i], b = positions.values[i + 1], c = positions.values[i + 2];
            if ((cartesian ? std::sqrt (a * a + b * b + c * c) : std::abs (c)) > farthest)
                result = MYSOFA_INVALID_FORMAT;
        }
    }
    mysofa_free (hrtf);
    return result;
}
} // namespace

SofaOpenResult openSofa (const char* path, const SofaOpenSettings& s, const std::function<bool()>& cancelled)
{
    SofaOpenResult r;
    r.error = checkFile (path, s.neighbourRadiusStep, r.nativeSampleRate);
    if (r.error != MYSOFA_OK)
        return r;
    if (cancelled && cancelled())
    {
        r.cancelled = true;
        return r;
    }
    r.easy = mysofa_open_advanced (path, (float) s.sampleRate, &r.filterLength, &r.error, s.normalise,
                                   s.neighbourAngleStep, s.neighbourRadiusStep);
    if (r.easy == nullptr && r.error == MYSOFA_OK)
        r.error = MYSOFA_INTERNAL_ERROR;
    return r;
}
} // namespace orbisona
