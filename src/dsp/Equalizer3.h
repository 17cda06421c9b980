#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

#include <array>
namespace orbisona
{

/** The studio equalizer: splits each ear of the studio signal into a low band
    (below 500 Hz), a middle band (500 Hz to 2 kHz) and a high band (above
    2 kHz) with second-order Butterworth sections, scales each band by its
    gain and sums them:

        out = LP500(x) lowGain + LP2000(HP500(x)) midGain + HP2000(x) highGain

    The split is not phase-compensated: with all gains at 1 the output is the
    sum of the three band filters, not the input.

    Band gains are linear factors. A gain change is ramped over one block, so
    turning a band knob never clicks.

    The eight sections (four per ear) run side by side as the lanes of two
    vector recurrences, one sample step at a time: a section alone is bound by
    the latency of its feedback, so eight independent ones cost little more
    than one. The middle band's second section takes the first one's output
    one step later (the cascade is kept exact by running n + 1 steps).

    Units: Hz, linear gains. Latency: none.

    Threads:
    - prepareToPlay: the preparing thread with the audio thread stopped. It
      computes the sections (they depend only on the sample rate) and sizes
      the two work buffers (allocates).
    - setBandGains: any thread (atomic stores).
    - process: audio thread; no allocation, no waiting on another thread.
    Section filter memory is kept across blocks and across reset (the
    processor never clears it). */
class Equalizer3
{
public:
    Equalizer3() = default;

    /** Computes the eight sections for `sampleRate` (Hz) and sizes the work
        buffers for blocks of `blockSize` samples. Nothing happens when both
        equal the previous call's. */
    void prepareToPlay (double sampleRate, int blockSize);

    /** Sets the linear band gains (negative or non-finite values count as 0). */
    void setBandGains (float low, float mid, float high) noexcept;

    /** Filters `n` samples of `left` and `right` in place. Before preparation,
        or for blocks longer than prepared, the samples pass unchanged. */
    void process (float* left, float* right, int n) noexcept;

    /** Coefficients b0 b1 b2 a1 a2 of section `index` (2k + channel; k = 0 LP
        500 Hz, 1 HP 500 Hz, 2 LP 2 kHz, 3 HP 2 kHz). */
    std::array<float, 5> getSectionCoefficients (int index) const noexcept { return coefficients[(size_t) index]; }

    double getSampleRate() const noexcept { return sampleRate; }

    static constexpr double lowCrossover = 500.0;   // Hz
    static constexpr double highCrossover = 2000.0; // Hz

    /** Second-order Butterworth low- or high-pass section at `frequency` (Hz)
        for `sampleRate` (Hz), by the bilinear transform with prewarping:
        b0 b1 b2 a1 a2 with a0 = 1. */
    static std::array<double, 5> butterworth (bool highPass, double frequency, double sampleRate) noexcept;

private:

    typedef float Vec4 __attribute__ ((vector_size (16)));

    // Section coefficients b0 b1 b2 a1 a2, index 2k + channel (see above).
    std::array<std::array<float, 5>, 8> coefficients {};

    // The lanes: A = LP500 L, LP500 R, HP500 L, HP500 R on the input;
    // B = HP2000 L, HP2000 R on the input, LP2000 L, LP2000 R on HP500's output.
    Vec4 coefA[5] {}, coefB[5] {};
    Vec4 z1A {}, z2A {}, z1B {}, z2B {}; // audio thread: filter state

    std::atomic<float> targetGains[3] { { 1.0f }, { 1.0f }, { 1.0f } }; // low, mid, high
    float appliedGains[3] { 1.0f, 1.0f, 1.0f };                          // audio thread
    double sampleRate = 0.0;
    int blockSize = 0;
    juce::HeapBlock<float> bands;  // 6 x blockSize: low, mid, high of the left ear, then of the right
};
} // namespace orbisona
