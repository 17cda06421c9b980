// HRIR sets and the ITD model: the measured set made time-aligned, the
// rigid-sphere sets, and the per-ear delays of a spherical head.

#include "Generators.h"
#include "SofaFile.h"
#include "SphereHead.h"

#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

namespace sofakit
{
namespace
{
std::string format (const char* fmt, double a, double b = 0.0, double c = 0.0)
{
    char text[256];
    std::snprintf (text, sizeof (text), fmt, a, b, c);
    return text;
}

// Unit vector of a SOFA spherical position (degrees, azimuth counter-clockwise).
void unitVector (double azimuthDeg, double elevationDeg, double u[3])
{
    const double az = azimuthDeg * M_PI / 180.0, el = elevationDeg * M_PI / 180.0;
    u[0] = std::cos (el) * std::cos (az);
    u[1] = std::cos (el) * std::sin (az);
    u[2] = std::sin (el);
}

// Angles between the source direction and the left (+y) and right (-y) ears.
void earAngles (double azimuthDeg, double elevationDeg, double& betaLeft, double& betaRight)
{
    double u[3];
    unitVector (azimuthDeg, elevationDeg, u);
    const double y = std::clamp (u[1], -1.0, 1.0);
    betaLeft = std::acos (y);
    betaRight = std::acos (-y);
}

// A grid of SOFA directions: azimuth step over 360 degrees on each elevation
// ring, one point at +-90.
std::vector<std::array<double, 2>> sphereGrid (double azimuthStep, double elevationStep, double lowest, double highest)
{
    std::vector<std::array<double, 2>> grid;
    for (double el = lowest; el <= highest + 1e-9; el += elevationStep)
    {
        if (std::abs (std::abs (el) - 90.0) < 1e-9)
        {
            grid.push_back ({ 0.0, el });
            continue;
        }
        for (double az = 0.0; az < 360.0 - 1e-9; az += azimuthStep)
            grid.push_back ({ az, el });
    }
    return grid;
}

// Scale factor of the ITD individualisation at the default head: the per-ear
// delay in samples is value x fs x k / 1000 with k in single precision.
double defaultItdFactor()
{
    const float k = (float) (0.0223 * 575.0 / 1000.0 + 0.002942);
    return (double) k;
}
} // namespace

Report writeAlignedMeasuredSet (const std::string& measuredPath, const std::string& outPath)
{
    int err = 0;
    MYSOFA_HRTF* hrtf = mysofa_load (measuredPath.c_str(), &err);
    if (hrtf == nullptr)
        throw std::runtime_error ("cannot read " + measuredPath + " (libmysofa error " + std::to_string (err) + ")");
    if (hrtf->R != 2 || hrtf->C != 3)
    {
        mysofa_free (hrtf);
        throw std::runtime_error ("unexpected layout in " + measuredPath);
    }

    const int M = (int) hrtf->M, N = (int) hrtf->N;
    const double rate = hrtf->DataSamplingRate.values[0];
    const char* type = mysofa_getAttribute (hrtf->SourcePosition.attributes, const_cast<char*> ("Type"));
    const bool cartesian = type != nullptr && std::string (type) == "cartesian";

    SofaSet set;
    set.allocate (M, N);
    set.sampleRate = rate;
    set.earOffset = std::abs (hrtf->ReceiverPosition.values[1]) > 0.0 ? std::abs (hrtf->ReceiverPosition.values[1]) : 0.09;
    set.title = "KEMAR (MIT, normal pinna), time-aligned";
    set.comment = "Measured KEMAR responses with their onset delays moved into Data.Delay";
    set.listenerShortName = "KEMAR";

    std::vector<std::vector<double>> original ((size_t) M * 2);
    std::vector<double> onsets ((size_t) M * 2);
    for (int m = 0; m < M; ++m)
    {
        float p[3] = { hrtf->SourcePosition.values[m * 3], hrtf->SourcePosition.values[m * 3 + 1],
                       hrtf->SourcePosition.values[m * 3 + 2] };
        if (cartesian)
            mysofa_c2s (p);
        set.sources[(size_t) m] = { p[0], p[1], p[2] };
        for (int r = 0; r < 2; ++r)
        {
            const float* src = hrtf->DataIR.values + ((size_t) m * 2 + r) * (size_t) N;
            auto& x = original[(size_t) m * 2 + r];
            x.assign (src, src + N);
            // Excess delay: the lag that best aligns the response with its own
            // minimum-phase version. Unlike a level threshold it does not
            // jump between the weak precursor and the main peak of far-ear
            // responses.
            onsets[(size_t) m * 2 + r] = minimumPhaseLag (x);
        }
    }
    mysofa_free (hrtf);

    // Keep the earliest onset of the whole set inside the responses: stored
    // delays are then non-negative and 0 at the ear nearest to a lateral source.
    const double earliest = *std::min_element (onsets.begin(), onsets.end());
    const int fftSize = 4 * N;
    double worstError = -300.0, itd90 = 0.0;
    for (int m = 0; m < M; ++m)
    {
        for (int r = 0; r < 2; ++r)
        {
            const auto& x = original[(size_t) m * 2 + r];
            const double d = onsets[(size_t) m * 2 + r] - earliest;
            const auto aligned = fractionalShift (x, -d, fftSize);
            std::copy (aligned.begin(), aligned.end(), set.response (m, r));
            set.delay[(size_t) m * 2 + r] = d;

            const auto rebuilt = fractionalShift (aligned, d, fftSize);
            double e = 0.0, s = 0.0;
            for (int i = 0; i < N; ++i)
            {
                e += (rebuilt[(size_t) i] - x[(size_t) i]) * (rebuilt[(size_t) i] - x[(size_t) i]);
                s += x[(size_t) i] * x[(size_t) i];
            }
            worstError = std::max (worstError, 10.0 * std::log10 (std::max (e, 1e-300) / s));
        }
        const auto& p = set.sources[(size_t) m];
        if (std::abs (p[0] - 90.0) < 0.01 && std::abs (p[1]) < 0.01)
            itd90 = (set.delay[(size_t) m * 2 + 1] - set.delay[(size_t) m * 2]) / rate;
    }
    writeSofa (outPath, set);

    Report report { outPath, {} };
    report.lines.push_back (format ("%g directions, %g taps at %g Hz", M, N, rate));
    report.lines.push_back (format ("worst reconstruction error %.1f dB, ITD at 90 deg %.3f ms", worstError, itd90 * 1000.0));
    return report;
}

Report writeSphereSet (double circumferenceMm, const std::string& outPath)
{
    constexpr double rate = 48000.0, distance = 1.95;
    constexpr int numTaps = 256, fftSize = 4096;
    const double a = sphere::radiusForCircumference (circumferenceMm);

    const auto grid = sphereGrid (5.0, 10.0, -40.0, 90.0);
    SofaSet set;
    set.allocate ((int) grid.size(), numTaps);
    set.sampleRate = rate;
    set.earOffset = a;
    set.title = "Rigid sphere head, circumference " + std::to_string ((int) circumferenceMm) + " mm";
    set.comment = "Minimum-phase rigid-sphere responses (series solution, point source at 1.95 m); "
                  "per-ear path delays in Data.Delay";
    set.listenerShortName = "sphere" + std::to_string ((int) circumferenceMm);

    // Responses depend only on the ear angle: compute each distinct one once.
    std::map<long long, std::vector<double>> cache;
    auto responseFor = [&] (double beta) -> const std::vector<double>& {
        const long long key = std::llround (beta * 1e9);
        auto it = cache.find (key);
        if (it != cache.end())
            return it->second;
        std::vector<double> magnitude ((size_t) fftSize / 2 + 1);
        for (int k = 0; k <= fftSize / 2; ++k)
            magnitude[(size_t) k] = std::abs (sphere::transfer (a, distance, beta, k * rate / fftSize));
        return cache.emplace (key, minimumPhaseFromMagnitude (magnitude, fftSize, numTaps)).first->second;
    };

    double itd90 = 0.0;
    for (size_t m = 0; m < grid.size(); ++m)
    {
        set.sources[m] = { grid[m][0], grid[m][1], distance };
        double betaLeft, betaRight;
        earAngles (grid[m][0], grid[m][1], betaLeft, betaRight);
        const auto& left = responseFor (betaLeft);
        const auto& right = responseFor (betaRight);
        std::copy (left.begin(), left.end(), set.response ((int) m, 0));
        std::copy (right.begin(), right.end(), set.response ((int) m, 1));
        set.delay[m * 2] = sphere::geometricDelay (a, distance, betaLeft) * rate;
        set.delay[m * 2 + 1] = sphere::geometricDelay (a, distance, betaRight) * rate;
        if (grid[m][0] == 90.0 && grid[m][1] == 0.0)
            itd90 = (set.delay[m * 2 + 1] - set.delay[m * 2]) / rate;
    }
    writeSofa (outPath, set);

    Report report { outPath, {} };
    report.lines.push_back (format ("%g directions, %g taps at 48 kHz, head radius %.1f mm", (double) grid.size(), numTaps, a * 1000.0));
    report.lines.push_back (format ("ITD at 90 deg %.3f ms", itd90 * 1000.0));
    return report;
}

Report writeItdModel (const std::string& outPath)
{
    constexpr double rate = 48000.0, distance = 1.95;
    const double a = sphere::radiusForCircumference (575.0);
    // Stored value v: v x fs x k / 1000 = per-ear delay in samples, so v is
    // the delay in milliseconds divided by k (fs cancels at the file's rate).
    const double toValue = 1000.0 / defaultItdFactor();

    const auto grid = sphereGrid (5.0, 5.0, -90.0, 90.0);
    SofaSet set;
    set.allocate ((int) grid.size(), 1);
    set.sampleRate = rate;
    set.earOffset = a;
    set.title = "Spherical-head ITD model, 575 mm";
    set.comment = "Per-ear Woodworth delays of a 575 mm sphere, in units of the head-circumference scale";

    double itd90 = 0.0;
    for (size_t m = 0; m < grid.size(); ++m)
    {
        set.sources[m] = { grid[m][0], grid[m][1], distance };
        double betaLeft, betaRight;
        earAngles (grid[m][0], grid[m][1], betaLeft, betaRight);
        set.response ((int) m, 0)[0] = 1.0;
        set.response ((int) m, 1)[0] = 1.0;
        set.delay[m * 2] = sphere::farFieldDelay (a, betaLeft) * toValue;
        set.delay[m * 2 + 1] = sphere::farFieldDelay (a, betaRight) * toValue;
        if (grid[m][0] == 90.0 && grid[m][1] == 0.0)
            itd90 = (set.delay[m * 2 + 1] - set.delay[m * 2]) / toValue;
    }
    writeSofa (outPath, set);

    Report report { outPath, {} };
    report.lines.push_back (format ("%g directions, ITD at 90 deg for 575 mm %.3f ms", (double) grid.size(), itd90 * 1000.0));
    return report;
}
} // namespace sofakit
