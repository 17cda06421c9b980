/*
 * Tests the rigid-sphere head model and the ILD filter files built from it. First, `transfer` is
 * compared against a direct series evaluation and against its low-frequency and far-field limits.
 * Then, for each sample rate, the stored two-biquad cascades per position and ear are checked in
 * four ways. They must match near-field level targets derived from `transfer`, be stable and
 * minimum phase, and change little between neighbouring cells. Random convex blends of a cell with
 * its neighbours must also remain stable. The helpers turn `transfer` into decibels, evaluate a
 * coefficient cascade on the unit circle and test its pole and zero positions.
 */
#include <gtest/gtest.h>

#include "SofaTestSupport.h"
#include "SphereHead.h"
#include "support/TestSupport.h"

#include <map>
#include <random>

using sofakit::sphere::transfer;

namespace
{
// This is the radius of a sphere with the 575 mm default circumference, about 0.0915 m.
const double headRadius = 0.575 / (2.0 * M_PI);

double levelDb (double distance, double beta, double f)
{
    // Returns the sphere's magnitude response in dB for a source at this distance and ear angle.
    return 20.0 * std::log10 (std::abs (transfer (headRadius, distance, beta, f)));
}

// Direct evaluation of the rigid-sphere series with the standard library's
// spherical Bessel functions (valid where they do not overflow), DFT sign
// convention.
std::complex<double> directSeries (double a, double r, double beta, double f)
{
    // mu is ka with a speed of sound of 343 m/s, rho is the source distance in head radii, and x
    // is the cosine of the ear angle.
    const double mu = 2.0 * M_PI * f * a / 343.0, rho = r / a, x = std::cos (beta);
    const std::complex<double> i (0.0, 1.0);
    // h builds j_m + i y_m from the standard library's spherical Bessel and Neumann functions.
    auto h = [] (int m, double z) { return std::complex<double> (std::sph_bessel ((unsigned) m, z), std::sph_neumann ((unsigned) m, z)); };
    std::complex<double> sum (0.0, 0.0);
    // Terms fall off fast once m exceeds mu; more would overflow sph_neumann.
    const int terms = (int) (mu + 40.0);
    for (int m = 0; m < terms; ++m)
    {
        // This is the derivative h'_m(mu) from the recurrence (m / z) h_m - h_{m+1}.
        const auto derivative = (double) m / mu * h (m, mu) - h (m + 1, mu);
        sum += (2.0 * m + 1.0) * std::legendre ((unsigned) m, x) * h (m, mu * rho) / derivative;
    }
    // The prefactor and the conjugate put the sum in the same normalisation and sign convention
    // that `transfer` is checked against.
    return std::conj (-(rho / mu) * std::exp (-i * mu * rho) * sum);
}

double biquadCascadeDb (const float* c, double f, double rate)
{
    // z1 is e^{-jw} at this frequency; each section holds b0, b1, b2, a1, a2 with a0 taken as 1.
    const std::complex<double> z1 = std::polar (1.0, -2.0 * M_PI * f / rate), z2 = z1 * z1;
    std::complex<double> h (1.0, 0.0);
    for (int s = 0; s < 2; ++s)
    {
        const float* q = c + 5 * s;
        // The two sections multiply, so their dB responses add.
        h *= ((double) q[0] + (double) q[1] * z1 + (double) q[2] * z2) / (1.0 + (double) q[3] * z1 + (double) q[4] * z2);
    }
    return 20.0 * std::log10 (std::abs (h));
}

bool stableAndMinimumPhase (const double* c)
{
    for (int s = 0; s < 2; ++s)
    {
        // Each of the two sections is tested separately, reading its five coefficients in the same
        // order as `biquadCascadeDb`.
        const double b0 = c[5 * s], b1 = c[5 * s + 1], b2 = c[5 * s + 2], a1 = c[5 * s + 3], a2 = c[5 * s + 4];
        // Roots of 1 + a1 z^-1 + a2 z^-2 and of b0 + b1 z^-1 + b2 z^-2 inside the unit circle.
        if (! (std::abs (a2) < 1.0 && std::abs (a1) < 1.0 + a2))
            return false;
        // Dividing by b0 > 0 turns the zero condition into the same triangle test used for the
        // poles: |b2/b0| < 1 and |b1/b0| < 1 + b2/b0.
        if (! (b0 > 0.0 && std::abs (b2) < b0 && std::abs (b1) < b0 + b2))
            return false;
    }
    return true;
}
} // namespace

