// Runs a fuzz target's LLVMFuzzerTestOneInput over files, without libFuzzer:
// the seed corpus as a plain test, and inputs a fuzzer found replayed under
// another compiler or sanitizer (ThreadSanitizer, for instance).
//
// Usage: TARGET [-repeat=N] FILE_OR_FOLDER...
// Each file is one input; a folder stands for the files directly inside it,
// in name order. With -repeat=N every input runs N times. Exit status 0 when
// every input returned (a fault ends the process as it would under libFuzzer).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv) __attribute__ ((weak));

int main (int argc, char** argv)
{
    namespace fs = std::filesystem;
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize (&argc, &argv);

    long repeat = 1;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp (argv[i], "-repeat=", 8) == 0)
        {
            repeat = std::max (1L, std::atol (argv[i] + 8));
            continue;
        }
        const fs::path path = argv[i];
        if (fs::is_directory (path))
        {
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator (path))
                if (entry.is_regular_file())
                    files.push_back (entry.path());
            std::sort (files.begin(), files.end());
            inputs.insert (inputs.end(), files.begin(), files.end());
        }
        else if (fs::is_regular_file (path))
            inputs.push_back (path);
        else
        {
            std::fprintf (stderr, "%s: no such file or folder\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty())
    {
        std::fprintf (stderr, "usage: %s [-repeat=N] FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }

    for (long round = 0; round < repeat; ++round)
        for (const auto& path : inputs)
        {
            std::ifstream in (path, std::ios::binary);
            const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
            std::vector<std::uint8_t> data (bytes.begin(), bytes.end());
            LLVMFuzzerTestOneInput (data.data(), data.size());
        }
    std::printf ("%zu inputs, %ld times each: every one returned\n", inputs.size(), repeat);
    return 0;
}
