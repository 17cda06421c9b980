/*
 * Builds a complete libmysofa easy handle from one file in the same steps as libmysofa's advanced
 * open, but with the program's resampler and with a cancellation query asked between steps.
 * openSofa keeps the three parts it builds (data set, lookup, neighbourhood) in locals, and every
 * early return goes through the fail lambda, which frees whichever parts exist through freePartial
 * and clears the result. The two local checks run around mysofa_check, before resampling, so that
 * unusable position or response data is refused early. Only when every part is built do they move
 * into a calloc'd handle together with its N x R float scratch.
 */
#include "sofa/SofaOpen.h"

#include "sofa/SofaResampler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace orbisona
{
namespace
{
/** Refuses source positions that libmysofa's neighbourhood set-up cannot walk
    through: non-finite values, or distances of more than 100000 radius steps.
    Reads the positions as stored (spherical or Cartesian). */
int checkPositions (const MYSOFA_HRTF& hrtf, float radiusStep)
{
    // With no position array there is nothing to walk, so this check passes.
    const auto& positions = hrtf.SourcePosition;
    if (positions.values == nullptr)
        return MYSOFA_OK;

    // mysofa_getAttribute takes a non-const char*, so the name is held in a writable array.
    char typeName[] = "Type";
    const char* type = mysofa_getAttribute (positions.attributes, typeName);
    // Any other type, and a missing attribute, is read as spherical, where the third value of each
    // triple is the radius.
    const bool cartesian = type != nullptr && std::strcmp (type, "cartesian") == 0;
    // With the default step of 0.01 m this limit is 1000 m.
    const double farthest = (double) radiusStep * 100000.0;

    // This covers every element, including any trailing partial triple that the next loop skips.
    for (unsigned int i = 0; i < positions.elements; ++i)
        if (! std::isfinite (positions.values[i]))
            return MYSOFA_INVALID_FORMAT;

    // Only whole triples are read: with 7 elements, i takes 0 and 3.
    for (unsigned int i = 0; i + 2 < positions.elements; i += 3)
    {
        const double a = positions.values[i], b = positions.values[i + 1], c = positions.values[i + 2];
        if ((cartesian ? std::sqrt (a * a + b * b + c * c) : std::abs (c)) > farthest)
            return MYSOFA_INVALID_FORMAT;
    }
    return MYSOFA_OK;
}

/** libmysofa accepts some sets it cannot use: a Data.IR stored in single
    precision, for one, loads and passes mysofa_check with no response array,
    and the first lookup would read through a null pointer. */
int checkResponses (const MYSOFA_HRTF& hrtf)
{
    // Widening before multiplying keeps M * R * N from wrapping in 32 bits.
    const auto needed = (unsigned long long) hrtf.M * hrtf.R * hrtf.N;
    // A product of zero (an empty set) is refused as well.
    if (hrtf.DataIR.values == nullptr || needed == 0 || hrtf.DataIR.elements < needed)
        return MYSOFA_INVALID_FORMAT;
    return MYSOFA_OK;
}

/** Frees whatever part of a handle was built (mysofa_close wants a complete one). */
void freePartial (MYSOFA_HRTF* hrtf, MYSOFA_LOOKUP* lookup, MYSOFA_NEIGHBORHOOD* neighbourhood)
{
    // Parts are freed in the reverse order of building, and any null part is skipped.
    if (neighbourhood != nullptr)
        mysofa_neighborhood_free (neighbourhood);
    if (lookup != nullptr)
        mysofa_lookup_free (lookup);
    if (hrtf != nullptr)
        mysofa_free (hrtf);
}
} // namespace

SofaOpenResult openSofa (const char* pathUtf8, const SofaOpenSettings& settings,
                         const std::function<bool()>& cancelled)
{
    SofaOpenResult result;

    MYSOFA_HRTF* hrtf = nullptr;
    MYSOFA_LOOKUP* lookup = nullptr;
    MYSOFA_NEIGHBORHOOD* neighbourhood = nullptr;

    // Captures result by reference, so a native rate already read stays in the returned failure.
    auto fail = [&] (int error)
    {
        freePartial (hrtf, lookup, neighbourhood);
        result.easy = nullptr;
        result.filterLength = 0;
        result.error = error;
        result.cancelled = error == sofaLoadCancelled;
        return result;
    };
    // An empty cancellation function means the open is never cancelled.
    auto stop = [&] { return cancelled && cancelled(); };

    if (pathUtf8 == nullptr)
        return fail (MYSOFA_READ_ERROR);
    if (! std::isfinite (settings.sampleRate) || settings.sampleRate < sofaMinimumSampleRate)
        return fail (MYSOFA_INVALID_FORMAT);
    if (stop())
        return fail (sofaLoadCancelled);

    int error = MYSOFA_OK;
    hrtf = mysofa_load (pathUtf8, &error);
    // A null handle that comes with an OK code is still reported as a read error.
    if (hrtf == nullptr)
        return fail (error != MYSOFA_OK ? error : MYSOFA_READ_ERROR);
    // A handle that comes with an error code is released by fail, because hrtf is already set.
    if (error != MYSOFA_OK)
        return fail (error);

    // The rate is read before the checks, so that failed results report the file's own rate too;
    // only the first element is used.
    const auto& rate = hrtf->DataSamplingRate;
    if (rate.values != nullptr && rate.elements > 0 && std::isfinite (rate.values[0]))
        result.nativeSampleRate = rate.values[0];

    if (stop())
        return fail (sofaLoadCancelled);

    if ((error = checkPositions (*hrtf, settings.neighbourRadiusStep)) != MYSOFA_OK)
        return fail (error);
    if ((error = mysofa_check (hrtf)) != MYSOFA_OK)
        return fail (error);
    if ((error = checkResponses (*hrtf)) != MYSOFA_OK)
        return fail (error);

    // On failure the data set is left unchanged, and fail frees it.
    if ((error = resampleSofa (*hrtf, settings.sampleRate, cancelled)) != MYSOFA_OK)
        return fail (error);

    if (settings.normalise)
        mysofa_loudness (hrtf);

    // The lookup and the neighbourhood below are built from the converted positions.
    mysofa_tocartesian (hrtf);

    if (stop())
        return fail (sofaLoadCancelled);

    lookup = mysofa_lookup_init (hrtf);
    // A null lookup is reported as out of memory.
    if (lookup == nullptr)
        return fail (MYSOFA_NO_MEMORY);

    if (stop())
        return fail (sofaLoadCancelled);

    neighbourhood = mysofa_neighborhood_init_withstepdefine (hrtf, lookup, settings.neighbourAngleStep,
                                                             settings.neighbourRadiusStep);
    if (neighbourhood == nullptr)
        return fail (MYSOFA_NO_MEMORY);

    if (stop())
        return fail (sofaLoadCancelled);

    // mysofa_close releases the handle and its scratch with free().
    auto* easy = static_cast<MYSOFA_EASY*> (std::calloc (1, sizeof (MYSOFA_EASY)));
    // N and R here are the values after resampling.
    auto* fir = static_cast<float*> (std::malloc ((size_t) hrtf->N * hrtf->R * sizeof (float)));
    if (easy == nullptr || fir == nullptr)
    {
        // free ignores null, so whichever allocation succeeded is released.
        std::free (easy);
        std::free (fir);
        return fail (MYSOFA_NO_MEMORY);
    }

    // From here on the handle owns all three parts, and freePartial is no longer called.
    easy->hrtf = hrtf;
    easy->lookup = lookup;
    easy->neighborhood = neighbourhood;
    easy->fir = fir;

    result.easy = easy;
    // This is the resampled length, not the file's.
    result.filterLength = (int) hrtf->N;
    result.error = MYSOFA_OK;
    return result;
}
} // namespace orbisona
