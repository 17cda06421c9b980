#pragma once

#include "Spectral.h"

namespace sofakit::sphere
{
constexpr double speedOfSound = 343.0; // m/s

/** Radius in metres of a sphere whose circumference is `circumferenceMm`. */
inline double radiusForCircumference (double circumferenceMm) { return circumferenceMm / 1000.0 / (2.0 * M_PI); }

/** Pressure at a point on a rigid sphere's surface relative to the free-field
    pressure at the sphere's centre (sphere absent), for a point source at
    `distance` metres from the centre, `beta` radians between the source
    direction and the surface point, at `frequency` Hz. Series solution of
    the scattered field (Duda and Martens, 1998), summed with ratios of
    spherical Hankel functions so that it stays finite close to the sphere
    and at low frequencies. DFT sign convention (a delay t is e^{-i w t}). */
Complex transfer (double radius, double distance, double beta, double frequency);

/** Path-length delay in seconds from a point source at `distance` metres to a
    point on the sphere at angle `beta`, minus the shortest path (r - a): the
    straight line while the point is visible from the source, else the
    tangent plus the arc around the sphere. 0 for the point facing the
    source. */
double geometricDelay (double radius, double distance, double beta);

/** Far-field version of geometricDelay (Woodworth's per-ear formula, shifted
    so that the facing point has 0): (a/c)(1 - cos beta) up to 90 degrees,
    (a/c)(1 + beta - pi/2) beyond. */
double farFieldDelay (double radius, double beta);
} // namespace sofakit::sphere
