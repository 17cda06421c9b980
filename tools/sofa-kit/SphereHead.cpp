#include "SphereHead.h"

#include <algorithm>
#include <cmath>

namespace sofakit::sphere
{
Complex transfer (double radius, double distance, double beta, double frequency)
{
    const double f = std::max (frequency, 0.5);
    const double k = 2.0 * M_PI * f / speedOfSound;
    const double xa = k * radius;          // mu
    const double xr = k * distance;        // mu rho
    const double rho = distance / radius;
    const double x = std::cos (beta);
    const Complex i (0.0, 1.0);

    // With h_m = h_m^(1) (outgoing for e^{-i w t}):
    //   H = -(rho / mu) e^{-i mu rho} sum (2m+1) P_m(x) h_m(k r) / h_m'(k a)
    // Ratios: R_m(z) = h_m(z) / h_{m-1}(z), R_1 = 1/z - i,
    //         R_{m+1} = (2m+1)/z - 1/R_m;  h_m'/h_m = 1/R_m - (m+1)/z, h_0'/h_0 = -R_1.
    //   G_m = e^{-i k r} h_m(k r) / h_m(k a), G_0 = e^{-i k a} / rho, G_m = G_{m-1} R_m(kr) / R_m(ka).
    Complex rA = 1.0 / xa - i;  // R_1(ka)
    Complex rR = 1.0 / xr - i;  // R_1(kr)
    Complex g = std::exp (-i * xa) / rho;
    double pPrev = 1.0, p = x; // P_0, P_1

    // m = 0
    Complex sum = g / (-rA);
    int smallTerms = 0;
    for (int m = 1; m < 4000; ++m)
    {
        if (m > 1)
        {
            rA = (2.0 * m - 1.0) / xa - 1.0 / rA;
            rR = (2.0 * m - 1.0) / xr - 1.0 / rR;
            const double pNext = ((2.0 * m - 1.0) * x * p - (m - 1.0) * pPrev) / m;
            pPrev = p;
            p = pNext;
        }
        g *= rR / rA;
        const Complex derivativeRatio = 1.0 / rA - (m + 1.0) / xa;
        const Complex term = (2.0 * m + 1.0) * p * g / derivativeRatio;
        sum += term;
        if (m > xa + 4.0 && std::abs (term) < 1e-12 * std::abs (sum))
        {
            if (++smallTerms >= 3)
                break;
        }
        else
        {
            smallTerms = 0;
        }
        if (std::abs (g) < 1e-300)
            break;
    }
    const Complex h = -(rho / xa) * sum;
    return std::conj (h); // to the DFT convention
}

double geometricDelay (double radius, double distance, double beta)
{
    const double a = radius, r = std::max (distance, radius * 1.0001);
    const double b = std::abs (std::remainder (beta, 2.0 * M_PI));
    const double tangentAngle = std::acos (a / r);
    double path;
    if (b <= tangentAngle)
        path = std::sqrt (r * r + a * a - 2.0 * a * r * std::cos (b));
    else
        path = std::sqrt (r * r - a * a) + a * (b - tangentAngle);
    return (path - (r - a)) / speedOfSound;
}

double farFieldDelay (double radius, double beta)
{
    const double b = std::abs (std::remainder (beta, 2.0 * M_PI));
    if (b <= M_PI / 2.0)
        return radius / speedOfSound * (1.0 - std::cos (b));
    return radius / speedOfSound * (1.0 + b - M_PI / 2.0);
}
} // namespace sofakit::sphere
