/*
 * Provides ACN index helpers and two cached calculators for spherical-harmonic factors. ShLegendre
 * fills associated Legendre values by recurrence, and ShChebyshev fills cos(m phi) or -sin(|m|
 * phi) per channel. Each calculator keeps its order and argument and recomputes only when they
 * change.
 */
#include "SphericalHarmonics.h"

#include <cmath>
#include <cstdlib>
namespace orbisona
{

namespace sh
{
int degreeOfChannel (int channel) noexcept
{
    int n = 0;
    // The degree is the largest n with n*n <= channel. For channel 5, 4 <= 5 < 9 gives n = 2.
    while ((n + 1) * (n + 1) <= channel)
        ++n;
    return n;
}

int orderOfChannel (int channel) noexcept
{
    const int n = degreeOfChannel (channel);
    // For channel 5: 5 - 4 - 2 = -1.
    return channel - n * n - n;
}
} // namespace sh

void ShLegendre::Calc (int newOrder, double x, double y)
{
    if (newOrder == order && x == lastArgument)
        return;

    const int numChannels = (newOrder + 1) * (newOrder + 1);
    // setZero resizes the vector and clears it, so no values are left over from a previous order.
    values.setZero (numChannels);

    // p(n, m) for m >= 0 only, at channel n*n + n + m.
    auto p = [this] (int n, int m) -> double& { return values[n * n + n + m]; };

    p (0, 0) = 1.0;
    for (int m = 0; m < newOrder; ++m)
    {
        // These two steps go up the diagonal and just below it. P(1,1) = -y and P(1,0) = x.
        p (m + 1, m + 1) = -(2.0 * m + 1.0) * y * p (m, m);
        p (m + 1, m) = (2.0 * m + 1.0) * x * p (m, m);
    }
    // Fills the rest of each order m upward in degree. For example, P(2,0) = (3x*x - 1)/2.
    for (int n = 2; n <= newOrder; ++n)
        for (int m = 0; m <= n - 2; ++m)
            p (n, m) = ((2.0 * n - 1.0) * x * p (n - 1, m) - (n + m - 1.0) * p (n - 2, m)) / (n - m);

    // Negative orders share the value of the positive one.
    for (int n = 1; n <= newOrder; ++n)
        for (int m = 1; m <= n; ++m)
            values[n * n + n - m] = values[n * n + n + m];

    order = newOrder;
    lastArgument = x;
}

void ShChebyshev::Calc (int newOrder, double angle)
{
    if (newOrder == order && angle == lastAngle)
        return;

    Eigen::VectorXd c (newOrder + 1), s (newOrder + 1);
    c[0] = 1.0;
    s[0] = 0.0;
    if (newOrder >= 1)
    {
        c[1] = std::cos (angle);
        // The sine is negated so that s[k] = -sin(k phi). The recurrence below keeps that sign.
        s[1] = -std::sin (angle);
    }
    const double twoCos = 2.0 * std::cos (angle);
    for (int k = 2; k <= newOrder; ++k)
    {
        // Uses cos(k phi) = 2 cos(phi) cos((k-1) phi) - cos((k-2) phi). Sine obeys the same rule.
        c[k] = twoCos * c[k - 1] - c[k - 2];
        s[k] = twoCos * s[k - 1] - s[k - 2];
    }

    const int numChannels = (newOrder + 1) * (newOrder + 1);
    values.resize (numChannels);
    for (int i = 0; i < numChannels; ++i)
    {
        const int m = sh::orderOfChannel (i);
        values[i] = m >= 0 ? c[m] : s[-m];
    }

    order = newOrder;
    lastAngle = angle;
}
} // namespace orbisona
