/*
 * Checks the second-order ambiX encoder against closed-form SN3D gains in ACN order: over a grid
 * of directions, at five hand-worked directions, and through the per-degree sum of squares, plus
 * the rule that calcParams recomputes only when the float-rounded angles change. The encoder's
 * azimuth turns clockwise, so each expectation uses the negated standard azimuth. The Legendre and
 * Chebyshev helpers are checked against std::assoc_legendre and the cosine or sine of multiples of
 * the angle, with degree n and order m stored at index n*n + n + m.
 */
#include <gtest/gtest.h>

#include "dsp/AmbixEncoder.h"

#include <cmath>

using namespace orbisona;

namespace
{
// Closed-form second-order ambiX (SN3D, ACN) gains of the standard direction
// with counter-clockwise azimuth phi and elevation theta.
std::array<double, 9> sn3d (double phi, double theta)
{
    const double s3 = std::sqrt (3.0);
    const double ce = std::cos (theta), se = std::sin (theta);
    return { 1.0,
             ce * std::sin (phi),
             se,
             ce * std::cos (phi),
             s3 / 2.0 * ce * ce * std::sin (2.0 * phi),
             s3 * se * ce * std::sin (phi),
             0.5 * (3.0 * se * se - 1.0),
             s3 * se * ce * std::cos (phi),
             s3 / 2.0 * ce * ce * std::cos (2.0 * phi) };
}
} // namespace

TEST (AmbixEncoder, MatchesClosedFormSn3dOverTheSphere)
{
    AmbixEncoder encoder;
    // The grid includes both poles, where cos(el) = 0 removes every azimuth term, and both ±180.
    // The 2e-6 tolerance allows for gains held in float.
    for (double azDeg = -180.0; azDeg <= 180.0; azDeg += 15.0)
        for (double elDeg = -90.0; elDeg <= 90.0; elDeg += 15.0)
        {
            const double az = azDeg * M_PI / 180.0, el = elDeg * M_PI / 180.0;
            encoder.calcParams (az, el);
            // The program's azimuth turns clockwise: standard direction is -az.
            const auto expected = sn3d (-az, el);
            ASSERT_EQ (encoder.gains.size(), 9);
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR (encoder.gains[i], expected[(size_t) i], 2e-6) << "ACN " << i << " at " << azDeg << ", " << elDeg;
        }
}

TEST (AmbixEncoder, KnownDirections)
{
    const double h = std::sqrt (3.0) / 2.0, r = 1.0 / std::sqrt (2.0);
    struct Case
    {
        double az, el;
        std::array<double, 9> gains;
    } cases[] = {
        { 0.0, 0.0, { 1, 0, 0, 1, 0, 0, -0.5, 0, h } },
        { M_PI / 2, 0.0, { 1, -1, 0, 0, 0, 0, -0.5, 0, -h } }, // right: negative Y
        { -M_PI / 2, 0.0, { 1, 1, 0, 0, 0, 0, -0.5, 0, -h } },
        { 0.0, M_PI / 2, { 1, 0, 1, 0, 0, 0, 1, 0, 0 } },
        { M_PI / 4, 0.0, { 1, -r, 0, r, -h, 0, -0.5, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        AmbixEncoder encoder;
        encoder.calcParams (c.az, c.el);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR (encoder.gains[i], c.gains[(size_t) i], 1e-6) << "ACN " << i << " az " << c.az << " el " << c.el;
    }
}

TEST (AmbixEncoder, SquaredGainsPerDegreeSumToOne)
{
    // SN3D: the squares of the gains of each degree add up to 1 everywhere.
    AmbixEncoder encoder;
    for (double az = -3.0; az < 3.2; az += 0.37)
        for (double el = -1.5; el < 1.6; el += 0.29)
        {
            encoder.calcParams (az, el);
            double first = 0.0, second = 0.0;
            // Degree 1 is ACN 1 to 3 and degree 2 is ACN 4 to 8; ACN 0 is always 1 and is left
            // out.
            for (int i = 1; i < 4; ++i)
                first += encoder.gains[i] * encoder.gains[i];
            for (int i = 4; i < 9; ++i)
                second += encoder.gains[i] * encoder.gains[i];
            EXPECT_NEAR (first, 1.0, 1e-5);
            EXPECT_NEAR (second, 1.0, 1e-5);
        }
}

TEST (AmbixEncoder, RecomputesOnlyWhenSinglePrecisionAnglesChange)
{
    AmbixEncoder encoder;
    EXPECT_EQ (encoder.gains.size(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (encoder.gains[i], 0.0f);

    encoder.calcParams (0.5, 0.25); // exactly representable
    const float before = encoder.gains[1];
    // Planting 42 shows whether the next call recomputes, since a recompute would overwrite it.
    encoder.gains.set (1, 42.0f);
    encoder.calcParams (0.5, 0.25);
    EXPECT_EQ (encoder.gains[1], 42.0f) << "same angles must not recompute";

    // Different double, same float: 0.1 is not representable, so the kept
    // value 0.1f widened differs from 0.1 and the call recomputes.
    encoder.calcParams (0.1, 0.25);
    EXPECT_NE (encoder.gains[1], 42.0f);
    EXPECT_NE (encoder.gains[1], before);
}

TEST (ShLegendre, MatchesStandardAssociatedLegendreWithCondonShortley)
{
    ShLegendre legendre;
    for (double x : { -0.9, -0.3, 0.0, 0.4, 0.85 })
    {
        const double y = std::sqrt (1.0 - x * x);
        // y = sqrt(1 - x²) is the sine matching cosine x; degrees 0 to 4 give (4 + 1)² = 25
        // values.
        legendre.Calc (4, x, y);
        ASSERT_EQ (legendre.values.size(), 25);
        for (int n = 0; n <= 4; ++n)
            for (int m = 0; m <= n; ++m)
            {
                // std::assoc_legendre leaves out the (-1)^m phase.
                const double expected = (m % 2 ? -1.0 : 1.0) * std::assoc_legendre ((unsigned) n, (unsigned) m, x);
                EXPECT_NEAR (legendre.values[n * n + n + m], expected, 1e-9) << n << "," << m << " at " << x;
                // Negative orders hold the same value as the matching positive order.
                EXPECT_EQ (legendre.values[n * n + n - m], legendre.values[n * n + n + m]);
            }
    }
}

TEST (ShChebyshev, AzimuthFactors)
{
    ShChebyshev chebyshev;
    const double phi = 0.7;
    chebyshev.Calc (3, phi);
    for (int n = 0; n <= 3; ++n)
        for (int m = -n; m <= n; ++m)
        {
            // For example, n = 1, m = -1 at phi 0.7 expects -sin 0.7, about -0.644.
            const double expected = m >= 0 ? std::cos (m * phi) : -std::sin (-m * phi);
            EXPECT_NEAR (chebyshev.values[n * n + n + m], expected, 1e-12);
        }
}
