#pragma once

#include <string>
#include <vector>

namespace sofakit
{
/** One file written by a generator, with what it measured on the way. */
struct Report
{
    std::string file;
    std::vector<std::string> lines;
};

/** Time-aligned version of a measured HRIR set: onsets moved into Data.Delay. */
Report writeAlignedMeasuredSet (const std::string& measuredPath, const std::string& outPath);

/** Rigid-sphere HRIR set for one head circumference (millimetres), 48 kHz. */
Report writeSphereSet (double circumferenceMm, const std::string& outPath);

/** Per-ear spherical-head delays in the unit the ITD individualisation scales. */
Report writeItdModel (const std::string& outPath);

/** Near-field ILD biquad coefficients fitted for one sample rate. */
Report writeIldModel (double sampleRate, const std::string& outPath);

/** Second-order ambiX studio room responses. */
struct RoomSpec
{
    std::string name;           // file name
    std::string description;
    double length, width, height; // metres (x front, y left, z up)
    double listener[3];         // metres, inside the room
    double t60;                 // seconds, mid frequencies (500 Hz - 2 kHz)
    unsigned seed;
};
std::vector<RoomSpec> studioRooms();
Report writeRoom (const RoomSpec& room, const std::string& outPath);
} // namespace sofakit
