/*
 * Folds a room response of up to 9 segments and a bank of per-channel ear filters into one
 * left/right pair, using FFT convolution. setDecoder must run first. It picks a transform size N,
 * the next power of two at or above segmentLength + filterLength - 1, and plans the forward and
 * inverse transforms. It also stores the spectra of the 2 x numChannels decoder filters, already
 * scaled by 1/N. fold then transforms each segment into the shared `spectrum` buffer and
 * multiplies it into both ears' accumulators. Each sum is inverted through the shared `time`
 * buffer.
 */
#include "dsp/RoomFold.h"

#include <algorithm>
#include <cmath>
namespace orbisona
{

RoomFold::~RoomFold()
{
    releasePlans();
}

void RoomFold::releasePlans()
{
    // When nothing is planned, returning here skips the planner mutex.
    if (forward == nullptr && inverse == nullptr)
        return;
    // FFTW's planner is not thread-safe, so plan destruction takes the same shared mutex as plan
    // creation.
    const std::lock_guard<std::mutex> lock (fftw::plannerMutex());
    if (forward != nullptr)
        fftwf_destroy_plan (forward);
    if (inverse != nullptr)
        fftwf_destroy_plan (inverse);
    forward = inverse = nullptr;
}

void RoomFold::setDecoder (const float* filters, int newFilterLength, int newNumChannels, int newSegmentLength)
{
    numChannels = std::clamp (newNumChannels, 1, 9);
    segmentLength = std::max (0, newSegmentLength);
    // A null filter pointer counts as length 0, which makes every fold silent.
    filterLength = filters != nullptr ? std::max (0, newFilterLength) : 0;
    decoderSpectra.clear();
    foldedLength = 0;
    // foldedLength stays 0 here, so fold returns without writing anything.
    if (segmentLength == 0 || filterLength == 0)
        return;

    foldedLength = segmentLength + filterLength - 1;
    // Example: segments of 1000 samples and filters of 256 give foldedLength 1255 and N = 2048.
    // Since N is at least the full convolution length, the circular product does not wrap.
    int size = 2;
    while (size < foldedLength)
        size *= 2;
    // A real transform of N points has N/2 + 1 complex bins, which is N + 2 floats.
    const auto binFloats = (size_t) size + 2;
    // The plans and scratch buffers are kept when N is unchanged. Only the decoder spectra are
    // recomputed.
    if (size != fftSize || forward == nullptr)
    {
        releasePlans();
        fftSize = size;
        time.allocate ((size_t) fftSize);
        spectrum.allocate (binFloats);
        const std::lock_guard<std::mutex> lock (fftw::plannerMutex());
        forward = fftwf_plan_dft_r2c_1d (fftSize, time.get(), spectrum.complex(), FFTW_ESTIMATE);
        // FFTW_DESTROY_INPUT lets the inverse overwrite the sums. This is harmless because fold
        // clears them before every use.
        inverse = fftwf_plan_dft_c2r_1d (fftSize, spectrum.complex(), time.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    for (auto& s : sums)
        s.allocate (binFloats);

    // The 1/N of the unnormalised inverse transform is taken here, once.
    const float scale = 1.0f / (float) fftSize;
    for (int i = 0; i < 2 * numChannels; ++i)
    {
        // Clearing first zero-pads each filter to N samples.
        time.clear();
        const float* f = filters + (size_t) i * (size_t) filterLength;
        for (int n = 0; n < filterLength; ++n)
            time.get()[n] = std::isfinite (f[n]) ? f[n] * scale : 0.0f;
        fftw::AlignedFloats s (binFloats);
        fftwf_execute_dft_r2c (forward, time.get(), s.complex());
        decoderSpectra.push_back (std::move (s));
    }
}

void RoomFold::fold (const float* room, float* left, float* right)
{
    if (foldedLength == 0)
        return;

    const int bins = fftSize / 2 + 1;
    for (auto& s : sums)
        s.clear();

    for (int j = 0; j < numChannels; ++j)
    {
        time.clear();
        const float* segment = room + (size_t) j * (size_t) segmentLength;
        for (int n = 0; n < segmentLength; ++n)
            time.get()[n] = std::isfinite (segment[n]) ? segment[n] : 0.0f;
        fftwf_execute_dft_r2c (forward, time.get(), spectrum.complex());

        const auto* x = spectrum.complex();
        for (int ear = 0; ear < 2; ++ear)
        {
            const auto* d = decoderSpectra[(size_t) (2 * j + ear)].complex();
            auto* acc = sums[ear].complex();
            for (int k = 0; k < bins; ++k)
            {
                acc[k][0] += x[k][0] * d[k][0] - x[k][1] * d[k][1];
                acc[k][1] += x[k][0] * d[k][1] + x[k][1] * d[k][0];
            }
        }
    }

    for (int ear = 0; ear < 2; ++ear)
    {
        fftwf_execute_dft_c2r (inverse, sums[ear].complex(), time.get());
        // Only the first foldedLength samples are copied, so `left` and `right` need exactly that
        // many.
        std::copy (time.get(), time.get() + foldedLength, ear == 0 ? left : right);
    }
}
} // namespace orbisona
