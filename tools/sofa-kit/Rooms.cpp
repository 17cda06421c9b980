// Studio room responses in second-order ambiX (ACN, SN3D): early reflections
// from the image-source method in a shoebox with frequency-dependent wall
// absorption, each encoded with the ambiX gains of its arrival direction, and
// a diffuse tail of decaying noise. The direct sound is left out.

#include "Generators.h"
#include "SofaFile.h"
#include "Spectral.h"

#include "dsp/AmbixEncoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

using namespace orbisona;

namespace sofakit
{
namespace
{
constexpr double rate = 48000.0;
constexpr double speedOfSound = 343.0;
constexpr double sourceDistance = 1.95;  // metres from the listener
constexpr int numChannels = 9;           // second order
constexpr int leadingZeros = 32;         // silent samples at the start of every segment
constexpr int timeZero = 64;             // sample where the direct sound would arrive
constexpr int numBands = 8;
constexpr double bandCentres[numBands] = { 125, 250, 500, 1000, 2000, 4000, 8000, 16000 };
// Decay time per band relative to the mid-frequency value: longer in the
// bass, shorter in the treble (wall and air absorption rise with frequency).
constexpr double decayProfile[numBands] = { 1.1, 1.05, 1.0, 1.0, 0.95, 0.85, 0.7, 0.55 };

// Amplitude weights of the bands, summing to 1 at every frequency: raised-
// cosine crossfades between neighbouring centres on a log-frequency axis.
double bandWeight (int band, double frequency)
{
    const double u = std::log2 (std::max (frequency, 1.0) / bandCentres[0]);
    const double position = std::clamp (u, 0.0, (double) (numBands - 1));
    const double distance = std::abs (position - band);
    if (distance >= 1.0)
        return 0.0;
    const double c = std::cos (0.5 * M_PI * distance);
    return c * c;
}

// Source directions (SOFA azimuth counter-clockwise, elevation), degrees.
std::vector<std::array<double, 2>> directions (const std::vector<std::array<double, 3>>& rings)
{
    std::vector<std::array<double, 2>> d;
    for (const auto& ring : rings) // elevation, count, azimuth offset
        for (int i = 0; i < (int) ring[1]; ++i)
            d.push_back ({ std::fmod (ring[2] + 360.0 * i / ring[1], 360.0), ring[0] });
    d.push_back ({ 0.0, 90.0 });
    d.push_back ({ 0.0, -90.0 });
    return d;
}

struct Image
{
    double delay;  // seconds after the direct sound
    double band[numBands];
    double azimuth, elevation; // radians, SOFA convention
};

std::string format (const char* fmt, double a, double b = 0.0, double c = 0.0, double d = 0.0)
{
    char text[256];
    std::snprintf (text, sizeof (text), fmt, a, b, c, d);
    return text;
}
} // namespace

std::vector<RoomSpec> studioRooms()
{
    return {
        { "room_1_vocal_booth.sofa", "Vocal booth 2.6 x 2.2 x 2.5 m, T60 0.20 s", 2.6, 2.2, 2.5, { 1.22, 1.04, 1.25 }, 0.20, 101u },
        { "room_2_treated_studio.sofa", "Treated studio 6.5 x 5.0 x 3.0 m, T60 0.30 s", 6.5, 5.0, 3.0, { 2.9, 2.35, 1.25 }, 0.30, 202u },
        { "room_3_live_room.sofa", "Live room 10.5 x 7.5 x 4.2 m, T60 0.45 s", 10.5, 7.5, 4.2, { 4.6, 3.4, 1.4 }, 0.45, 303u },
    };
}

// The plug-in decodes a room through 12 virtual loudspeakers whose feeds it
// sums without normalising (each receives the full W signal): a basic
// sampling decoder reproduces the field's pressure only with a factor of
// 1/12, so the responses are stored with it. Without it the studio signal
// would be about 22 dB above the direct sound and clip ordinary material.
constexpr double decoderScale = 1.0 / 12.0;

Report writeRoom (const RoomSpec& room, const std::string& outPath)
{
    const double dims[3] = { room.length, room.width, room.height };
    const double volume = dims[0] * dims[1] * dims[2];
    const double surface = 2.0 * (dims[0] * dims[1] + dims[0] * dims[2] + dims[1] * dims[2]);

    // Wall reflection factor per band from Eyring's formula for the band's
    // decay time; the floor reflects more, the ceiling (absorbers) less.
    double decay[numBands], reflection[6][numBands];
    for (int b = 0; b < numBands; ++b)
    {
        decay[b] = room.t60 * decayProfile[b];
        const double alpha = 1.0 - std::exp (-0.161 * volume / (surface * decay[b]));
        const double wallScale[6] = { 1.0, 1.0, 1.0, 1.0, 0.7, 1.3 }; // x0, x1, y0, y1, floor, ceiling
        for (int w = 0; w < 6; ++w)
            reflection[w][b] = std::sqrt (1.0 - std::clamp (alpha * wallScale[w], 0.0, 0.95));
    }

    // Early part: image sources up to earlyEnd, faded out from earlyEnd / 2;
    // the diffuse tail fades in over the same span.
    const double earlyEnd = std::min (0.0015 * std::sqrt (volume) + 0.02, 0.035);
    const double windowStart = 0.5 * earlyEnd, windowEnd = earlyEnd;
    const double windowCentre = 0.5 * (windowStart + windowEnd);

    // The response lasts until the tail has fallen 40 dB at the claimed
    // (mid-frequency) T60 from its level at windowCentre, where it is half
    // faded in; then it fades out. Treble bands are lower still by then, the
    // two bass bands about 2 to 4 dB higher.
    const double fadeStart = windowCentre + room.t60 * 40.0 / 60.0;
    const double fadeLength = 0.025 * room.t60;
    const int segment = timeZero + (int) std::ceil ((fadeStart + fadeLength) * rate) + 16;
    int fftSize = 1;
    while (fftSize < segment + 2048)
        fftSize *= 2;
    const int bins = fftSize / 2 + 1;

    std::vector<std::vector<double>> weights (numBands, std::vector<double> ((size_t) bins));
    for (int b = 0; b < numBands; ++b)
        for (int k = 0; k < bins; ++k)
            weights[(size_t) b][(size_t) k] = bandWeight (b, k * rate / fftSize);

    // Source grid: the densest that keeps the file within its budget. The
    // reader holds M x 2 x N values and, at other host rates, resamples every
    // one of them (the second receiver too), which sets the opening time.
    const std::vector<std::vector<std::array<double, 3>>> grids {
        { { 0, 16, 0 }, { 30, 12, 15 }, { -30, 12, 15 }, { 60, 6, 0 }, { -60, 6, 0 } },   // 54
        { { 0, 12, 0 }, { 35, 8, 22.5 }, { -35, 8, 22.5 }, { 70, 4, 0 }, { -70, 4, 0 } },  // 38
        { { 0, 8, 0 }, { 45, 8, 22.5 }, { -45, 8, 22.5 } },                                 // 26
        { { 0, 8, 0 }, { 45, 4, 0 }, { -45, 4, 0 } },                                       // 18
    };
    constexpr double sampleBudget = 4.8e6;
    std::vector<std::array<double, 3>> rings = grids.back();
    for (const auto& candidate : grids)
    {
        if ((double) directions (candidate).size() * 2.0 * numChannels * segment <= sampleBudget)
        {
            rings = candidate;
            break;
        }
    }
    const auto grid = directions (rings);

    SofaSet set;
    set.allocate ((int) grid.size(), numChannels * segment);
    set.sampleRate = rate;
    set.roomType = "reverberant";
    set.title = room.description;
    set.comment = "Second-order ambiX (ACN, SN3D) room response without the direct sound: "
                  "9 consecutive segments of " + std::to_string (segment) + " samples in the left receiver";
    set.extraAttributes.push_back ({ "RoomDescription", room.description });
    // Stored plain: libmysofa reads deflated chunks of this size about twenty
    // times slower than contiguous data (close to a second against 50 ms),
    // and a room is read at every change of room or host rate.
    set.compress = false;
    set.roundToFloat = true;

    AmbixEncoder encoder;
    const double* listener = room.listener;
    double maxSourceShift = 0.0;

    for (size_t m = 0; m < grid.size(); ++m)
    {
        const double az = grid[m][0] * M_PI / 180.0, el = grid[m][1] * M_PI / 180.0;
        const double u[3] = { std::cos (el) * std::cos (az), std::cos (el) * std::sin (az), std::sin (el) };
        // Keep the source 0.25 m inside the walls: in the smaller rooms some
        // directions do not leave 1.95 m of space.
        double distance = sourceDistance;
        for (int axis = 0; axis < 3; ++axis)
        {
            if (std::abs (u[axis]) < 1e-9)
                continue;
            const double wall = u[axis] > 0 ? dims[axis] - 0.25 - listener[axis] : listener[axis] - 0.25;
            distance = std::min (distance, wall / std::abs (u[axis]));
        }
        maxSourceShift = std::max (maxSourceShift, sourceDistance - distance);
        set.sources[m] = { grid[m][0], grid[m][1], sourceDistance };
        const double source[3] = { listener[0] + distance * u[0], listener[1] + distance * u[1], listener[2] + distance * u[2] };

        // Image sources (Allen and Berkley), all with a delay below earlyEnd.
        std::vector<Image> images;
        const double reach = distance + speedOfSound * earlyEnd;
        int order[3];
        for (int axis = 0; axis < 3; ++axis)
            order[axis] = (int) std::ceil (reach / (2.0 * dims[axis])) + 1;
        for (int nx = -order[0]; nx <= order[0]; ++nx)
            for (int ny = -order[1]; ny <= order[1]; ++ny)
                for (int nz = -order[2]; nz <= order[2]; ++nz)
                    for (int parity = 0; parity < 8; ++parity)
                    {
                        const int n[3] = { nx, ny, nz };
                        const int p[3] = { parity & 1, (parity >> 1) & 1, (parity >> 2) & 1 };
                        double position[3], offset[3];
                        int hits[6];
                        for (int axis = 0; axis < 3; ++axis)
                        {
                            position[axis] = 2.0 * n[axis] * dims[axis] + (p[axis] ? -source[axis] : source[axis]);
                            offset[axis] = position[axis] - listener[axis];
                            hits[2 * axis] = std::abs (n[axis] - p[axis]); // wall at 0
                            hits[2 * axis + 1] = std::abs (n[axis]);        // wall at the far side
                        }
                        if (hits[0] + hits[1] + hits[2] + hits[3] + hits[4] + hits[5] == 0)
                            continue; // the direct sound
                        const double d = std::sqrt (offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
                        const double delay = (d - distance) / speedOfSound;
                        if (delay >= earlyEnd)
                            continue;
                        Image image;
                        image.delay = delay;
                        for (int b = 0; b < numBands; ++b)
                        {
                            double g = distance / d;
                            for (int w = 0; w < 6; ++w)
                                g *= std::pow (reflection[w][b], hits[w]);
                            image.band[b] = g;
                        }
                        image.azimuth = std::atan2 (offset[1], offset[0]);
                        image.elevation = std::asin (std::clamp (offset[2] / d, -1.0, 1.0));
                        images.push_back (image);
                    }

        // Reflections into band buffers per channel, with band-limited
        // fractional placement (Hann-windowed sinc, 16 taps).
        std::vector<std::vector<double>> bandBuffers ((size_t) (numChannels * numBands), std::vector<double> ((size_t) fftSize, 0.0));
        double earlyEnergy[numBands] = {};
        for (const auto& image : images)
        {
            // Image fade-out over the second half of the early part.
            const double x = std::clamp ((image.delay - windowStart) / (windowEnd - windowStart), 0.0, 1.0);
            const double fade = 0.5 * (1.0 + std::cos (M_PI * x));
            // The program's azimuth turns the other way: it is minus SOFA's.
            encoder.calcParams (-image.azimuth, image.elevation);
            const double position = timeZero + image.delay * rate;
            const int base = (int) std::floor (position);
            const double frac = position - base;
            double kernel[16];
            for (int t = 0; t < 16; ++t)
            {
                const double xk = (t - 7) - frac;
                const double sinc = std::abs (xk) < 1e-12 ? 1.0 : std::sin (M_PI * xk) / (M_PI * xk);
                kernel[t] = sinc * 0.5 * (1.0 + std::cos (M_PI * xk / 8.0));
            }
            for (int b = 0; b < numBands; ++b)
            {
                if (image.delay >= windowStart)
                    earlyEnergy[b] += image.band[b] * image.band[b];
                for (int k = 0; k < numChannels; ++k)
                {
                    const double g = fade * image.band[b] * encoder.gains[k];
                    auto& buffer = bandBuffers[(size_t) (k * numBands + b)];
                    for (int t = 0; t < 16; ++t)
                        buffer[(size_t) (base + t - 7)] += g * kernel[t];
                }
            }
        }

        // Tail level per band: the image sources' energy per second around
        // the middle of the fade window, decaying with the band's T60 from there.
        double tailLevel[numBands];
        for (int b = 0; b < numBands; ++b)
            tailLevel[b] = std::sqrt (earlyEnergy[b] / (windowEnd - windowStart) / rate);

        std::mt19937 random (room.seed * 7919u + (unsigned) m * 104729u);
        std::normal_distribution<double> gaussian (0.0, 1.0);
        for (int k = 0; k < numChannels; ++k)
        {
            // Isotropic diffuse field: SN3D energy 1, 1/3, 1/5 of W per order.
            const int degree = k == 0 ? 0 : (k < 4 ? 1 : 2);
            const double orderGain = 1.0 / std::sqrt (2.0 * degree + 1.0);

            std::vector<Complex> spectrum ((size_t) bins, Complex (0.0, 0.0));
            for (int b = 0; b < numBands; ++b)
            {
                const auto s = forwardFft (bandBuffers[(size_t) (k * numBands + b)], fftSize);
                for (int i = 0; i < bins; ++i)
                    spectrum[(size_t) i] += weights[(size_t) b][(size_t) i] * s[(size_t) i];
            }
            auto out = inverseFft (spectrum, fftSize);

            std::vector<double> noise ((size_t) fftSize);
            for (auto& v : noise)
                v = gaussian (random);
            const auto noiseSpectrum = forwardFft (noise, fftSize);
            for (int b = 0; b < numBands; ++b)
            {
                // Square-root weights: the band noises add up in power to
                // white noise (the reflections use the weights themselves,
                // which add up in amplitude).
                std::vector<Complex> band (noiseSpectrum);
                for (int i = 0; i < bins; ++i)
                    band[(size_t) i] *= std::sqrt (weights[(size_t) b][(size_t) i]);
                const auto bandNoise = inverseFft (band, fftSize);
                for (int i = timeZero; i < segment; ++i)
                {
                    const double t = (i - timeZero) / rate;
                    const double rampX = std::clamp ((t - windowStart) / (windowEnd - windowStart), 0.0, 1.0);
                    const double ramp = 0.5 * (1.0 - std::cos (M_PI * rampX));
                    const double envelope = tailLevel[b] * std::pow (10.0, -3.0 * (t - windowCentre) / decay[b]);
                    out[(size_t) i] += orderGain * ramp * envelope * bandNoise[(size_t) i];
                }
            }

            // Silent start, short fade-in, fade to silence at the end.
            double* dest = set.response ((int) m, 0) + (size_t) k * (size_t) segment;
            for (int i = 0; i < segment; ++i)
            {
                double g = 1.0;
                if (i < leadingZeros)
                    g = 0.0;
                else if (i < timeZero)
                    g = 0.5 * (1.0 - std::cos (M_PI * (i - leadingZeros) / (double) (timeZero - leadingZeros)));
                const double t = (i - timeZero) / rate;
                if (t > fadeStart)
                    g *= 0.5 * (1.0 + std::cos (M_PI * std::min (1.0, (t - fadeStart) / fadeLength)));
                dest[i] = decoderScale * g * out[(size_t) i];
            }
        }
    }
    writeSofa (outPath, set);

    Report report { outPath, {} };
    report.lines.push_back (format ("%g directions, 9 segments of %g samples (%.3f s) at 48 kHz", (double) grid.size(),
                                    segment, segment / rate));
    report.lines.push_back (format ("T60 %.2f s (mid), %.2f s (125 Hz), %.2f s (16 kHz); early part %.1f ms",
                                    room.t60, decay[0], decay[numBands - 1], earlyEnd * 1000.0));
    if (maxSourceShift > 0.0)
        report.lines.push_back (format ("sources moved up to %.2f m closer to stay inside the room", maxSourceShift));
    return report;
}
} // namespace sofakit