TEST (SphereModel, MatchesDirectSeriesAndLimits)
{
    for (double r : { 0.25, 0.5, 1.95 })
        for (double betaDeg : { 0.0, 45.0, 90.0, 135.0, 180.0 })
            for (double f : { 200.0, 1000.0, 4000.0, 12000.0 })
            {
                const auto expected = directSeries (headRadius, r, betaDeg * M_PI / 180.0, f);
                const auto actual = transfer (headRadius, r, betaDeg * M_PI / 180.0, f);
                EXPECT_NEAR (std::abs (actual), std::abs (expected), 1e-6 * std::abs (expected)) << r << " m " << betaDeg << " deg " << f << " Hz";
                // Besides the magnitude, the phase of the ratio must agree within 1e-6 rad.
                EXPECT_NEAR (std::arg (actual / expected), 0.0, 1e-6);
            }

    // Low-frequency limit close to the head: sum (2m+1)/(m+1) P_m(cos beta) rho^-m.
    for (double betaDeg : { 0.0, 90.0, 180.0 })
    {
        // Here rho is only about 1.09, so the series in rho^-m converges slowly; this is why 3000
        // terms are summed and 0.5 Hz stands in for the zero-frequency limit.
        const double rho = 0.1 / headRadius, x = std::cos (betaDeg * M_PI / 180.0);
        double limit = 0.0;
        for (int m = 0; m < 3000; ++m)
            limit += (2.0 * m + 1.0) / (m + 1.0) * std::legendre ((unsigned) m, x) * std::pow (rho, -m);
        EXPECT_NEAR (std::abs (transfer (headRadius, 0.1, betaDeg * M_PI / 180.0, 0.5)), limit, 1e-3 * limit) << betaDeg;
    }

    // Far source, high frequency: pressure doubling at the facing point.
    EXPECT_NEAR (levelDb (100.0, 0.0, 16000.0), 6.02, 0.1);
}

