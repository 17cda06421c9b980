#pragma once

#include <mysofa.h>

#include <functional>

namespace orbisona
{
/** Returned by resampleSofa and openSofa when `cancelled()` asked them to
    stop. Nothing else in either function returns this code, so a caller can
    tell a cancelled load from a failed one by it. */
inline constexpr int sofaLoadCancelled = MYSOFA_INTERNAL_ERROR;

/** Lowest target rate accepted, Hz (libmysofa refuses lower rates too). */
inline constexpr double sofaMinimumSampleRate = 8000.0;

/** Resamples every impulse response of `hrtf` (loaded with mysofa_load and
    accepted by mysofa_check) in place, from its own rate (Data.SamplingRate)
    to `targetRate`, Hz.

    The result follows libmysofa's own mysofa_resample, so that a data set
    opened either way looks the same to the rest of the program:
    - each response becomes ceil (N * targetRate / ownRate) samples long;
    - sample values keep their scale: output sample m is the band-limited
      response read at time m / targetRate (a constant stays the same
      constant, an impulse of 1 becomes a sinc whose peak is about 1 when
      upsampling), time 0 stays at sample 0 (no latency);
    - the band is cut at the lower of the two Nyquist frequencies: flat to
      0.95 of it, a raised-cosine roll-off to zero at it;
    - every delay (Data.Delay, samples) is multiplied by targetRate / ownRate
      and Data.SamplingRate becomes targetRate.
    The new response array is allocated with malloc (mysofa_free releases it
    with free) and replaces the old one only once complete.

    Rates whose ratio reduces to a small fraction (every usual audio rate)
    go through one FFT pair per response; other ratios use direct
    windowed-sinc interpolation, slower but of the same band.

    Returns MYSOFA_OK (also when the rates are equal: nothing changes),
    MYSOFA_INVALID_FORMAT for a target below sofaMinimumSampleRate or not
    finite, or a data set whose rate or sizes are unusable,
    MYSOFA_NO_MEMORY when an allocation fails, or sofaLoadCancelled when
    `cancelled()` (asked between slices of a few dozen responses, or fewer
    when they are long) returned true. On any failure `hrtf` is left as it
    was and can be freed with mysofa_free as usual.

    Loader or worker thread only: allocates, and plans FFTs under
    orbisona::fftw::plannerMutex(). */
int resampleSofa (MYSOFA_HRTF& hrtf, double targetRate, const std::function<bool()>& cancelled);
} // namespace orbisona
