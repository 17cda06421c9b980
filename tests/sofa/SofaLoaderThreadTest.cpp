/*
 * Tests SofaLoaderThread on its own. runLoader starts one loader with a file path and a target
 * rate, polls isDone(), then reads the error code and filter length and takes the result. Opens
 * are compared with libmysofa called directly. Stepped clocks fake slow loads, and an OpenGate
 * holds an open to check the abandoned-thread path. Alerts are captured by AlertRecorder and
 * standard output by gtest's capture.
 */
#include "sofa/SofaLoaderThread.h"
#include "sofa/SofaTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace orbisona;

namespace
{
using namespace sofatest;

/** What one open on a fresh loader left. */
struct LoadResult
{
    // Stays MYSOFA_OK until the loader's code is copied in.
    int error = MYSOFA_OK;
    int filterLength = 0;
    // A failed open still yields a data set, only without a handle.
    std::unique_ptr<SofaDataSet> result;
};

/** Runs one open on a fresh loader and waits for it to end. */
std::unique_ptr<LoadResult> runLoader (const juce::File& file, double sampleRate,
                                       SofaLoaderThread::OpenFunction open = {},
                                       SofaLoaderThread::ClockFunction clock = {})
{
    SofaLoaderThread::Settings settings;
    settings.file = file.getFullPathName();
    settings.sampleRate = sampleRate;
    SofaLoaderThread loader (settings, std::move (open), std::move (clock));
    loader.start();
    // Polls in 1 ms steps with no timeout, so a loader that never finishes would hang the test.
    while (! loader.isDone())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    auto r = std::make_unique<LoadResult>();
    r->error = loader.getError();
    r->filterLength = loader.getFilterLength();
    // The result is taken last, after the error and length have been read.
    r->result = loader.takeResult();
    return r;
}

/** A clock that reads 1000 ms first and `later` ms afterwards. */
SofaLoaderThread::ClockFunction steppedClock (juce::int64 later)
{
    // The counter is shared so that every copy of the clock counts the same reads. The first read
    // gives 1000 and every later one `later`; with 3500 the load appears to take 2500 ms.
    auto reads = std::make_shared<int> (0);
    return [reads, later]() -> juce::int64 { return (*reads)++ == 0 ? 1000 : later; };
}

void writeRandomBytes (const juce::File& file, int size)
{
    juce::Random random (1234);
    juce::MemoryBlock bytes ((size_t) size);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) random.nextInt (256);
    file.replaceWithData (bytes.getData(), bytes.getSize());
}
} // namespace

TEST (SofaLoaderThread, OpensTheMeasuredSetAsLibmysofaDoes)
{
    const auto kemar = testsupport::measuredKemar();
    auto loader = runLoader (kemar, 48000.0);

    int length = 0, err = -1;
    // The same open arguments as the handler tests use.
    auto* reference = mysofa_open_advanced (kemar.getFullPathName().toRawUTF8(), 48000.0f, &length, &err, false, 0.5f, 0.01f);
    ASSERT_NE (reference, nullptr);
    int nativeErr = 0;
    auto* plain = mysofa_load (kemar.getFullPathName().toRawUTF8(), &nativeErr);
    ASSERT_NE (plain, nullptr);

    EXPECT_EQ (loader->error, MYSOFA_OK);
    EXPECT_EQ (loader->filterLength, length);
    ASSERT_NE (loader->result, nullptr);
    ASSERT_TRUE (loader->result->hasHandle());
    EXPECT_EQ (loader->result->getFilterLength(), length);
    EXPECT_EQ (loader->result->getSampleRate(), 48000.0);
    // The native rate must be the file's own DataSamplingRate, read through a plain mysofa_load
    // without resampling.
    EXPECT_EQ (loader->result->getNativeSampleRate(), plain->DataSamplingRate.values[0]);
    EXPECT_EQ (loader->result->getRadiusMin(), reference->lookup->radius_min);

    mysofa_free (plain);
    mysofa_close (reference);
}

TEST (SofaLoaderThread, RecordsTheNativeRateAndTheRescaledDelays)
{
    TempFolder folder;
    const auto file = folder["ring.sofa"];
    ASSERT_TRUE (writeSofa (file, ring (44100.0)));

    auto loader = runLoader (file, 48000.0);
    ASSERT_TRUE (loader->result->hasHandle());
    EXPECT_EQ (loader->result->getNativeSampleRate(), 44100.0);
    EXPECT_EQ (loader->result->getSampleRate(), 48000.0);
    // The largest delay of the ring is 17 samples at 44.1 kHz; libmysofa
    // rescales delays by the resampling ratio.
    EXPECT_NEAR (loader->result->getMaxDelay(), 17.0 * 48000.0 / 44100.0, 1e-4);
}

