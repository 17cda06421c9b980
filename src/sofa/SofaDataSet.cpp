#include "sofa/SofaDataSet.h"

#include <algorithm>
#include <cmath>
namespace orbisona
{

namespace
{
std::atomic<int> numAlive { 0 };

bool allFinite (const std::vector<float>& v) noexcept
{
    for (auto s : v)
        if (! std::isfinite (s))
            return false;
    return true;
}
} // namespace

int SofaDataSet::getNumAlive() noexcept { return numAlive.load(); }

SofaDataSet::SofaDataSet (int impulseLength)
    : filterLength (std::max (0, impulseLength))
{
    ++numAlive;
    fillUnitImpulses();
}

SofaDataSet::SofaDataSet (MYSOFA_EASY* handle, int length, double nativeRate)
    : easy (handle), filterLength (std::max (0, length)), nativeSampleRate (nativeRate)
{
    ++numAlive;

    if (auto* hrtf = easy != nullptr ? easy->hrtf : nullptr)
    {
        // The library fills N samples per ear on every lookup: size to that.
        filterLength = (int) hrtf->N;

        if (hrtf->DataSamplingRate.values != nullptr && hrtf->DataSamplingRate.elements > 0)
            sampleRate = hrtf->DataSamplingRate.values[0];

        const auto receivers = (size_t) hrtf->R;
        const auto wanted = (size_t) hrtf->M * receivers;
        auto& delay = hrtf->DataDelay;

        perMeasurementDelays = delay.values != nullptr && delay.elements == wanted && wanted > 0;
        if (delay.values == nullptr || delay.elements != wanted)
        {
            substituteDelays.assign (wanted, 0.0f);

            if (delay.values != nullptr && receivers > 0 && delay.elements == receivers)
                for (size_t m = 0; m < (size_t) hrtf->M; ++m)
                    for (size_t r = 0; r < receivers; ++r)
                        substituteDelays[m * receivers + r] = delay.values[r];

            libraryDelays = delay.values;
            libraryDelayElements = delay.elements;
            delaysSubstituted = true;
            delay.values = substituteDelays.data();
            delay.elements = (unsigned int) wanted;
        }

        bool any = false;
        for (unsigned int i = 0; i < delay.elements; ++i)
        {
            const auto d = delay.values[i];
            if (std::isfinite (d))
            {
                maxDelay = any ? std::max (maxDelay, d) : d;
                any = true;
            }
        }
    }

    if (easy != nullptr && easy->lookup != nullptr && std::isfinite (easy->lookup->radius_min))
        radiusMin = easy->lookup->radius_min;

    fillUnitImpulses();
}

SofaDataSet::~SofaDataSet()
{
    if (easy != nullptr)
    {
        if (delaysSubstituted && easy->hrtf != nullptr)
        {
            easy->hrtf->DataDelay.values = libraryDelays;
            easy->hrtf->DataDelay.elements = libraryDelayElements;
        }
        mysofa_close (easy);
    }
    --numAlive;
}

void SofaDataSet::fillUnitImpulses()
{
    for (auto& buffer : irs)
        for (auto& ear : buffer)
        {
            ear.assign ((size_t) filterLength, 0.0f);
            if (filterLength > 0)
                ear[0] = 1.0f;
        }
    front = 0;
}

bool SofaDataSet::lookup (float x, float y, float z, bool nearestOnly, bool& libraryCalled) noexcept
{
    libraryCalled = false;
    if (easy == nullptr || filterLength <= 0)
        return false;
    if (! (std::isfinite (x) && std::isfinite (y) && std::isfinite (z)))
        return false;

    const int back = 1 - front;
    auto* left = irs[back][0].data();
    auto* right = irs[back][1].data();
    float& dl = delays[back][0];
    float& dr = delays[back][1];

    if (nearestOnly)
        mysofa_getfilter_float_nointerp (easy, x, y, z, left, right, &dl, &dr);
    else
        mysofa_getfilter_float (easy, x, y, z, left, right, &dl, &dr);
    libraryCalled = true;

    if (! (std::isfinite (dl) && std::isfinite (dr) && allFinite (irs[back][0]) && allFinite (irs[back][1])))
        return false;

    front = back;
    return true;
}
} // namespace orbisona
