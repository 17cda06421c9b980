#pragma once

#include <vector>

#include "dsp/FftwSupport.h"
namespace orbisona
{

/** Folds the studio chain for one measured room direction into one filter
    pair: the path from the mono studio input to each ear is linear, so

        ear e = sum over ambisonic channels j < numChannels of
                (room segment j) * (decoder filter of channel j for ear e)

    (* is convolution). A room response is 9 consecutive segments of
    `segmentLength` samples (ACN channels 0..8); the decoder filters are 18
    responses of `filterLength` samples, index 2j left ear and 2j + 1 right
    ear of channel j. The pair has segmentLength + filterLength - 1 samples.

    The work is done with transforms of N points (the next power of two of
    the pair's length): the decoder filters are transformed once per
    setDecoder, then each fold takes numChannels forward and two inverse
    transforms. Units: samples.

    Thread: one thread at a time (the update worker, or a test); every call
    may allocate. Never the audio thread. */
class RoomFold
{
public:
    RoomFold() = default;
    ~RoomFold();
    RoomFold (const RoomFold&) = delete;
    RoomFold& operator= (const RoomFold&) = delete;

    /** Takes the decoder filters (`filters` holds 18 x filterLength samples,
        filter i at i x filterLength) and prepares folds of rooms whose
        segments have `segmentLength` samples, using ambisonic channels 0 ..
        numChannels - 1 (1 to 9). A filter or segment length of 0 makes every
        fold silent. */
    void setDecoder (const float* filters, int filterLength, int numChannels, int segmentLength);

    /** Samples of each folded response (0 when silent). */
    int getFoldedLength() const noexcept { return foldedLength; }

    /** Folds the room response at `room` (9 x segmentLength samples) into
        `left` and `right` (getFoldedLength() samples each). Non-finite room
        samples count as 0. */
    void fold (const float* room, float* left, float* right);

private:
    int numChannels = 0;
    int segmentLength = 0;
    int filterLength = 0;
    int foldedLength = 0;
    int fftSize = 0;
    // Transforms of N points, planned quickly (FFTW_ESTIMATE): a room is
    // folded at most a few times per session, and measuring plans of this
    // size would cost more than the folds. Owned, destroyed with the fold
    // (not the shared plans of fftw::realPlans, whose holders are counted).
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;

    void releasePlans();
    std::vector<fftw::AlignedFloats> decoderSpectra; // 2 x numChannels, (N/2 + 1) complex each
    fftw::AlignedFloats time, spectrum, sums[2];
};
} // namespace orbisona
