// sofa-kit: generates the SOFA data of the plug-in's resource folder, and
// prints what a SOFA file holds.
//
//   sofa-kit generate <output folder> [measured KEMAR file] [--only <prefix>]
//   sofa-kit inspect <file.sofa> [--all]
//   sofa-kit sphere <circumference mm> <distance m> <beta deg>

#include "Generators.h"
#include "SofaFile.h"
#include "SphereHead.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace sofakit;

namespace
{
// Prints the command forms to stderr; its 2 becomes the exit status for bad command lines.
int usage()
{
    std::fprintf (stderr,
                  "usage:\n"
                  "  sofa-kit generate <output folder> [measured set.sofa] [--only <name prefix>]\n"
                  "  sofa-kit inspect <file.sofa> [--all]\n"
                  "  sofa-kit sphere <circumference mm> <distance m> <beta deg>\n");
    return 2;
}

int generate (int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::filesystem::path out (argv[2]);
    std::string measured = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
    std::string only;
    // After the folder, --only takes the next word as a name prefix; any other word, including a
    // final --only with nothing after it, replaces the measured path, so the last one wins.
    for (int a = 3; a < argc; ++a)
    {
        if (std::strcmp (argv[a], "--only") == 0 && a + 1 < argc)
            only = argv[++a];
        else
            measured = argv[a];
    }
    // Throws std::filesystem::filesystem_error if the folder cannot be made; nothing here catches
    // it.
    std::filesystem::create_directories (out);

    struct Job
    {
        // Serves both as the output file name and as the string --only is matched against.
        std::string name;
        std::function<Report (const std::string&)> run;
    };
    std::vector<Job> jobs;
    // Longest jobs first so that the two workers finish together.
    for (const auto& room : studioRooms())
        jobs.push_back ({ room.name, [room] (const std::string& p) { return writeRoom (room, p); } });
    // The lambdas capture their parameters by value, so each job keeps its own copy after these
    // loops end.
    for (double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        jobs.push_back ({ "orbisona_ild_model_" + std::to_string ((int) rate) + ".sofa",
                          [rate] (const std::string& p) { return writeIldModel (rate, p); } });
    jobs.push_back ({ "hrtf_1_kemar_aligned.sofa", [measured] (const std::string& p) { return writeAlignedMeasuredSet (measured, p); } });
    // Sphere sets are numbered from 2, after the measured set's 1, giving hrtf_2_sphere_535mm.sofa
    // through hrtf_4_sphere_615mm.sofa.
    int index = 2;
    for (double c : { 535.0, 575.0, 615.0 })
    {
        jobs.push_back ({ "hrtf_" + std::to_string (index++) + "_sphere_" + std::to_string ((int) c) + "mm.sofa",
                          [c] (const std::string& p) { return writeSphereSet (c, p); } });
    }
    jobs.push_back ({ "orbisona_itd_model.sofa", [] (const std::string& p) { return writeItdModel (p); } });

    std::atomic<size_t> next { 0 };
    std::atomic<bool> failed { false };
    std::mutex printMutex;
    auto worker = [&] {
        // The atomic post-increment hands each index to exactly one thread; jobs skipped by the
        // prefix still use up their index.
        for (size_t j; (j = next++) < jobs.size();)
        {
            // rfind from position 0 can only match at the start, so this is a prefix test.
            if (! only.empty() && jobs[j].name.rfind (only, 0) != 0)
                continue;
            const auto start = std::chrono::steady_clock::now();
            try
            {
                // The time includes writing; file_size runs after run returns, and if it throws,
                // the job is reported as failed.
                const Report report = jobs[j].run ((out / jobs[j].name).string());
                const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
                // The lock keeps one job's header and report lines together when both threads
                // print.
                std::lock_guard<std::mutex> lock (printMutex);
                std::printf ("%s (%.1f s, %.2f MB)\n", jobs[j].name.c_str(), seconds,
                             std::filesystem::file_size (out / jobs[j].name) / 1.0e6);
                for (const auto& line : report.lines)
                    std::printf ("    %s\n", line.c_str());
                std::fflush (stdout);
            }
            catch (const std::exception& e)
            {
                std::lock_guard<std::mutex> lock (printMutex);
                std::fprintf (stderr, "sofa-kit: %s failed: %s\n", jobs[j].name.c_str(), e.what());
                // The failure is recorded, but this worker goes on to the remaining jobs.
                failed = true;
            }
        }
    };
    // The calling thread acts as the second worker; the join must happen before failed is read.
    std::thread second (worker);
    worker();
    second.join();
    return failed ? 1 : 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    if (command == "generate")
        return generate (argc, argv);
    // --all counts only when it is the third argument.
    if (command == "inspect" && argc >= 3)
        return inspectSofa (argv[2], argc >= 4 && std::strcmp (argv[3], "--all") == 0) ? 0 : 1;
    if (command == "sphere" && argc >= 5)
    {
        // atof yields 0 for unparsable text, so bad arguments give a zero radius or distance
        // rather than an error.
        const double a = sphere::radiusForCircumference (std::atof (argv[2]));
        const double r = std::atof (argv[3]);
        const double beta = std::atof (argv[4]) * M_PI / 180.0;
        for (double f : { 1.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0, 20000.0 })
        {
            const auto h = sphere::transfer (a, r, beta, f);
            std::printf ("%8.0f Hz  %8.3f dB  %8.3f rad\n", f, 20.0 * std::log10 (std::abs (h)), std::arg (h));
        }
        std::printf ("geometric delay %.4f ms, far-field %.4f ms\n", 1000.0 * sphere::geometricDelay (a, r, beta),
                     1000.0 * sphere::farFieldDelay (a, beta));
        return 0;
    }
    // Unknown commands, and inspect or sphere with too few arguments, fall through to usage.
    return usage();
}
