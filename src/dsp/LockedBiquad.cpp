#include "dsp/LockedBiquad.h"

#include <cmath>
namespace orbisona
{

namespace
{
typedef float Vec4 __attribute__ ((vector_size (16)));

// The recurrence is bound by the latency of its feedback: on x86-64 Linux it
// gets a version with fused multiply-adds (4 instead of 8 cycles per
// multiply-add step), picked at load time, besides the SSE2 baseline.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(__clang__) \
    && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__) // ifunc resolvers run before sanitizers start
 #define ORBISONA_FMA_CLONES __attribute__ ((target_clones ("fma", "default"), noinline))
#else
 #define ORBISONA_FMA_CLONES inline
#endif

/** The four sections as the four lanes of one vector recurrence, lanes 0/1 =
    stage 0 left/right, lanes 2/3 = stage 1 left/right. Stage 1 runs one
    sample behind stage 0 and takes its previous outputs, so the n samples
    take n + 1 steps; at the first step lanes 2/3 and at the last step lanes
    0/1 have no sample and keep their state. Per lane the arithmetic is
    process()'s (fused into multiply-adds where the CPU has them). `c` holds
    b0, b1, b2, a1, a2 per lane; `z1`, `z2` the states, updated. n >= 1. */
ORBISONA_FMA_CLONES void runStereoCascade (const Vec4* c, Vec4& z1Io, Vec4& z2Io, float* left, float* right, int n) noexcept
{
    const Vec4 b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    Vec4 z1 = z1Io, z2 = z2Io;

    auto step = [&] (Vec4 x) noexcept {
        const Vec4 y = b0 * x + z1;
        z1 = z2 + b1 * x - a1 * y;
        z2 = b2 * x - a2 * y;
        return y;
    };

    const Vec4 heldZ1 = z1, heldZ2 = z2;
    Vec4 y = step (Vec4 { left[0], right[0], 0.0f, 0.0f });
    z1[2] = heldZ1[2]; z1[3] = heldZ1[3];
    z2[2] = heldZ2[2]; z2[3] = heldZ2[3];
    for (int i = 1; i < n; ++i)
    {
        const Vec4 out = step (Vec4 { left[i], right[i], y[0], y[1] });
        left[i - 1] = out[2];
        right[i - 1] = out[3];
        y = out;
    }
    const Vec4 lastZ1 = z1, lastZ2 = z2;
    const Vec4 out = step (Vec4 { 0.0f, 0.0f, y[0], y[1] });
    left[n - 1] = out[2];
    right[n - 1] = out[3];
    z1[0] = lastZ1[0]; z1[1] = lastZ1[1];
    z2[0] = lastZ2[0]; z2[1] = lastZ2[1];

    z1Io = z1;
    z2Io = z2;
}
} // namespace


void LockedBiquad::process (float* samples, int n) noexcept
{
    if (samples == nullptr || n <= 0)
        return;

    const juce::SpinLock::ScopedLockType sl (lock);
    if (! active.load (std::memory_order_relaxed))
        return;

    float s1 = z1, s2 = z2;
    for (int i = 0; i < n; ++i)
    {
        const float x = samples[i];
        const float y = b0 * x + s1;
        s1 = s2 + b1 * x - a1 * y;
        s2 = b2 * x - a2 * y;
        samples[i] = y;
    }

    if (! (std::isfinite (s1) && std::isfinite (s2)))
    {
        s1 = s2 = 0.0f;
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
    z1 = s1;
    z2 = s2;
}

void LockedBiquad::processStereoCascade (LockedBiquad* s, float* left, float* right, int n) noexcept
{
    if (s == nullptr || left == nullptr || right == nullptr || n <= 0)
        return;

    // A section, once active, stays active: before the first coefficients
    // of every section, go section by section.
    if (! (s[0].isActive() && s[1].isActive() && s[2].isActive() && s[3].isActive()))
    {
        s[0].process (left, n);
        s[2].process (left, n);
        s[1].process (right, n);
        s[3].process (right, n);
        return;
    }

    const juce::SpinLock::ScopedLockType l0 (s[0].lock), l1 (s[1].lock), l2 (s[2].lock), l3 (s[3].lock);

    Vec4 coeffs[5], z1, z2;
    for (int k = 0; k < 4; ++k)
    {
        coeffs[0][k] = s[k].b0; coeffs[1][k] = s[k].b1; coeffs[2][k] = s[k].b2;
        coeffs[3][k] = s[k].a1; coeffs[4][k] = s[k].a2;
        z1[k] = s[k].z1; z2[k] = s[k].z2;
    }
    runStereoCascade (coeffs, z1, z2, left, right, n);

    for (int ch = 0; ch < 2; ++ch)
    {
        if (std::isfinite (z1[ch]) && std::isfinite (z2[ch]) && std::isfinite (z1[ch + 2]) && std::isfinite (z2[ch + 2]))
            continue;
        z1[ch] = z2[ch] = z1[ch + 2] = z2[ch + 2] = 0.0f;
        float* x = ch == 0 ? left : right;
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
    }
    for (int k = 0; k < 4; ++k)
    {
        s[k].z1 = z1[k];
        s[k].z2 = z2[k];
    }
}

void LockedBiquad::setCoefficients (float nb0, float nb1, float nb2, float na1, float na2) noexcept
{
    if (! (std::isfinite (nb0) && std::isfinite (nb1) && std::isfinite (nb2)
           && std::isfinite (na1) && std::isfinite (na2)))
        return;

    const juce::SpinLock::ScopedLockType sl (lock);
    b0 = nb0;
    b1 = nb1;
    b2 = nb2;
    a1 = na1;
    a2 = na2;
    active.store (true, std::memory_order_release);
}

void LockedBiquad::copyCoefficientsFrom (const LockedBiquad& other) noexcept
{
    if (&other == this)
        return;
    const auto c = other.getCoefficients();
    setCoefficients (c[0], c[1], c[2], c[3], c[4]);
}

void LockedBiquad::copyStateFrom (const LockedBiquad& other) noexcept
{
    if (&other == this)
        return;
    float a = 0.0f, b = 0.0f;
    {
        const juce::SpinLock::ScopedLockType sl (other.lock);
        a = other.z1;
        b = other.z2;
    }
    const juce::SpinLock::ScopedLockType sl (lock);
    z1 = a;
    z2 = b;
}

void LockedBiquad::clearState() noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    z1 = z2 = 0.0f;
}

std::array<float, 5> LockedBiquad::getCoefficients() const noexcept
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return { b0, b1, b2, a1, a2 };
}
} // namespace orbisona
