// Near-field ILD model: per ear and per (lateral angle, distance) cell, two
// biquad sections fitted to the rigid sphere's change of response between the
// cell's distance and a far reference distance.

#include "Generators.h"
#include "SofaFile.h"
#include "SphereHead.h"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace sofakit
{
namespace
{
constexpr double headCircumference = 575.0;  // mm, the default head
constexpr double referenceDistance = 2.0;    // m: identity filters here and beyond
constexpr double angleStep = 5.0;            // degrees between ear angles / lateral angles
constexpr int numAngles = 37;                // 0 .. 180 degrees of ear angle
constexpr int numFitFrequencies = 56;
constexpr int numCheckFrequencies = 240;
constexpr int numParameters = 9;

const std::vector<double>& distances()
{
    // Denser near the head, where the responses change fastest.
    static const std::vector<double> d { 0.10, 0.11, 0.12, 0.13, 0.145, 0.16, 0.18, 0.20, 0.23, 0.26, 0.30,
                                         0.35, 0.40, 0.47, 0.55, 0.65, 0.80, 1.00, 1.25, 1.60, 2.00 };
    return d;
}

std::vector<double> logFrequencies (double lo, double hi, int count)
{
    std::vector<double> f ((size_t) count);
    for (int i = 0; i < count; ++i)
        f[(size_t) i] = lo * std::pow (hi / lo, i / (count - 1.0));
    return f;
}

using Parameters = Eigen::Matrix<double, numParameters, 1>;
using Coefficients = std::array<double, 10>; // b0 b1 b2 a1 a2 of each section

/*  Each section is an analogue prototype
        (s^2 + s wz/Qz + wz^2) / (s^2 + s wp/Qp + wp^2)
    taken through the bilinear transform, with parameters ln wp, ln Qp,
    ln wz, ln Qz (rad/s). Positive frequencies and Qs put poles and zeros in
    the left half-plane, hence inside the unit circle: every section is
    stable and minimum phase by construction. Parameter 8 is the cascade's
    gain in dB, applied to the first section's numerator. */
Coefficients coefficientsOf (const Parameters& p, double sampleRate)
{
    Coefficients c {};
    const double k = 2.0 * sampleRate, k2 = k * k;
    for (int s = 0; s < 2; ++s)
    {
        const double wp = std::exp (p[4 * s]), qp = std::exp (p[4 * s + 1]);
        const double wz = std::exp (p[4 * s + 2]), qz = std::exp (p[4 * s + 3]);
        const double d = k2 + k * wp / qp + wp * wp;
        const double gain = s == 0 ? std::pow (10.0, p[8] / 20.0) : 1.0;
        c[(size_t) (5 * s + 0)] = gain * (k2 + k * wz / qz + wz * wz) / d;
        c[(size_t) (5 * s + 1)] = gain * 2.0 * (wz * wz - k2) / d;
        c[(size_t) (5 * s + 2)] = gain * (k2 - k * wz / qz + wz * wz) / d;
        c[(size_t) (5 * s + 3)] = 2.0 * (wp * wp - k2) / d;
        c[(size_t) (5 * s + 4)] = (k2 - k * wp / qp + wp * wp) / d;
    }
    return c;
}

double magnitudeDb (const Coefficients& c, double frequency, double sampleRate)
{
    const double w = 2.0 * M_PI * frequency / sampleRate;
    const Complex z1 = std::polar (1.0, -w), z2 = z1 * z1;
    Complex h (1.0, 0.0);
    for (int s = 0; s < 2; ++s)
    {
        const double* q = c.data() + 5 * s;
        h *= (q[0] + q[1] * z1 + q[2] * z2) / (1.0 + q[3] * z1 + q[4] * z2);
    }
    return 20.0 * std::log10 (std::max (std::abs (h), 1e-30));
}

double sphereLevel (double a, double distance, double beta, double frequency)
{
    return 20.0 * std::log10 (std::abs (sphere::transfer (a, distance, beta, frequency)));
}

/** Target in dB of the ear at angle beta (0 = facing the source) at
    `distance`: the sphere's response there over its response at the
    reference distance, less the near ear's low-frequency change. */
std::vector<double> target (double a, double beta, double distance, const std::vector<double>& freqs)
{
    const double nearBeta = std::min (beta, M_PI - beta);
    const double nearLowShift = sphereLevel (a, distance, nearBeta, 0.5) - sphereLevel (a, referenceDistance, nearBeta, 0.5);
    std::vector<double> t (freqs.size());
    for (size_t i = 0; i < freqs.size(); ++i)
        t[i] = sphereLevel (a, distance, beta, freqs[i]) - sphereLevel (a, referenceDistance, beta, freqs[i]) - nearLowShift;
    return t;
}

struct Fit
{
    Parameters p;
    double cost = 0.0;
};

/** Levenberg-Marquardt on the dB error, with a pull of weight `pull`
    towards the parameters of already fitted neighbours so that neighbouring
    cells take the same branch of solutions. */
Fit fitCell (const std::vector<double>& freqs, const std::vector<double>& t, double sampleRate, const Parameters& start,
             const std::vector<Parameters>& anchors, double pull, double coefficientPull)
{
    const int numResiduals = (int) freqs.size() + (numParameters + 10) * (int) anchors.size() + 4;
    std::vector<Coefficients> anchorCoefficients;
    for (const auto& anchor : anchors)
        anchorCoefficients.push_back (coefficientsOf (anchor, sampleRate));
    auto residuals = [&] (const Parameters& p, Eigen::VectorXd& r) {
        r.resize (numResiduals);
        const auto c = coefficientsOf (p, sampleRate);
        int i = 0;
        for (size_t f = 0; f < freqs.size(); ++f)
            r[i++] = magnitudeDb (c, freqs[f], sampleRate) - t[f];
        for (const auto& anchor : anchors)
            for (int j = 0; j < numParameters; ++j)
                r[i++] = std::sqrt (pull) * (p[j] - anchor[j]) * (j == 8 ? 0.1 : 1.0);
        // Neighbouring cells are interpolated coefficient by coefficient:
        // keep the coefficients themselves close to the neighbours'.
        for (const auto& ac : anchorCoefficients)
            for (size_t j = 0; j < 10; ++j)
                r[i++] = std::sqrt (coefficientPull) * (c[j] - ac[j]);
        // Keep Qs within 0.25 .. 4 (soft walls).
        for (int s = 0; s < 2; ++s)
            for (int q : { 1, 3 })
            {
                const double lq = p[4 * s + q];
                r[i++] = 10.0 * (std::max (0.0, lq - std::log (4.0)) + std::max (0.0, std::log (0.25) - lq));
                (void) 0;
            }
        (void) i;
    };

    Parameters p = start;
    Eigen::VectorXd r, rTrial;
    residuals (p, r);
    double cost = r.squaredNorm();
    double lambda = 1e-3;
    for (int iteration = 0; iteration < 300; ++iteration)
    {
        Eigen::MatrixXd jac (numResiduals, numParameters);
        for (int j = 0; j < numParameters; ++j)
        {
            Parameters q = p;
            const double h = 1e-6;
            q[j] += h;
            Eigen::VectorXd rq;
            residuals (q, rq);
            jac.col (j) = (rq - r) / h;
        }
        const Eigen::MatrixXd jtj = jac.transpose() * jac;
        const Eigen::VectorXd jtr = jac.transpose() * r;
        bool improved = false;
        for (int attempt = 0; attempt < 12; ++attempt)
        {
            Eigen::MatrixXd a = jtj;
            a.diagonal() += lambda * (jtj.diagonal().array() + 1e-9).matrix();
            const Parameters step = -a.ldlt().solve (jtr);
            const Parameters trial = p + step;
            residuals (trial, rTrial);
            const double trialCost = rTrial.squaredNorm();
            if (std::isfinite (trialCost) && trialCost < cost)
            {
                const double gain = cost - trialCost;
                p = trial;
                r = rTrial;
                cost = trialCost;
                lambda = std::max (lambda * 0.3, 1e-9);
                improved = true;
                if (gain < 1e-10 * std::max (cost, 1e-12))
                    iteration = 1000;
                break;
            }
            lambda *= 10.0;
        }
        if (! improved)
            break;
    }
    return { p, cost };
}

struct CellError
{
    double rms = 0.0, max = 0.0;
};

CellError cellError (const Coefficients& c, const std::vector<double>& freqs, const std::vector<double>& t, double sampleRate)
{
    CellError e;
    for (size_t i = 0; i < freqs.size(); ++i)
    {
        const double d = magnitudeDb (c, freqs[i], sampleRate) - t[i];
        e.rms += d * d;
        e.max = std::max (e.max, std::abs (d));
    }
    e.rms = std::sqrt (e.rms / (double) freqs.size());
    return e;
}

std::string format (const char* fmt, double a, double b = 0.0, double c = 0.0, double d = 0.0)
{
    char text[256];
    std::snprintf (text, sizeof (text), fmt, a, b, c, d);
    return text;
}
} // namespace

Report writeIldModel (double sampleRate, const std::string& outPath)
{
    const double a = sphere::radiusForCircumference (headCircumference);
    const auto& d = distances();
    const int numDistances = (int) d.size();
    const double topFrequency = std::min (16000.0, 0.45 * sampleRate);
    const auto fitFreqs = logFrequencies (100.0, topFrequency, numFitFrequencies);
    const auto checkFreqs = logFrequencies (100.0, topFrequency, numCheckFrequencies);

    // Solutions per (ear angle, distance), distance index 0 = nearest.
    std::vector<Parameters> solution ((size_t) (numAngles * numDistances));
    auto at = [&] (int b, int r) -> Parameters& { return solution[(size_t) (b * numDistances + r)]; };

    // Identity at the reference distance: zeros on the poles, 0 dB.
    Parameters identity;
    identity << std::log (2.0 * M_PI * 800.0), std::log (0.7), std::log (2.0 * M_PI * 800.0), std::log (0.7),
        std::log (2.0 * M_PI * 5000.0), std::log (0.7), std::log (2.0 * M_PI * 5000.0), std::log (0.7), 0.0;

    constexpr double pull = 0.005, coefficientPull = 1.0;
    for (int b = 0; b < numAngles; ++b)
    {
        const double beta = b * angleStep * M_PI / 180.0;
        at (b, numDistances - 1) = b > 0 ? at (b - 1, numDistances - 1) : identity;
        for (int r = numDistances - 2; r >= 0; --r)
        {
            const auto t = target (a, beta, d[(size_t) r], fitFreqs);
            std::vector<Parameters> anchors { at (b, r + 1) };
            if (b > 0)
                anchors.push_back (at (b - 1, r));

            Fit best = fitCell (fitFreqs, t, sampleRate, at (b, r + 1), anchors, pull, coefficientPull);
            if (b > 0)
            {
                const Fit other = fitCell (fitFreqs, t, sampleRate, at (b - 1, r), anchors, pull, coefficientPull);
                if (other.cost < best.cost)
                    best = other;
            }
            at (b, r) = best.p;
        }
        // The reference cell is exactly the identity with its neighbour's poles.
        Parameters& reference = at (b, numDistances - 1);
        reference = at (b, numDistances - 2);
        for (int s = 0; s < 2; ++s)
        {
            reference[4 * s + 2] = reference[4 * s];
            reference[4 * s + 3] = reference[4 * s + 1];
        }
        reference[8] = 0.0;
    }

    // Coefficients, errors and jumps between neighbouring cells.
    std::vector<Coefficients> coefficients (solution.size());
    for (size_t i = 0; i < solution.size(); ++i)
        coefficients[i] = coefficientsOf (solution[i], sampleRate);
    auto coefficientsAt = [&] (int b, int r) -> const Coefficients& { return coefficients[(size_t) (b * numDistances + r)]; };

    CellError worst;
    double worstRmsBeta = 0, worstRmsDistance = 0, worstMaxBeta = 0, worstMaxDistance = 0;
    double largestJump = 0.0;
    std::string jumpWhere;
    auto noteJump = [&] (int b, int r, int b2, int r2, size_t j) {
        const double jump = std::abs (coefficientsAt (b, r)[j] - coefficientsAt (b2, r2)[j]);
        if (jump > largestJump)
        {
            largestJump = jump;
            jumpWhere = format ("coefficient %g, ear angles %g/%g deg", (double) j, b * angleStep, b2 * angleStep)
                        + format (", %.3f/%.3f m", d[(size_t) r], d[(size_t) r2]);
        }
    };
    for (int b = 0; b < numAngles; ++b)
    {
        for (int r = 0; r < numDistances; ++r)
        {
            const auto t = target (a, b * angleStep * M_PI / 180.0, d[(size_t) r], checkFreqs);
            const auto e = cellError (coefficientsAt (b, r), checkFreqs, t, sampleRate);
            if (e.rms > worst.rms)
            {
                worst.rms = e.rms;
                worstRmsBeta = b * angleStep;
                worstRmsDistance = d[(size_t) r];
            }
            if (e.max > worst.max)
            {
                worst.max = e.max;
                worstMaxBeta = b * angleStep;
                worstMaxDistance = d[(size_t) r];
            }
            for (size_t j = 0; j < 10; ++j)
            {
                if (b + 1 < numAngles)
                    noteJump (b, r, b + 1, r, j);
                if (r + 1 < numDistances)
                    noteJump (b, r, b, r + 1, j);
            }
        }
    }

    // Lateral angle phi (SOFA azimuth, positive to the left) from -90 to 90:
    // the left ear faces the source at +90 (ear angle 90 - phi), the right
    // ear at -90 (ear angle 90 + phi).
    SofaSet set;
    set.allocate (numAngles * numDistances, 10);
    set.sampleRate = sampleRate;
    set.earOffset = a;
    set.title = "Near-field ILD model, " + std::to_string ((int) sampleRate) + " Hz";
    set.comment = "Two biquad sections per ear (b0 b1 b2 a1 a2, a0 = 1) by lateral angle and distance; "
                  "identity at 2 m and beyond";
    int m = 0;
    for (int i = 0; i < numAngles; ++i)
    {
        const double phi = -90.0 + i * angleStep;
        const int leftIndex = (int) std::lround ((90.0 - phi) / angleStep);
        const int rightIndex = (int) std::lround ((90.0 + phi) / angleStep);
        for (int r = 0; r < numDistances; ++r, ++m)
        {
            set.sources[(size_t) m] = { phi, 0.0, d[(size_t) r] };
            const auto& left = coefficientsAt (leftIndex, r);
            const auto& right = coefficientsAt (rightIndex, r);
            std::copy (left.begin(), left.end(), set.response (m, 0));
            std::copy (right.begin(), right.end(), set.response (m, 1));
        }
    }
    writeSofa (outPath, set);

    Report report { outPath, {} };
    report.lines.push_back (format ("%g cells, fit 100 Hz .. %.0f Hz", (double) (numAngles * numDistances), topFrequency));
    report.lines.push_back (format ("worst RMS error %.3f dB (ear angle %.0f deg, %.3f m)", worst.rms, worstRmsBeta, worstRmsDistance));
    report.lines.push_back (format ("worst error at any frequency %.3f dB (ear angle %.0f deg, %.3f m)", worst.max, worstMaxBeta, worstMaxDistance));
    report.lines.push_back (format ("largest coefficient jump between neighbouring cells %.3f (", largestJump) + jumpWhere + ")");
    return report;
}
} // namespace sofakit
