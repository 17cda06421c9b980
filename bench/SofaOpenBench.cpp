// Open time of every shipped SOFA file at 44.1, 48, 96 and 192 kHz: the
// program's own open (libmysofa's read, the FFT resampler, libmysofa's lookup
// and neighbourhood set-up) against libmysofa's mysofa_open_advanced, which
// resamples with its own resampler. Prints a table; asserts nothing.
//
// Usage: SofaOpenBench [--runs N] [data folder]
//   --runs       timed opens per cell for the program's own open (median and
//                minimum shown; default 5); libmysofa's open runs once
//   data folder  default: orbisona_plugin_data beside this program
// The whole table takes a few minutes (libmysofa's open of a room at 96 or
// 192 kHz takes seconds).

#include "sofa/SofaOpen.h"

#include <mysofa.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace orbisona;

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

double timeOwnOpen (const std::string& path, double rate)
{
    const auto start = Clock::now();
    const auto result = orbisona::openSofa (path.c_str(), { rate, false, 0.5f, 0.01f }, {});
    const double ms = millisecondsSince (start);
    if (result.easy == nullptr)
    {
        std::printf ("open failed (%d): %s\n", result.error, path.c_str());
        return -1.0;
    }
    mysofa_close (result.easy);
    return ms;
}

double timeLibraryOpen (const std::string& path, double rate)
{
    int length = 0, error = 0;
    const auto start = Clock::now();
    auto* easy = mysofa_open_advanced (path.c_str(), (float) rate, &length, &error, false, 0.5f, 0.01f);
    const double ms = millisecondsSince (start);
    if (easy == nullptr)
        return -1.0;
    mysofa_close (easy);
    return ms;
}
} // namespace

int main (int argc, char** argv)
{
    int runs = 5;
    std::filesystem::path folder = std::filesystem::absolute (argv[0]).parent_path() / "orbisona_plugin_data";
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max (1, std::atoi (argv[++i]));
        else
            folder = argv[i];
    }

    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        if (entry.path().extension() == ".sofa")
            files.push_back (entry.path().string());
    std::sort (files.begin(), files.end());
    if (files.empty())
    {
        std::printf ("no .sofa files in %s\n", folder.string().c_str());
        return 1;
    }

    std::printf ("%-34s %8s %12s %10s %14s %8s\n", "file", "rate", "own median", "own min", "libmysofa", "ratio");
    for (const auto& path : files)
    {
        const auto name = std::filesystem::path (path).filename().string();
        for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            std::vector<double> times;
            for (int r = 0; r < runs; ++r)
                times.push_back (timeOwnOpen (path, rate));
            std::sort (times.begin(), times.end());
            const double median = times[times.size() / 2];

            const double reference = timeLibraryOpen (path, rate);
            std::printf ("%-34s %8.0f %9.1f ms %7.1f ms %11.1f ms %7.1fx\n", name.c_str(), rate, median, times.front(),
                         reference, reference / median);
            std::fflush (stdout);
        }
    }
    return 0;
}
