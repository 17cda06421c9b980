#pragma once

#include <Eigen/Dense>
namespace orbisona
{

/*  Real spherical-harmonic building blocks up to a given order, stored per
    ambisonic channel in ACN order (channel i = n*n + n + m for degree n and
    order m, -n <= m <= n).

    Both calculators keep their last result and recompute only when their
    input changes. They allocate when the order changes (the vector is
    resized), so they belong on the message thread or in offline tools, never
    on the audio thread. */

/** Associated Legendre functions P(n, |m|) of x = cos(polar angle), with the
    Condon-Shortley phase (P(1,1) = -y, P(2,2) = 3y^2). For the ambisonic
    encoder x = sin(elevation) and y = cos(elevation). */
class ShLegendre
{
public:
    ShLegendre() = default;

    /** Fills `values` for degrees 0..order. x is the cosine of the polar
        angle and y its sine. Returns at once when the order and x equal
        those of the previous call (y is not compared). */
    void Calc (int order, double x, double y);

    /** P(n, |m|) at channel n*n + n + m, the same value for both signs of m. */
    Eigen::VectorXd values;
    int order = -1;
    double lastArgument = 0.0;
};

/** Azimuth factors of the real spherical harmonics: cos(m phi) for m >= 0
    and -sin(|m| phi) for m < 0, per ACN channel. phi in radians. */
class ShChebyshev
{
public:
    ShChebyshev() = default;

    /** Fills `values` for degrees 0..order. Returns at once when the order
        and the angle equal those of the previous call. */
    void Calc (int order, double angle);

    Eigen::VectorXd values;
    int order = -1;
    double lastAngle = 0.0;
};

namespace sh
{
/** Degree n and order m of ACN channel i (n = integer square root of i). */
int degreeOfChannel (int channel) noexcept;
int orderOfChannel (int channel) noexcept;
} // namespace sh
} // namespace orbisona
