// Fuzz target: a SOFA file opened through the store, as the plug-in opens a
// data file it finds in its resource folder. Each input is written to a file
// and loaded by a SofaHandler at 44.1 kHz (the seeds are 48 kHz sets, so the
// resampler runs); an open must end, successfully or with its error, within
// the store's time limit (a file on which the library never returns is
// abandoned after it). A set that opens is then looked up at a few positions
// (the origin and far outside among them): every sample and delay must be
// finite.
//
// A file can make libmysofa's reader loop for ever; the store then leaves
// that read behind on its thread. Run this target in libFuzzer's fork mode
// (-fork=1), so that such threads end with their job's process and a store
// that never gives up is a time-out of one job, not a stuck run.

#include "sofa/SofaHandler.h"
#include "sofa/UserAlert.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "sofa fuzz: %s\n", what);
    std::abort();
}

juce::File inputFile()
{
    static const auto file = [] {
        orbisona::setAlertWindowsEnabled (false);
        return juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("orbisona-sofa-fuzz-" + juce::String ((int) getpid()) + ".sofa");
    }();
    return file;
}

void checkIr (const orbisona::SofaIr& ir)
{
    if (! std::isfinite (ir.delayLeft) || ! std::isfinite (ir.delayRight))
        fail ("a lookup gave a delay that is not finite");
    for (int i = 0; i < ir.filterLength; ++i)
        if (! std::isfinite (ir.left[i]) || ! std::isfinite (ir.right[i]))
            fail ("a lookup gave a sample that is not finite");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto file = inputFile();
    if (! file.replaceWithData (data, size))
        fail ("cannot write the input file");

    orbisona::SofaHandler store;
    store.setSampleRate (44100.0);
    int length = -1;
    store.load (file, [&] (int n) { length = n; });

    // The store abandons a load after its time limit; twice that plus a
    // margin for a slow, instrumented build is a store that never gives up.
    const auto limit = std::chrono::steady_clock::now()
                       + std::chrono::milliseconds (2 * orbisona::SofaHandler::loadTimeLimitMs + 10000);
    while (store.update())
    {
        if (std::chrono::steady_clock::now() > limit)
            fail ("the store never ended a load");
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    if (length > 0)
    {
        using Position = orbisona::Point3Spherical<double>;
        const double pi = juce::MathConstants<double>::pi;
        const Position positions[] = { { 0.0, 0.0, 1.0 }, { pi / 2, 0.0, 1.5 }, { -pi, 0.0, 0.5 },
                                       { 0.3, pi / 2, 2.0 }, { -1.0, -pi / 2, 1.0 }, { 0.0, 0.0, 0.0 },
                                       { 2.0, 0.4, 1000.0 } };
        for (const auto& at : positions)
        {
            checkIr (store.getIr (at));
            store.setNoInterpolation (true);
            checkIr (store.getIr (at));
            store.setNoInterpolation (false);
        }
    }
    return 0;
}
