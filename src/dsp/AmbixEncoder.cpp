/*
 * Computes second-order direction gains. The constructor fills a per-channel normalisation vector
 * indexed n*n+n+m, and calcParams multiplies it element by element with the Legendre and azimuth
 * factors into coefficients, then copies these as floats into gains.
 */
#include "AmbixEncoder.h"

#include <cmath>
namespace orbisona
{

AmbixEncoder::AmbixEncoder()
{
    const int numChannels = numChannelsForOrder (order);
    normalisation.setZero (numChannels);

    // N(n, 0) = 1, N(n, +-1) = -sqrt(2) / sqrt(n (n+1)),
    // N(n, +-m) = -N(n, +-(m-1)) / sqrt((n+m)(n-m+1)) for m >= 2.
    // The magnitudes are the SN3D factors; the minus sign on odd |m| cancels
    // the Condon-Shortley phase carried by ShLegendre.
    for (int n = 0; n <= order; ++n)
    {
        // Worked values: n = 1 gives -1 at ACN 1 and 3; n = 2 gives -0.577 at ACN 5 and 7, then
        // 0.577 / 2 = 0.289 at ACN 4 and 8.
        normalisation[n * n + n] = 1.0;
        double previous = 1.0;
        for (int m = 1; m <= n; ++m)
        {
            const double value = m == 1 ? -std::sqrt (2.0) / std::sqrt (double (n * (n + 1)))
                                        : -previous / std::sqrt (double ((n + m) * (n - m + 1)));
            normalisation[n * n + n + m] = value;
            normalisation[n * n + n - m] = value;
            previous = value;
        }
    }

    legendre.Calc (order, 0.0, 1.0);
    chebyshev.Calc (order, 0.0);
    coefficients.setZero (numChannels);
    gains.insertMultiple (0, 0.0f, numChannels);
}

AmbixEncoder::~AmbixEncoder() = default;

void AmbixEncoder::calcParams (double azimuth, double elevation)
{
    // Compared with the float-rounded angles of the previous call; these start at 0.1f, so a first
    // call at other angles computes.
    if (azimuth == double (lastAzimuth) && elevation == double (lastElevation))
        return;

    lastAzimuth = float (azimuth);
    lastElevation = float (elevation);

    legendre.Calc (order, std::sin (elevation), std::cos (elevation));
    chebyshev.Calc (order, azimuth);

    const int numChannels = numChannelsForOrder (order);
    for (int i = 0; i < numChannels; ++i)
        coefficients[i] = normalisation[i] * legendre.values[i] * chebyshev.values[i];

    if (gains.size() < numChannels)
        gains.resize (numChannels);
    for (int i = 0; i < numChannels; ++i)
        gains.set (i, float (coefficients[i]));
}
} // namespace orbisona
