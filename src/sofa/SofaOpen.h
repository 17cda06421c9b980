#pragma once

#include <mysofa.h>

#include <functional>

namespace orbisona
{
/** How openSofa prepares a data set. */
struct SofaOpenSettings
{
    double sampleRate = 48000.0;     // Hz, the rate every response is resampled to
    bool normalise = false;          // libmysofa's loudness normalisation
    float neighbourAngleStep = 0.5f; // degrees, neighbourhood search step
    float neighbourRadiusStep = 0.01f; // metres, neighbourhood search step
};

/** What openSofa produced. On success `easy` is a complete handle that
    mysofa_close frees; on failure it is null and nothing stays allocated. */
struct SofaOpenResult
{
    MYSOFA_EASY* easy = nullptr;
    int filterLength = 0;          // samples per response after resampling; 0 on failure
    int error = MYSOFA_OK;         // libmysofa's code, or sofaLoadCancelled
    double nativeSampleRate = 0;   // the file's own rate, Hz (0 when not read)
    bool cancelled = false;        // cancelled() stopped the open
};

/** Opens a SOFA file as libmysofa's mysofa_open_advanced does, with the
    program's own resampler (see resampleSofa) and in one read of the file:
    load, check, refuse unsafe source positions, resample to
    settings.sampleRate, normalise loudness if asked, convert to Cartesian
    coordinates, build the lookup and the neighbourhood table with the given
    steps, and allocate the lookup scratch of N x R floats.

    Source positions that would make the neighbourhood set-up loop forever
    (a non-finite coordinate, or a source farther than 100000 radius steps)
    are refused with MYSOFA_INVALID_FORMAT, and so is a set without a
    complete response array (libmysofa leaves it out, for instance, when
    Data.IR is stored in single precision). A rate below
    sofaMinimumSampleRate or not finite is refused with MYSOFA_INVALID_FORMAT.

    `cancelled` is asked between the steps and between slices of the
    resampling; when it returns true the open stops, frees everything and
    reports cancelled with the error sofaLoadCancelled. The file read itself
    and the neighbourhood set-up are single library calls and are not
    interrupted.

    Loader or worker thread only: reads the file, allocates. */
SofaOpenResult openSofa (const char* pathUtf8, const SofaOpenSettings& settings,
                         const std::function<bool()>& cancelled);
} // namespace orbisona
