#pragma once
namespace orbisona
{

/** A position given as azimuth, elevation and distance, in that order.
    Parameters and the editor hold degrees; inside the stages and at every SOFA
    lookup the angles are radians (azimuth positive towards the listener's right,
    elevation positive upwards) and the distance is metres. */
template <typename T>
struct Point3Spherical
{
    T azimuth {};
    T elevation {};
    T distance {};

    bool operator== (const Point3Spherical& o) const noexcept
    {
        return azimuth == o.azimuth && elevation == o.elevation && distance == o.distance;
    }
    bool operator!= (const Point3Spherical& o) const noexcept { return ! (*this == o); }
};
} // namespace orbisona
