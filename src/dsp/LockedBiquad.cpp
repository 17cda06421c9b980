#include "dsp/LockedBiquad.h"

#include <cmath>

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
