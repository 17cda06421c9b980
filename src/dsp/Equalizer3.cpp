/*
 * Builds the four Butterworth sections for each ear from the sample rate and packs them into two
 * four-lane coefficient vectors. It then runs both lane vectors one sample step at a time to fill
 * six band buffers, and mixes the bands with gains ramped from the last applied values to the
 * latest targets. setBandGains only stores atomics, which process reads once per block. The filter
 * state z1A..z2B carries from block to block and is zeroed only when it turns non-finite;
 * prepareToPlay must run first, or process leaves the samples unchanged.
 */
#include "dsp/Equalizer3.h"

#include <cmath>
namespace orbisona
{

// Bilinear transform with prewarping, where t = tan(pi fc / fs); the low-pass uses K = 1/t and the
// high-pass K = t, so both share b0 = 1/(1 + sqrt2 K + K^2). Example: fc = fs/4 gives t = 1 and K
// = 1, so b0 = 1/(2 + sqrt2) ≈ 0.293, a1 = 0 and a2 ≈ 0.172.
std::array<double, 5> Equalizer3::butterworth (bool highPass, double fc, double fs) noexcept
{
    const double sqrt2 = std::sqrt (2.0);
    const double t = std::tan (juce::MathConstants<double>::pi * fc / fs);
    if (! highPass)
    {
        const double K = 1.0 / t;
        const double b0 = 1.0 / (1.0 + sqrt2 * K + K * K);
        // The numerator b0, 2b0, b0 sums to 4b0, which equals 1 + a1 + a2, so the gain at DC is
        // exactly 1.
        return { b0, 2.0 * b0, b0, 2.0 * (1.0 - K * K) * b0, (1.0 - sqrt2 * K + K * K) * b0 };
    }
    const double K = t;
    const double b0 = 1.0 / (1.0 + sqrt2 * K + K * K);
    // The numerator b0, -2b0, b0 puts a zero at z = 1, so DC is fully removed.
    return { b0, -2.0 * b0, b0, 2.0 * (K * K - 1.0) * b0, (1.0 - sqrt2 * K + K * K) * b0 };
}

void Equalizer3::prepareToPlay (double newSampleRate, int newBlockSize)
{
    // A block size below 1 is raised to 1, so the work buffer is never empty.
    newBlockSize = juce::jmax (1, newBlockSize);
    // An unchanged rate and size keeps everything; in neither case is the filter state reset here.
    if (newSampleRate == sampleRate && newBlockSize == blockSize)
        return;
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    // Six zeroed planes of blockSize floats: low, mid and high of the left ear, then of the right,
    // carved in that order by process.
    bands.allocate ((size_t) (6 * blockSize), true);

    // Section k = 0..3 is LP 500, HP 500, LP 2000, HP 2000, and each is stored at index 2k +
    // channel with identical coefficients for both ears.
    const bool highPass[4] = { false, true, false, true };
    const double frequency[4] = { lowCrossover, lowCrossover, highCrossover, highCrossover };
    for (int k = 0; k < 4; ++k)
    {
        const auto c = butterworth (highPass[k], frequency[k], sampleRate);
        for (int channel = 0; channel < 2; ++channel)
            for (int j = 0; j < 5; ++j)
                coefficients[(size_t) (2 * k + channel)][(size_t) j] = (float) c[(size_t) j];
    }
    // Lane order of A: sections 0, 1, 2, 3 (LP500 L/R, HP500 L/R); of B:
    // sections 6, 7, 4, 5 (HP2000 L/R, LP2000 L/R).
    const int laneA[4] = { 0, 1, 2, 3 }, laneB[4] = { 6, 7, 4, 5 };
    // Transposed so that coefA[j] holds coefficient j of all four lane sections, and one vector
    // multiply applies it to every lane.
    for (int j = 0; j < 5; ++j)
        for (int lane = 0; lane < 4; ++lane)
        {
            coefA[j][lane] = coefficients[(size_t) laneA[lane]][(size_t) j];
            coefB[j][lane] = coefficients[(size_t) laneB[lane]][(size_t) j];
        }
}

void Equalizer3::setBandGains (float low, float mid, float high) noexcept
{
    const float g[3] = { low, mid, high };
    for (int b = 0; b < 3; ++b)
        targetGains[b].store (std::isfinite (g[b]) && g[b] > 0.0f ? g[b] : 0.0f, std::memory_order_relaxed);
}

void Equalizer3::process (float* left, float* right, int n) noexcept
{
    // The early return also leaves appliedGains untouched, so a pending gain ramp waits for the
    // next processed block.
    if (sampleRate <= 0.0 || n <= 0 || n > blockSize)
        return;

    float* lowL = bands.get();
    float* midL = lowL + blockSize;
    float* highL = midL + blockSize;
    float* lowR = highL + blockSize;
    float* midR = lowR + blockSize;
    float* highR = midR + blockSize;

    const Vec4 b0A = coefA[0], b1A = coefA[1], b2A = coefA[2], a1A = coefA[3], a2A = coefA[4];
    const Vec4 b0B = coefB[0], b1B = coefB[1], b2B = coefB[2], a1B = coefB[3], a2B = coefB[4];
    Vec4 s1A = z1A, s2A = z2A, s1B = z1B, s2B = z2B;

    // Step i filters input sample i in lanes A and B 0/1, and HP500's output
    // of step i - 1 in lanes B 2/3: n + 1 steps, the first without a
    // middle-band sample (lanes B 2/3 keep their state) and the last without
    // an input sample (lanes A and B 0/1 keep theirs).
    auto filterStep = [&] (const Vec4& xA, const Vec4& xB, Vec4& yA, Vec4& yB, Vec4& n1A, Vec4& n2A, Vec4& n1B, Vec4& n2B) noexcept {
        // Transposed direct form II per lane: y = b0 x + s1, then s1' = s2 + b1 x - a1 y and s2' =
        // b2 x - a2 y.
        yA = b0A * xA + s1A;
        yB = b0B * xB + s1B;
        n1A = s2A + b1A * xA - a1A * yA;
        n2A = b2A * xA - a2A * yA;
        n1B = s2B + b1B * xB - a1B * yB;
        n2B = b2B * xB - a2B * yB;
    };
    Vec4 yA, yB, n1A, n2A, n1B, n2B;
    {
        const Vec4 xA { left[0], right[0], left[0], right[0] };
        // Lanes B 2/3 get a dummy zero input here, and their new state is not copied back, so the
        // LP2000 lanes keep the state left by the previous block's final step.
        const Vec4 xB { left[0], right[0], 0.0f, 0.0f };
        filterStep (xA, xB, yA, yB, n1A, n2A, n1B, n2B);
        s1A = n1A; s2A = n2A;
        s1B[0] = n1B[0]; s1B[1] = n1B[1];
        s2B[0] = n2B[0]; s2B[1] = n2B[1];
        lowL[0] = yA[0]; lowR[0] = yA[1];
        highL[0] = yB[0]; highR[0] = yB[1];
    }
    for (int i = 1; i < n; ++i)
    {
        const Vec4 xA { left[i], right[i], left[i], right[i] };
        // yA[2] and yA[3] are the HP500 outputs of step i - 1, so the LP2000 lanes run one sample
        // behind and write mid at i - 1.
        const Vec4 xB { left[i], right[i], yA[2], yA[3] };
        filterStep (xA, xB, yA, yB, n1A, n2A, n1B, n2B);
        s1A = n1A; s2A = n2A; s1B = n1B; s2B = n2B;
        lowL[i] = yA[0]; lowR[i] = yA[1];
        highL[i] = yB[0]; highR[i] = yB[1];
        midL[i - 1] = yB[2]; midR[i - 1] = yB[3];
    }
    {
        // The final step feeds HP500's output for sample n - 1 into LP2000; lanes A and B 0/1 get
        // silence and their state is discarded.
        const Vec4 xB { 0.0f, 0.0f, yA[2], yA[3] };
        filterStep (Vec4 {}, xB, yA, yB, n1A, n2A, n1B, n2B);
        s1B[2] = n1B[2]; s1B[3] = n1B[3];
        s2B[2] = n2B[2]; s2B[3] = n2B[3];
        midL[n - 1] = yB[2]; midR[n - 1] = yB[3];
    }

    // Unstable or non-finite: start again from silence rather than ring on.
    auto finite = [] (const Vec4& v) { return std::isfinite (v[0]) && std::isfinite (v[1]) && std::isfinite (v[2]) && std::isfinite (v[3]); };
    // Any non-finite lane zeroes every lane's state and all six band planes, so this block comes
    // out silent and the next one starts from rest.
    if (! (finite (s1A) && finite (s2A) && finite (s1B) && finite (s2B)))
    {
        s1A = s2A = s1B = s2B = Vec4 {};
        juce::FloatVectorOperations::clear (bands.get(), 6 * blockSize);
    }
    z1A = s1A; z2A = s2A; z1B = s1B; z2B = s2B;

    float from[3], to[3];
    for (int b = 0; b < 3; ++b)
    {
        from[b] = appliedGains[b];
        // Read once per block, so a gain set mid-block takes effect at the next block.
        to[b] = targetGains[b].load (std::memory_order_relaxed);
    }
    // Sample i gets from + (i + 1)/n x (to - from) of each band: the last
    // sample of the block is at the new gains.
    const float step[3] = { (to[0] - from[0]) / (float) n, (to[1] - from[1]) / (float) n, (to[2] - from[2]) / (float) n };
    for (int i = 0; i < n; ++i)
    {
        // Example: n = 4 with from 1 and to 0 gives step -0.25 and gains 0.75, 0.5, 0.25, 0.
        const float k = (float) (i + 1);
        const float gl = from[0] + k * step[0], gm = from[1] + k * step[1], gh = from[2] + k * step[2];
        left[i] = gl * lowL[i] + gm * midL[i] + gh * highL[i];
        right[i] = gl * lowR[i] + gm * midR[i] + gh * highR[i];
    }
    // The reached target becomes the next ramp's start; with no change step is 0 and the gains
    // stay flat.
    for (int b = 0; b < 3; ++b)
        appliedGains[b] = to[b];
}
} // namespace orbisona