TEST (IldModel, FitsTheSphereWithinBoundsAndStaysSmooth)
{
    // Targets depend only on ear angle, distance and frequency: shared by all rates.
    const int numFreqs = 100;
    std::vector<double> freqs ((size_t) numFreqs);
    for (int i = 0; i < numFreqs; ++i)
        freqs[(size_t) i] = 100.0 * std::pow (160.0, i / (numFreqs - 1.0));
    std::map<std::pair<int, int>, std::vector<double>> targets; // (ear angle deg, distance mm)
    auto targetFor = [&] (int betaDeg, double distance) -> const std::vector<double>& {
        const auto key = std::make_pair (betaDeg, (int) std::lround (distance * 1000.0));
        auto it = targets.find (key);
        if (it != targets.end())
            return it->second;
        // nearBeta folds the ear angle into 0..90 degrees, so an ear facing away shares its
        // low-frequency correction with the mirrored facing angle.
        const double beta = betaDeg * M_PI / 180.0, nearBeta = std::min (beta, M_PI - beta);
        const double farDistance = 2.0;
        // Subtracting nearShift makes each target the level relative to the 2 m reference with the
        // near-zero-frequency change at the folded angle removed; when beta is 90 degrees or less,
        // the 0.5 Hz target is then 0 dB.
        const double nearShift = levelDb (distance, nearBeta, 0.5) - levelDb (farDistance, nearBeta, 0.5);
        std::vector<double> t ((size_t) numFreqs);
        for (int i = 0; i < numFreqs; ++i)
            t[(size_t) i] = levelDb (distance, beta, freqs[(size_t) i]) - levelDb (farDistance, beta, freqs[(size_t) i]) - nearShift;
        // Emplace runs only after a failed lookup, so each key is computed once and the returned
        // reference stays valid because map nodes do not move.
        return targets.emplace (key, t).first->second;
    };

    // The fixed seed makes the random blends the same on every run.
    std::mt19937 random (7);
    std::uniform_real_distribution<double> uniform (0.0, 1.0);
    for (const char* rateText : { "22050", "32000", "44100", "48000", "88200", "96000", "176400", "192000" })
    {
        SCOPED_TRACE (rateText);
        const double rate = juce::String (rateText).getDoubleValue();
        auto ild = sofatest::load (testsupport::dataDir().getChildFile (juce::String ("orbisona_ild_model_") + rateText + ".sofa"));
        ASSERT_NE (ild, nullptr);
        // Ten values per ear are two biquad sections of five coefficients each.
        ASSERT_EQ (ild->N, 10u);
        ASSERT_EQ (ild->DataSamplingRate.values[0], (float) rate) << "written at its own rate";

        // Index the cells by lateral angle and distance.
        std::map<int, std::map<int, unsigned>> cells; // phi deg -> distance mm -> m
        for (unsigned m = 0; m < ild->M; ++m)
        {
            const float* p = ild->SourcePosition.values + m * 3;
            EXPECT_FLOAT_EQ (p[1], 0.0f);
            // Cells are keyed by rounded azimuth and distance in mm; two measurements rounding to
            // the same key would overwrite each other.
            cells[(int) std::lround (p[0])][(int) std::lround (p[2] * 1000.0f)] = m;
        }
        ASSERT_EQ (cells.begin()->first, -90);
        ASSERT_EQ (cells.rbegin()->first, 90);
        // Spanning -90 to 90 with at least 37 angles implies 5-degree steps, which the neighbour
        // lookup at phi + 5 assumes.
        ASSERT_GE (cells.size(), 37u);
        const auto& distances = cells.begin()->second;
        ASSERT_GE (distances.size(), 10u);
        ASSERT_EQ (distances.begin()->first, 100);
        ASSERT_EQ (distances.rbegin()->first, 2000);

        auto coefficients = [&] (unsigned m, int ear) { return ild->DataIR.values + ((size_t) m * 2 + (size_t) ear) * 10; };
        // The fit is judged only up to 0.45 of the rate, capped at 16 kHz; at 22050 Hz that cap is
        // 9922.5 Hz.
        const double top = std::min (16000.0, 0.45 * rate);
        double worstRms = 0.0, worstMax = 0.0, largestJump = 0.0;
        int unstableBlends = 0;
        for (const auto& [phi, row] : cells)
        {
            for (const auto& [mm, m] : row)
            {
                for (int ear = 0; ear < 2; ++ear)
                {
                    const float* c = coefficients (m, ear);
                    double cd[10];
                    std::copy (c, c + 10, cd);
                    EXPECT_TRUE (stableAndMinimumPhase (cd)) << phi << " deg " << mm << " mm ear " << ear;

                    // Left ear faces the source at +90 (SOFA azimuth), the right at -90.
                    const int betaDeg = ear == 0 ? 90 - phi : 90 + phi;
                    const auto& t = targetFor (betaDeg, mm / 1000.0);
                    double sum = 0.0, peak = 0.0;
                    int count = 0;
                    // count rises with i, and since the first frequency is 100 Hz, which is below
                    // every cap, it is never zero in the division below.
                    for (int i = 0; i < numFreqs && freqs[(size_t) i] <= top; ++i, ++count)
                    {
                        const double e = biquadCascadeDb (c, freqs[(size_t) i], rate) - t[(size_t) i];
                        sum += e * e;
                        peak = std::max (peak, std::abs (e));
                    }
                    worstRms = std::max (worstRms, std::sqrt (sum / count));
                    worstMax = std::max (worstMax, peak);
                    if (mm == 2000)
                        EXPECT_NEAR (biquadCascadeDb (c, 1000.0, rate), 0.0, 1e-3) << "identity at the reference distance";

                    // Neighbours: next lateral angle and next distance.
                    std::vector<const float*> neighbours;
                    // The `.at (mm)` call throws if the next angle's row lacks this distance, so
                    // every row must share the same distances.
                    auto nextPhi = cells.find (phi + 5);
                    if (nextPhi != cells.end())
                        neighbours.push_back (coefficients (nextPhi->second.at (mm), ear));
                    // upper_bound gives the next larger distance in the same angle's row.
                    auto nextDistance = row.upper_bound (mm);
                    if (nextDistance != row.end())
                        neighbours.push_back (coefficients (nextDistance->second, ear));
                    for (const float* other : neighbours)
                        for (int j = 0; j < 10; ++j)
                            largestJump = std::max (largestJump, (double) std::abs (c[j] - other[j]));

                    // Inverse-distance blends of a cell and its neighbours.
                    for (int trial = 0; trial < 4 && neighbours.size() == 2; ++trial)
                    {
                        double w[3] = { uniform (random), uniform (random), uniform (random) };
                        const double total = w[0] + w[1] + w[2];
                        double blend[10];
                        for (int j = 0; j < 10; ++j)
                            blend[j] = (w[0] * c[j] + w[1] * neighbours[0][j] + w[2] * neighbours[1][j]) / total;
                        unstableBlends += stableAndMinimumPhase (blend) ? 0 : 1;
                    }
                }
            }
        }
        EXPECT_LE (worstRms, 0.5);
        EXPECT_LE (worstMax, 1.0);
        EXPECT_LE (largestJump, 0.3);
        EXPECT_EQ (unstableBlends, 0);
        std::printf ("  ILD %6s Hz: worst RMS %.3f dB, worst %.3f dB, largest jump %.3f\n", rateText, worstRms, worstMax, largestJump);

        // A source at the left, 0.1 m away: the near (left) ear keeps its
        // low-frequency level, the far ear is strongly shadowed.
        const unsigned close = cells.at (90).at (100);
        EXPECT_NEAR (biquadCascadeDb (coefficients (close, 0), 100.0, rate), 0.0, 1.0);
        // The far ear, at ear angle 180, must be at least 20 dB down at 1 kHz.
        EXPECT_LT (biquadCascadeDb (coefficients (close, 1), 1000.0, rate), -20.0);
    }
}
