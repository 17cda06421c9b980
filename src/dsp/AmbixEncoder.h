#pragma once

#include "SphericalHarmonics.h"

#include <juce_core/juce_core.h>
namespace orbisona
{

/*  Second-order ambiX gains (ACN channel order, SN3D normalisation) of a
    direction.

    Angles are radians: azimuth positive towards the listener's right (the
    program's convention), elevation positive upwards. The gains are those of
    the standard ambiX direction whose counter-clockwise azimuth is -azimuth,
    so a source at the listener's right lands on negative Y (ACN 1).

    Thread: the owner's thread (message thread or an offline tool). The
    constructor allocates; calcParams does not once the order is set. */
class AmbixEncoder
{
public:
    AmbixEncoder();
    ~AmbixEncoder();

    /** Computes the 9 gains of the direction into `gains`. Returns without
        work when both angles, rounded to single precision, equal those of the
        previous call. */
    void calcParams (double azimuth, double elevation);

    static constexpr int numChannelsForOrder (int order) noexcept { return (order + 1) * (order + 1); }

    juce::Array<float> gains;     // gain of ACN channel 0..8 for the last direction
    Eigen::VectorXd coefficients; // normalisation x Legendre x azimuth factor
    int order = 2;
    Eigen::VectorXd normalisation; // SN3D factors, sign-corrected for the Condon-Shortley phase
    ShLegendre legendre;
    ShChebyshev chebyshev;
    float lastAzimuth = 0.1f;
    float lastElevation = 0.1f;
};
} // namespace orbisona