TEST (SofaLoaderThread, FailedOpenRaisesTheAlertWithTheLibraryCode)
{
    TempFolder folder;
    const auto file = folder["noise.sofa"];
    writeRandomBytes (file, 4096);

    int length = 0, expectedCode = 0;
    // The expected code is whatever libmysofa returns for these bytes, so the test does not depend
    // on one particular code.
    EXPECT_EQ (mysofa_open_advanced (file.getFullPathName().toRawUTF8(), 48000.0f, &length, &expectedCode, false, 0.5f, 0.01f), nullptr);
    ASSERT_NE (expectedCode, MYSOFA_OK);

    AlertRecorder alerts;
    auto loader = runLoader (file, 48000.0);

    EXPECT_EQ (loader->error, expectedCode);
    EXPECT_EQ (loader->filterLength, 0);
    ASSERT_NE (loader->result, nullptr);
    EXPECT_FALSE (loader->result->hasHandle());
    ASSERT_EQ (alerts.get().size(), 1u);
    EXPECT_EQ (alerts.get()[0].first, "failed to load file (err " + juce::String (expectedCode) + ")");
    EXPECT_EQ (alerts.get()[0].second, file.getFullPathName());
}

TEST (SofaLoaderThread, RefusesSourcePositionsTheNeighbourSetUpCannotHandle)
{
    // Distances of 1e30 m make libmysofa's neighbourhood set-up loop forever;
    // non-finite values are refused as well. None of them reaches the open.
    const struct
    {
        const char* name;
        int measurement, coordinate;
        double value;
    } cases[] = {
        { "nan azimuth", 3, 0, std::nan ("") },
        { "nan distance", 0, 2, std::nan ("") },
        { "infinite elevation", 5, 1, INFINITY },
        { "infinite distance", 2, 2, INFINITY },
        { "huge distance", 3, 2, 1.0e30 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        auto content = ring();
        // Overwrites one coordinate of one source position: 0 is azimuth, 1 elevation, 2 distance.
        content.positions[(size_t) c.measurement][(size_t) c.coordinate] = c.value;
        const auto file = folder["bad.sofa"];
        ASSERT_TRUE (writeSofa (file, content));

        AlertRecorder alerts;
        auto loader = runLoader (file, 48000.0);

        // Each case is refused as MYSOFA_INVALID_FORMAT, with length 0 and one alert.
        EXPECT_EQ (loader->error, MYSOFA_INVALID_FORMAT);
        EXPECT_EQ (loader->filterLength, 0);
        EXPECT_EQ (alerts.get().size(), 1u);
    }
}

TEST (SofaLoaderThread, SlowLoadPrintsTheWarningAndTheResamplingNote)
{
    TempFolder folder;
    const auto good = folder["ring.sofa"];
    ASSERT_TRUE (writeSofa (good, ring (44100.0)));
    const auto broken = folder["broken.sofa"];
    writeRandomBytes (broken, 1000);

    // The 2.50s is the stepped clock's 3500 - 1000 ms, compared with a limit shown as 2.00s.
    const juce::String warning = "WARNING: sofa file %s loading duration (2.50s) above safeguard thread stop duration (2.00s), suggest increasing it. \n";
    const struct
    {
        const char* name;
        juce::File file;
        double rate;
        juce::int64 endMs;
        juce::String expected;
    } cases[] = {
        { "2.5 s at 48 kHz", good, 48000.0, 3500,
          warning.replace ("%s", "ring.sofa") + "-> Problem likely due to resampling from 44100Hz to 48000Hz. \n" },
        { "2.5 s at 44.1 kHz", good, 44100.0, 3500, warning.replace ("%s", "ring.sofa") },
        { "failure after 2.5 s", broken, 48000.0, 3500, warning.replace ("%s", "broken.sofa") },
        { "1.999 s", good, 48000.0, 2999, "" },
    };

    // Only a rate that differs from the file's 44.1 kHz adds the resampling note. A failed open
    // past the limit still warns, and 2999 ms, a load of 1.999 s, prints nothing.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Captures the broken file's alert so that only standard output is compared.
        AlertRecorder quiet;
        testing::internal::CaptureStdout();
        runLoader (c.file, c.rate, {}, steppedClock (c.endMs));
        EXPECT_EQ (juce::String (testing::internal::GetCapturedStdout()), c.expected);
    }
}

// Destroying a loader whose open is held must return within 500 ms and leave the open running.
// When released, the open ends, closes its data set and raises no alert.
TEST (SofaLoaderThread, DestructionLeavesAHangingOpenRunningAndItFreesItselfWhenItEnds)
{
    const int aliveBefore = SofaDataSet::getNumAlive();
    auto gate = std::make_shared<OpenGate>();
    AlertRecorder alerts;

    SofaLoaderThread::Settings settings;
    settings.file = testsupport::measuredKemar().getFullPathName();
    settings.sampleRate = 44100.0;
    auto loader = std::make_unique<SofaLoaderThread> (settings, OpenGate::holding (gate));
    loader->start();
    testsupport::pumpMessages (10000, [&] { return gate->calls.load() == 1; });
    ASSERT_EQ (gate->calls.load(), 1);

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    loader.reset(); // cancels, waits a few ms, then detaches
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 500.0);
    EXPECT_EQ (SofaLoaderThread::getNumAbandoned(), 1);

    gate->release();
    testsupport::pumpMessages (20000, [] { return SofaLoaderThread::getNumAbandoned() == 0; });
    EXPECT_EQ (SofaLoaderThread::getNumAbandoned(), 0);
    EXPECT_EQ (SofaDataSet::getNumAlive(), aliveBefore); // its opened set was closed
    EXPECT_TRUE (alerts.get().empty());                   // a cancelled open raises nothing
}
