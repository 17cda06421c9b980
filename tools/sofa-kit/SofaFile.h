#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace sofakit
{
/*  One SimpleFreeFieldHRIR data set as this tool writes it.

    Positions: SourcePosition in SOFA's spherical convention (azimuth in
    degrees counter-clockwise from the front, elevation in degrees, distance
    in metres). Receivers are the two ears at (0, +earOffset, 0) (left) and
    (0, -earOffset, 0) (right), metres. Samples: ir holds M x 2 x N values,
    measurement-major, then receiver, then tap; delay holds M x 2 values in
    samples at sampleRate. */
struct SofaSet
{
    double sampleRate = 48000.0;
    int numTaps = 0;
    std::vector<std::array<double, 3>> sources;
    std::vector<double> ir;
    std::vector<double> delay;
    double earOffset = 0.0875;

    std::string title;
    std::string roomType = "free field"; // "free field", "reverberant" or "shoebox"
    std::string comment;
    std::string listenerShortName = "orbisona";
    std::vector<std::pair<std::string, std::string>> extraAttributes;

    /** Deflate with shuffle (chunked storage); otherwise contiguous. */
    bool compress = false;
    /** Rounds the stored doubles to single precision first: the reader keeps
        floats anyway, and the zeroed low mantissa bytes compress well. */
    bool roundToFloat = false;

    int numMeasurements() const { return (int) sources.size(); }
    double* response (int m, int receiver) { return ir.data() + ((size_t) m * 2 + (size_t) receiver) * (size_t) numTaps; }
    const double* response (int m, int receiver) const { return ir.data() + ((size_t) m * 2 + (size_t) receiver) * (size_t) numTaps; }
    void allocate (int numMeasurements, int taps);
};

/** Writes the set as a netCDF-4 (HDF5) SOFA file that libmysofa reads.
    Values below 1e-20 in magnitude are flushed to zero. Throws
    std::runtime_error on failure. */
void writeSofa (const std::string& path, SofaSet set);

/** Prints grid, rate, lengths and delays of any SOFA file libmysofa reads.
    Returns false if the file cannot be read. */
bool inspectSofa (const std::string& path, bool listAll);
} // namespace sofakit
