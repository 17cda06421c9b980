#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
namespace orbisona
{

/** One second-order IIR section (transposed direct form II, a0 = 1) whose
    coefficients another thread may replace while the audio thread filters.

    A juce::SpinLock guards coefficients and state: the audio thread holds it for
    one block of filtering, writers for a five-coefficient copy. The section
    passes samples unchanged until coefficients have been set (`active`).

    Threads: process and clearState on the audio thread (clearState also on the
    message thread while audio is stopped); setCoefficients and
    copyCoefficientsFrom on any thread. Nothing allocates. */
class LockedBiquad
{
public:
    LockedBiquad() = default;

    /** Filters `n` samples in place when active:
        y = b0 x + z1; z1 = z2 + b1 x - a1 y; z2 = b2 x - a2 y.
        Should the state become non-finite (unstable coefficients), the state
        is cleared and the non-finite output samples are set to 0. */
    void process (float* samples, int n) noexcept;

    /** Filters a stereo pair through two cascaded sections per channel in one
        pass: `left` through sections[0] then sections[2], `right` through
        sections[1] then sections[3]. Per section the arithmetic is that of
        process() (on CPUs with fused multiply-adds it uses them, which
        changes only the rounding), so the output equals four process() calls
        in that order; running the four independent recurrences side by side
        is several times faster, as one section alone is bound by the latency
        of its feedback. Holds the four locks for the block. Should a state become
        non-finite, both sections of that channel are cleared and its
        non-finite samples set to 0. Audio thread; no allocation. */
    static void processStereoCascade (LockedBiquad* sections, float* left, float* right, int n) noexcept;

    /** Stores normalised coefficients (a0 = 1) and activates the section; the
        filter state is kept. A set containing a non-finite value is ignored. */
    void setCoefficients (float b0, float b1, float b2, float a1, float a2) noexcept;

    /** Copies the other section's coefficients (under its lock, then under this
        one's) and activates this section; the state is kept. */
    void copyCoefficientsFrom (const LockedBiquad& other) noexcept;

    /** Copies the other section's filter state (z1, z2); coefficients stay. */
    void copyStateFrom (const LockedBiquad& other) noexcept;

    /** Zeroes the filter state; coefficients and `active` stay. */
    void clearState() noexcept;

    /** b0, b1, b2, a1, a2. */
    std::array<float, 5> getCoefficients() const noexcept;

    bool isActive() const noexcept { return active.load (std::memory_order_acquire); }

private:
    mutable juce::SpinLock lock;
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;
    std::atomic<bool> active { false }; // written under lock, readable without

    JUCE_LEAK_DETECTOR (LockedBiquad)
};
} // namespace orbisona
