#pragma once

// The parameter list a host must see, in index order, written out from the
// product's documented table (not read from the product). Plain C++ so that
// the Unity host test needs no JUCE.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace hosting
{
enum class Kind { boolean, integer, floating };

struct ExpectedParameter
{
    const char* id;
    const char* name;
    Kind kind;
    float minimum, maximum, defaultValue; // in the parameter's unit
    const char* label;
};

// "HRTF ID" and "Room ID" maxima are file counts; -1 marks them here.
inline const std::vector<ExpectedParameter>& expectedParameters()
{
    static const std::vector<ExpectedParameter> table {
        { "B0", "Bypass", Kind::boolean, 0, 1, 0, "" },
        { "B1", "Bypass ILD", Kind::boolean, 0, 1, 0, "" },
        { "B2", "Bypass ITD", Kind::boolean, 0, 1, 0, "" },
        { "B3", "Bypass DistGain", Kind::boolean, 0, 1, 0, "" },
        { "B4", "Bypass HRIR", Kind::boolean, 0, 1, 0, "" },
        { "B5", "Bypass Parallax", Kind::boolean, 0, 1, 0, "" },
        { "B6", "Bypass Reverb", Kind::boolean, 0, 1, 0, "" },
        { "B7", "Reverb Only", Kind::boolean, 0, 1, 0, "" },
        { "B8", "ITD Individualization", Kind::boolean, 0, 1, 0, "" },
        { "B9", "Micro Oscillations", Kind::boolean, 0, 1, 0, "" },
        { "B10", "Bypass Interpolation", Kind::boolean, 0, 1, 0, "" },
        { "B11", "Bypass Doppler", Kind::boolean, 0, 1, 0, "" },
        { "B12", "Bypass Air Absorption", Kind::boolean, 0, 1, 0, "" },
        { "I0", "Reverb Order", Kind::integer, 0, 3, 1, "" },
        { "I1", "View ID", Kind::integer, 0, 1, 0, "" },
        { "I2", "HRTF ID", Kind::integer, 1, -1, 1, "" },
        { "I3", "Room ID", Kind::integer, 1, -1, 2, "" },
        { "I4", "Channel Mapping Configuration", Kind::integer, 1, 3, 3, "" },
        { "F2", "Wet", Kind::floating, 0.0f, 100.0f, 100.0f, "%" },
        { "F3", "Dist Gain Exponent", Kind::floating, 0.0f, 2.0f, 1.0f, "" },
        { "F4", "Gain", Kind::floating, -40.0f, 15.0f, 0.0f, "dB" },
        { "F5", "Reverb Gain", Kind::floating, -40.0f, 15.0f, 0.0f, "dB" },
        { "F51", "Reverb Gain Low", Kind::floating, -40.0f, 15.0f, 0.0f, "dB" },
        { "F52", "Reverb Gain Med", Kind::floating, -40.0f, 15.0f, 0.0f, "dB" },
        { "F53", "Reverb Gain High", Kind::floating, -40.0f, 15.0f, 0.0f, "dB" },
        { "F6", "Head Circum", Kind::floating, 200.0f, 800.0f, 575.0f, "mm" },
        { "F7", "Elevation", Kind::floating, -90.0f, 90.0f, 0.0f, "\xc2\xb0" },
        { "F8", "Azimuth", Kind::floating, -180.0f, 180.0f, 0.0f, "\xc2\xb0" },
        { "F9", "Distance", Kind::floating, 0.1f, 10.0f, 0.3f, "m" },
        { "F10", "Zoom", Kind::floating, 0.3f, 10.0f, 10.0f, "" },
        { "F11", "Min Distance Attenuation", Kind::floating, 0.1f, 10.0f, 0.1f, "" },
        { "F12", "Max Distance Attenuation", Kind::floating, 0.1f, 10.0f, 10.0f, "" },
        { "F13", "Ir Crossfade Duration", Kind::floating, 0.01f, 1.0f, 0.05f, "" },
    };
    return table;
}

/** SOFA file counts of a resource folder, counted the documented way: every
    *.sofa (any case) below the folder; room files begin with "room_", model
    files with "orbisona_", everything else is an HRIR set. */
struct DataCounts
{
    int hrirFiles = 0;
    int roomFiles = 0;
};

inline DataCounts countDataFiles (const std::filesystem::path& folder)
{
    DataCounts counts;
    std::error_code ec;
    if (! std::filesystem::is_directory (folder, ec))
        return counts;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (folder, ec))
    {
        if (! entry.is_regular_file())
            continue;
        const auto name = entry.path().filename().string();
        if (name.size() < 5)
            continue;
        auto ext = name.substr (name.size() - 5);
        std::transform (ext.begin(), ext.end(), ext.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        if (ext != ".sofa")
            continue;
        if (name.rfind ("room_", 0) == 0)
            ++counts.roomFiles;
        else if (name.rfind ("orbisona_", 0) != 0)
            ++counts.hrirFiles;
    }
    return counts;
}

/** The table with the file-count maxima filled in. */
inline std::vector<ExpectedParameter> expectedParametersFor (const DataCounts& counts)
{
    auto table = expectedParameters();
    for (auto& p : table)
    {
        if (std::string (p.id) == "I2") p.maximum = (float) counts.hrirFiles;
        if (std::string (p.id) == "I3") p.maximum = (float) counts.roomFiles;
    }
    return table;
}

/** Normalised default: (default - min) / (max - min) in single precision; an
    integer parameter whose span is 0 or negative reads 0. */
inline float normalisedDefault (const ExpectedParameter& p)
{
    if (p.kind == Kind::boolean)
        return p.defaultValue;
    const float span = p.maximum - p.minimum;
    if (p.kind == Kind::integer)
    {
        if (span <= 0.0f)
            return 0.0f;
        const float clamped = p.defaultValue < p.minimum ? p.minimum : (p.defaultValue > p.maximum ? p.maximum : p.defaultValue);
        return (clamped - p.minimum) / span;
    }
    return (p.defaultValue - p.minimum) / span;
}

/** Text of the default value: bools "Off", floats with two decimals, integers
    as the clamped whole number (below the minimum gives the minimum, above the
    maximum the maximum). */
inline std::string defaultText (const ExpectedParameter& p)
{
    char text[64];
    switch (p.kind)
    {
        case Kind::boolean: return "Off";
        case Kind::floating: std::snprintf (text, sizeof (text), "%.2f", (double) p.defaultValue); return text;
        case Kind::integer:
        {
            float v = std::nearbyint (normalisedDefault (p) * (p.maximum - p.minimum) + p.minimum);
            if (v < p.minimum) v = p.minimum;
            else if (v > p.maximum) v = p.maximum;
            std::snprintf (text, sizeof (text), "%d", (int) v);
            return text;
        }
    }
    return {};
}
} // namespace hosting
