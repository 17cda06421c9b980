/*
 * Wraps an open libmysofa handle. The constructor makes the handle's delay table hold one value
 * per measurement and receiver, and records the sample rate, the largest finite delay and the
 * minimum radius; the destructor restores the library's own table before closing. Filter lookups
 * write into the back of two impulse/delay buffers and make it the front only when every value is
 * finite, so a failed lookup keeps the last good pair. lookupWeights gets the library's
 * interpolation weights by interpolating a probe set of identity impulses.
 */
#include "sofa/SofaDataSet.h"

#include <algorithm>
#include <cmath>
namespace orbisona
{

namespace
{
// Live instances in the module: both constructors raise it and the destructor lowers it.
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

// No handle: every lookup returns false, and the buffers hold unit impulses of this length (a
// negative length counts as zero).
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

        // True only when the table already has exactly M*R entries and M*R is not zero.
        perMeasurementDelays = delay.values != nullptr && delay.elements == wanted && wanted > 0;
        // Otherwise a full M*R table replaces the library's. A table of R entries is copied to
        // every measurement (R=2, M=3 gives d0,d1,d0,d1,d0,d1); any other size gives zeros. The
        // old pointer and count are kept for the destructor.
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

        // Only finite entries count; maxDelay keeps its default when none is finite.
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
        // The substitute table belongs to this object, so the library's own pointer and count go
        // back before the handle is closed.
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

    // The result goes to the back buffer; front moves only after the checks below pass.
    const int back = 1 - front;
    auto* left = irs[back][0].data();
    auto* right = irs[back][1].data();
    float& dl = delays[back][0];
    float& dr = delays[back][1];

    if (nearestOnly)
        mysofa_getfilter_float_nointerp (easy, x, y, z, left, right, &dl, &dr);
    else
        mysofa_getfilter_float (easy, x, y, z, left, right, &dl, &dr);
    // Set once the library is reached, so a caller can tell rejected input (false, not called)
    // from rejected output (false, called).
    libraryCalled = true;

    if (! (std::isfinite (dl) && std::isfinite (dr) && allFinite (irs[back][0]) && allFinite (irs[back][1])))
        return false;

    front = back;
    return true;
}

// Measurement m, receiver r starts at (m*R + r)*N: m=2, R=2, r=1, N=256 gives 1280. Null when any
// index is out of range or the block runs past the stored elements.
const float* SofaDataSet::getMeasurement (int m, int receiver) const noexcept
{
    if (easy == nullptr || easy->hrtf == nullptr || easy->hrtf->DataIR.values == nullptr)
        return nullptr;
    const auto* hrtf = easy->hrtf;
    if (m < 0 || m >= (int) hrtf->M || receiver < 0 || receiver >= (int) hrtf->R)
        return nullptr;
    const auto offset = ((size_t) m * hrtf->R + (size_t) receiver) * hrtf->N;
    if (offset + hrtf->N > hrtf->DataIR.elements)
        return nullptr;
    return hrtf->DataIR.values + offset;
}

int SofaDataSet::lookupWeights (float x, float y, float z, bool nearestOnly, int* indices, float* weights, int maxTerms)
{
    if (easy == nullptr || easy->hrtf == nullptr || easy->lookup == nullptr || maxTerms <= 0)
        return 0;
    if (! (std::isfinite (x) && std::isfinite (y) && std::isfinite (z)))
        return 0;

    const auto* hrtf = easy->hrtf;
    const int M = (int) hrtf->M;
    const int R = (int) hrtf->R;
    if (M <= 0 || R <= 0)
        return 0;

    float c[3] = { x, y, z };
    const int nearest = mysofa_lookup (easy->lookup, c);
    if (nearest < 0 || nearest >= M)
        return 0;
    // Without a neighbourhood table, only the nearest measurement counts, with weight 1.
    if (nearestOnly || easy->neighborhood == nullptr)
    {
        indices[0] = nearest;
        weights[0] = 1.0f;
        return 1;
    }

    // Built once and reused: a copy of the header whose IR data holds, for each measurement m and
    // receiver, an M-sample impulse at sample m, with zero delays. Interpolating it puts at sample
    // m the weight given to measurement m.
    if (! probeReady)
    {
        probe = *hrtf;
        probe.N = (unsigned int) M;
        // M*R*M floats: M=1000, R=2 gives two million.
        probeIr.assign ((size_t) M * (size_t) R * (size_t) M, 0.0f);
        for (int m = 0; m < M; ++m)
            for (int r = 0; r < R; ++r)
                probeIr[((size_t) m * (size_t) R + (size_t) r) * (size_t) M + (size_t) m] = 1.0f;
        probeDelays.assign ((size_t) M * (size_t) R, 0.0f);
        probeOut.assign ((size_t) M * (size_t) R, 0.0f);
        probe.DataIR.values = probeIr.data();
        probe.DataIR.elements = (unsigned int) probeIr.size();
        probe.DataDelay.values = probeDelays.data();
        probe.DataDelay.elements = (unsigned int) probeDelays.size();
        probeReady = true;
    }

    int* neighbours = mysofa_neighborhood (easy->neighborhood, nearest);
    float delaysOut[2] = { 0.0f, 0.0f };
    // Cleared first, since the weights are read straight from this buffer.
    std::fill (probeOut.begin(), probeOut.end(), 0.0f);
    mysofa_interpolate (&probe, c, nearest, neighbours, probeOut.data(), delaysOut);

    int count = 0;
    // Only receiver 0's first M samples are read. Zero and non-finite weights are skipped, and at
    // most maxTerms terms are written, in rising measurement order.
    for (int m = 0; m < M && count < maxTerms; ++m)
    {
        const float w = probeOut[(size_t) m];
        if (w != 0.0f && std::isfinite (w))
        {
            indices[count] = m;
            weights[count] = w;
            ++count;
        }
    }
    return count;
}
} // namespace orbisona
