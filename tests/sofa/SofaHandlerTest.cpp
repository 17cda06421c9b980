/*
 * Exercises SofaHandler, which loads SOFA impulse-response sets in the background and answers
 * per-position lookups. Each test loads a file, drives update() on the test thread until the
 * completion callback arrives, then queries getIr or getWeights. Results are checked against
 * libmysofa opened directly with the same parameters, against ring files written by writeSofa, and
 * against random or corrupted files. OpenGate open functions and an injected clock let a test hold
 * a load in flight to check cancellation, the time limit and destruction. Before any load, and
 * after a missing file, the expected answer is a one-tap unit impulse; after a failed open it is
 * an empty response.
 */
#include "sofa/SofaHandler.h"
#include "sofa/ResourceFiles.h"
#include "sofa/SofaTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <thread>

using namespace orbisona;

namespace
{
using namespace sofatest;

// Point3Spherical holds radians, and at() converts the degrees the tests are written in.
constexpr double degrees = 3.14159265358979323846 / 180.0;

Point3Spherical<double> at (double azimuthDegrees, double elevationDegrees, double distance)
{
    return { azimuthDegrees * degrees, elevationDegrees * degrees, distance };
}

/** Drives a store as its owner thread does: completes loads until `done`
    or `ms` milliseconds passed. */
void drive (SofaHandler& store, int ms, const std::function<bool()>& done = {})
{
    // The deadline is computed once on juce's uint32 millisecond counter. The callbacks these
    // tests observe are collected while this loop keeps calling update().
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end)
    {
        store.update();
        if (done && done())
            return;
        // done() is checked after each update, so a wait ends as soon as its condition holds. The
        // 2 ms sleep keeps the loop from spinning.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

/** Completion callbacks of one store. */
struct Completions
{
    // Holds a reference, so the store must outlive this object; every test declares it after its
    // store.
    explicit Completions (SofaHandler& s) : store (s) {}

    SofaHandler& store;
    // One entry per callback in arrival order: the tag given to callbackFor and the filter length
    // reported, which is 0 for a failed open.
    std::vector<std::pair<juce::String, int>> calls;

    std::function<void (int)> callbackFor (const juce::String& tag)
    {
        // The lambda captures this, so a callback that fired after the Completions object was gone
        // would write to freed memory.
        return [this, tag] (int length) { calls.emplace_back (tag, length); };
    }

    // Returns whether at least `count` callbacks arrived before the timeout. More than `count`
    // also counts as success, so tests that must exclude late callbacks check calls.size()
    // themselves.
    bool waitFor (size_t count, int timeoutMs = 30000)
    {
        drive (store, timeoutMs, [&] { return calls.size() >= count; });
        return calls.size() >= count;
    }
};

// True when every tap of both channels and both delays is finite. Used after lookups that could
// produce NaN or infinity.
bool allFinite (const SofaIr& ir)
{
    for (int i = 0; i < ir.filterLength; ++i)
        if (! std::isfinite (ir.left[i]) || ! std::isfinite (ir.right[i]))
            return false;
    return std::isfinite (ir.delayLeft) && std::isfinite (ir.delayRight);
}

// ASSERT_EQ on the length stops the test before the loop can index past a shorter array.
void expectUnitImpulse (const SofaIr& ir, int length)
{
    ASSERT_EQ (ir.filterLength, length);
    for (int i = 0; i < length; ++i)
    {
        EXPECT_EQ (ir.left[i], i == 0 ? 1.0f : 0.0f) << i;
        EXPECT_EQ (ir.right[i], i == 0 ? 1.0f : 0.0f) << i;
    }
    EXPECT_EQ (ir.delayLeft, 0.0f);
    EXPECT_EQ (ir.delayRight, 0.0f);
}

// The seed fixes the bytes, so each run writes the same file.
void writeRandomBytes (const juce::File& file, int size, int seed)
{
    juce::Random random (seed);
    juce::MemoryBlock bytes ((size_t) size);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) random.nextInt (256);
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** A ring file of the given filter length at 48 kHz. */
juce::File ringFile (const TempFolder& folder, const juce::String& name, int filterLength = 16)
{
    // EXPECT rather than ASSERT because the helper returns a value. A failed write is reported,
    // and the load that follows then fails too.
    const auto file = folder[name];
    EXPECT_TRUE (writeSofa (file, ring (48000.0, filterLength)));
    return file;
}
} // namespace

// With nothing loaded, a lookup must not reach the library (the lookup count stays 0). It answers
// a one-tap unit impulse with zero delays, and the radius and maximum delay are 0.
TEST (SofaHandler, AnswersAUnitImpulseBeforeAnyLoad)
{
    SofaHandler store;
    EXPECT_FALSE (store.hasData());
    const auto ir = store.getIr (at (30, 10, 2));
    expectUnitImpulse (ir, 1);
    EXPECT_EQ (store.getNumLookups(), 0);
    EXPECT_EQ (store.getFilterLength(), 1);
    EXPECT_EQ (store.getRadiusMin(), 0.0f);
    EXPECT_EQ (store.getMaxDelay(), 0.0f);
}

TEST (SofaHandler, LookupsEqualLibmysofaForTheSameFileAndPoint)
{
    // Reference opened at 44.1 kHz without normalisation, with neighbour steps 0.5 and 0.01. The
    // handler's taps and delays must match it within 1e-5.
    const auto kemar = testsupport::measuredKemar();
    int length = 0, err = 0;
    auto* reference = mysofa_open_advanced (kemar.getFullPathName().toRawUTF8(), 44100.0f, &length, &err, false, 0.5f, 0.01f);
    ASSERT_NE (reference, nullptr);

    SofaHandler store;
    store.setSampleRate (44100.0);
    Completions done { store };
    store.load (kemar, done.callbackFor ("kemar"));
    ASSERT_TRUE (done.waitFor (1));
    // The callback's argument is the filter length, so it must equal what libmysofa reports.
    EXPECT_EQ (done.calls[0].second, length);
    EXPECT_TRUE (store.hasData());

    const Point3Spherical<double> positions[] = { at (30, 10, 1.4), at (-75, -20, 1.4), at (135, 40, 1.0),
                                                  at (-160, 5, 2.0), at (3, 61, 1.4) };
    std::vector<float> left ((size_t) length), right ((size_t) length);

    // Each position is checked both with interpolation and with the nearest measurement.
    for (const bool nearest : { false, true })
    {
        store.setNoInterpolation (nearest);
        for (const auto& p : positions)
        {
            SCOPED_TRACE (juce::String (p.azimuth / degrees) + " deg, nearest " + juce::String ((int) nearest));
            // Program azimuth is positive to the right, SOFA's y to the left.
            const auto x = (float) (p.distance * std::cos (p.elevation) * std::cos (p.azimuth));
            const auto y = (float) (-p.distance * std::cos (p.elevation) * std::sin (p.azimuth));
            const auto z = (float) (p.distance * std::sin (p.elevation));
            // Set to -1 so that a delay the library left unwritten would fail the comparison.
            float dl = -1, dr = -1;
            if (nearest)
                mysofa_getfilter_float_nointerp (reference, x, y, z, left.data(), right.data(), &dl, &dr);
            else
                mysofa_getfilter_float (reference, x, y, z, left.data(), right.data(), &dl, &dr);

            const auto ir = store.getIr (p);
            ASSERT_EQ (ir.filterLength, length);
            // The response carries back the requested position unchanged.
            EXPECT_EQ (ir.position, p);
            for (int i = 0; i < length; ++i)
            {
                ASSERT_NEAR (ir.left[i], left[(size_t) i], 1e-5f) << i;
                ASSERT_NEAR (ir.right[i], right[(size_t) i], 1e-5f) << i;
            }
            EXPECT_NEAR (ir.delayLeft, dl, 1e-5f);
            EXPECT_NEAR (ir.delayRight, dr, 1e-5f);
        }
    }

    // Minimum radius and both sample rates must match the reference; with this 44.1 kHz file both
    // rates are 44100.
    EXPECT_EQ (store.getRadiusMin(), reference->lookup->radius_min);
    EXPECT_EQ (store.getDataSampleRate(), 44100.0);
    EXPECT_EQ (store.getNativeSampleRate(), 44100.0);
    mysofa_close (reference);
}

// An identical repeated position is answered without a new library lookup. A change of 0.1 m in
// distance alone triggers one.
TEST (SofaHandler, SamePositionTwiceMakesOneLibraryLookup)
{
    TempFolder folder;
    SofaHandler store;
    store.setSampleRate (48000.0);
    Completions done { store };
    store.load (ringFile (folder, "ring.sofa"), done.callbackFor ("ring"));
    ASSERT_TRUE (done.waitFor (1));

    store.getIr (at (20, 0, 1.5)); // takes the data over and looks up
    // The first lookup after a completed load counts as one library call.
    EXPECT_EQ (store.getNumLookups(), 1);
    const auto again = store.getIr (at (20, 0, 1.5));
    EXPECT_EQ (store.getNumLookups(), 1);
    EXPECT_EQ (again.position, at (20, 0, 1.5));
    store.getIr (at (20, 0, 1.6));
    EXPECT_EQ (store.getNumLookups(), 2);
}

TEST (SofaHandler, PositiveAzimuthIsTheListenersRightAndDelaysFollowTheFile)
{
    // The ring holds SOFA azimuths 0, 45, ... 315 (positive to the left), each
    // with an impulse at sample m and delays (m, 10 + m).
    TempFolder folder;
    const auto native48 = ringFile (folder, "ring48.sofa");
    const auto native44 = folder["ring44.sofa"];
    // Written at 44.1 kHz but loaded at 48 kHz, so its delays are expected scaled by 48000/44100.
    ASSERT_TRUE (writeSofa (native44, ring (44100.0)));

    const struct
    {
        juce::File file;
        double azimuth;
        int measurement;
        double delayScale;
    } cases[] = {
        { native48, 90.0, 6, 1.0 },   // listener's right = SOFA 270
        { native48, -90.0, 2, 1.0 },  // listener's left = SOFA 90
        { native48, 135.0, 5, 1.0 },  // right back = SOFA 225
        { native44, -45.0, 1, 48000.0 / 44100.0 },
    };

    // Nearest-measurement lookup makes the chosen measurement exact. For example, azimuth 90° is
    // SOFA 270°, which is measurement 6 of the 45° ring, with delays 6 and 16.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName() + " " + juce::String (c.azimuth));
        SofaHandler store;
        store.setSampleRate (48000.0);
        store.setNoInterpolation (true);
        Completions done { store };
        store.load (c.file, done.callbackFor ("ring"));
        ASSERT_TRUE (done.waitFor (1));

        const auto ir = store.getIr (at (c.azimuth, 0, 1.5));
        ASSERT_TRUE (allFinite (ir));
        EXPECT_NEAR (ir.delayLeft, c.measurement * c.delayScale, 1e-4);
        EXPECT_NEAR (ir.delayRight, (10 + c.measurement) * c.delayScale, 1e-4);
        if (c.delayScale == 1.0) // not resampled: the impulse sits at sample m
        {
            ASSERT_EQ (ir.filterLength, 16);
            for (int i = 0; i < 16; ++i)
            {
                EXPECT_EQ (ir.left[i], i == c.measurement ? 1.0f : 0.0f) << i;
                // The ring's right channel holds 0.5 at sample m, so a swap of left and right
                // would be caught.
                EXPECT_EQ (ir.right[i], i == c.measurement ? 0.5f : 0.0f) << i;
            }
        }
    }
}

TEST (SofaHandler, ReceiverDelaysAndMissingDelaysGiveTheRightDelaysEverywhere)
{
    // Delays stored once per receiver apply to every direction; a file without
    // delays has zero delays. Interpolated lookups between measured directions
    // must give exactly that (libmysofa alone halves or crashes here).
    TempFolder folder;
    // Both files are at 44.1 kHz and loaded at 48 kHz, so the per-receiver delays 3 and 7 are
    // expected as about 3.265 and 7.619 in every direction.
    auto perReceiver = ring (44100.0);
    perReceiver.delayShape = DelayShape::perReceiver;
    perReceiver.delays = { 3.0, 7.0 };
    auto none = ring (44100.0);
    none.delayShape = DelayShape::none;
    none.delays.clear();
    ASSERT_TRUE (writeSofa (folder["receiver.sofa"], perReceiver));
    ASSERT_TRUE (writeSofa (folder["none.sofa"], none));

    const double ratio = 48000.0 / 44100.0;
    const struct
    {
        const char* name;
        float left, right;
    } cases[] = { { "receiver.sofa", (float) (3.0 * ratio), (float) (7.0 * ratio) }, { "none.sofa", 0.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SofaHandler store;
        store.setSampleRate (48000.0);
        Completions done { store };
        store.load (folder[c.name], done.callbackFor (c.name));
        ASSERT_TRUE (done.waitFor (1));
        EXPECT_GT (done.calls[0].second, 0);

        for (const bool nearest : { false, true })
        {
            store.setNoInterpolation (nearest);
            // 22.5° lies halfway between two ring measurements, so the interpolated path is
            // checked between directions as well as on one.
            for (const double azimuth : { 10.0, 100.0, -160.0, 22.5 })
            {
                const auto ir = store.getIr (at (azimuth, 0, 1.5));
                ASSERT_TRUE (allFinite (ir));
                EXPECT_NEAR (ir.delayLeft, c.left, 1e-4) << azimuth;
                EXPECT_NEAR (ir.delayRight, c.right, 1e-4) << azimuth;
            }
        }
        // The larger of the constant delays is the right one, so the maximum delay must equal it;
        // without delays both are 0.
        EXPECT_NEAR (store.getMaxDelay(), c.right, 1e-4);
    }
}

// A lookup at the origin, at a NaN azimuth, or at an infinite or 1e300 distance must return the
// last valid response and delays unchanged.
TEST (SofaHandler, NonFiniteLookupKeepsThePreviousValidResult)
{
    TempFolder folder;
    const auto file = ringFile (folder, "ring.sofa");

    // libmysofa itself answers NaN at the origin.
    int length = 0, err = 0;
    auto* reference = mysofa_open_advanced (file.getFullPathName().toRawUTF8(), 48000.0f, &length, &err, false, 0.5f, 0.01f);
    ASSERT_NE (reference, nullptr);
    std::vector<float> l ((size_t) length), r ((size_t) length);
    float dl = 0, dr = 0;
    mysofa_getfilter_float (reference, 0, 0, 0, l.data(), r.data(), &dl, &dr);
    // Confirms that the library's own answer at the origin is NaN, so the test really covers a
    // non-finite result.
    EXPECT_TRUE (std::isnan (dl));
    mysofa_close (reference);

    SofaHandler store;
    store.setSampleRate (48000.0);
    Completions done { store };
    store.load (file, done.callbackFor ("ring"));
    ASSERT_TRUE (done.waitFor (1));

    // First lookup of the new data at the origin: the unit impulse of its length.
    expectUnitImpulse (store.getIr (at (0, 0, 0)), length);
    // That origin lookup still counts as one library call.
    EXPECT_EQ (store.getNumLookups(), 1);

    const auto valid = store.getIr (at (70, 0, 1.5));
    // The taps are reached through pointers, so they are copied here and the later responses are
    // compared against the copies.
    const std::vector<float> validLeft (valid.left, valid.left + valid.filterLength);
    const std::vector<float> validRight (valid.right, valid.right + valid.filterLength);
    const Point3Spherical<double> bad[] = { at (0, 0, 0), { std::nan (""), 0.0, 1.5 }, { 0.0, 0.0, INFINITY }, at (10, 0, 1e300) };
    for (const auto& p : bad)
    {
        const auto ir = store.getIr (p);
        ASSERT_TRUE (allFinite (ir));
        EXPECT_EQ (std::vector<float> (ir.left, ir.left + ir.filterLength), validLeft);
        EXPECT_EQ (std::vector<float> (ir.right, ir.right + ir.filterLength), validRight);
        EXPECT_EQ (ir.delayLeft, valid.delayLeft);
        EXPECT_EQ (ir.delayRight, valid.delayRight);
    }
}

// Three requests in a row: each one cancels the one before, and only the last completes, with the
// only callback.
TEST (SofaHandler, NewestRequestWinsDuringALongLoad)
{
    TempFolder folder;
    const auto a = ringFile (folder, "a.sofa", 16);
    const auto b = ringFile (folder, "b.sofa", 24);
    const auto c = ringFile (folder, "c.sofa", 32);

    SofaHandler store;
    store.setSampleRate (48000.0);
    // OpenGate holds each open call until release() and counts the calls, so the test controls
    // when every load is in flight.
    auto gate = std::make_shared<OpenGate>();
    store.setOpenFunction (OpenGate::holding (gate));

    Completions done { store };
    store.load (a, done.callbackFor ("a"));
    // Waits until a's open has actually started before replacing it.
    drive (store, 10000, [&] { return gate->calls.load() == 1; });
    ASSERT_EQ (gate->calls.load(), 1);
    store.load (b, done.callbackFor ("b")); // cancels a, starts b
    store.load (c, done.callbackFor ("c")); // cancels b, starts c
    // Three open calls are expected: each new load starts at once instead of waiting for the
    // cancelled open to return.
    drive (store, 200, [&] { return gate->calls.load() == 3; });
    EXPECT_TRUE (done.calls.empty());
    EXPECT_TRUE (store.isLoading());

    gate->release();
    ASSERT_TRUE (done.waitFor (1));
    // Extra driving after the first callback gives any late callback from a or b time to show up.
    drive (store, 4 * SofaHandler::pollPeriodMs);

    ASSERT_EQ (done.calls.size(), 1u);
    EXPECT_EQ (done.calls[0], std::make_pair (juce::String ("c"), 32));
    EXPECT_EQ (gate->calls.load(), 3); // each request started at once; only c completed
    EXPECT_EQ (store.getLoadedFile(), c.getFullPathName());
    EXPECT_FALSE (store.isLoading());
    // c's 32-tap set is the one now in use.
    EXPECT_EQ (store.getIr (at (0, 0, 1.5)).filterLength, 32);
}

// A request for the file already loaded is ignored, even in another letter case. Made while a
// different load runs, that request cancels it.
TEST (SofaHandler, TheLoadedFileIsNotLoadedAgain)
{
    TempFolder folder;
    const auto lower = ringFile (folder, "set.sofa", 16);
    const auto upper = ringFile (folder, "SET.sofa", 24); // another file on a case-sensitive disk
    const auto other = ringFile (folder, "other.sofa", 32);

    SofaHandler store;
    store.setSampleRate (48000.0);
    Completions done { store };
    store.load (lower, done.callbackFor ("set"));
    ASSERT_TRUE (done.waitFor (1));

    // Same path in another letter case: ignored.
    store.load (upper, done.callbackFor ("SET"));
    EXPECT_FALSE (store.isLoading());

    // The loaded file asked again while another one loads: the newest request
    // wins, so the load in flight is cancelled and the loaded set stays.
    auto gate = std::make_shared<OpenGate>();
    store.setOpenFunction (OpenGate::holding (gate));
    store.load (other, done.callbackFor ("other"));
    drive (store, 10000, [&] { return gate->calls.load() == 1; });
    store.load (lower, done.callbackFor ("set again"));
    // Asking for the loaded file cancels `other`, so nothing is loading any more.
    EXPECT_FALSE (store.isLoading());
    gate->release();
    drive (store, 200);

    ASSERT_EQ (done.calls.size(), 1u);
    // Only the first load called back: neither the ignored request nor the cancelled one reported.
    EXPECT_EQ (done.calls[0], std::make_pair (juce::String ("set"), 16));
    EXPECT_EQ (store.getLoadedFile(), lower.getFullPathName());
    EXPECT_EQ (store.getIr (at (5, 0, 1.5)).filterLength, 16);
}

// A failed open reports length 0, raises one alert and drops the earlier set. Lookups then answer
// an empty response with null channels instead of a unit impulse.
TEST (SofaHandler, FailedOpenGivesZeroAndDropsThePreviousData)
{
    TempFolder folder;
    const auto good = ringFile (folder, "ring.sofa");
    const auto broken = folder["broken.sofa"];
    // Seeded random bytes that the library cannot open.
    writeRandomBytes (broken, 3000, 7);

    AlertRecorder alerts;
    SofaHandler store;
    store.setSampleRate (48000.0);
    Completions done { store };
    store.load (good, done.callbackFor ("good"));
    ASSERT_TRUE (done.waitFor (1));
    EXPECT_EQ (store.getIr (at (10, 0, 1.5)).filterLength, 16);

    store.load (broken, done.callbackFor ("broken"));
    ASSERT_TRUE (done.waitFor (2));
    EXPECT_EQ (done.calls[1].second, 0);
    EXPECT_FALSE (store.hasData());
    const auto ir = store.getIr (at (10, 0, 1.5));
    EXPECT_EQ (ir.filterLength, 0);
    EXPECT_EQ (ir.left, nullptr);
    EXPECT_EQ (ir.right, nullptr);
    EXPECT_EQ (alerts.get().size(), 1u);

    // Asking again for the failed file changes nothing until another one loads.
    store.load (broken, done.callbackFor ("broken again"));
    // A second request for the file that just failed neither calls back nor alerts again.
    drive (store, 2 * SofaHandler::pollPeriodMs);
    EXPECT_EQ (done.calls.size(), 2u);
    EXPECT_EQ (alerts.get().size(), 1u);
}

// A missing file, a folder or a default juce::File is refused before any load starts. The test
// expects no callback, one alert with code -1 and the full path, and lookups that still give the
// one-tap unit impulse.
TEST (SofaHandler, MissingFileOrFolderRaisesTheAlertWithMinusOne)
{
    TempFolder folder;
    const juce::File requests[] = { folder["absent.sofa"], folder.get(), juce::File() };

    for (const auto& file : requests)
    {
        AlertRecorder alerts;
        SofaHandler store;
        Completions done { store };
        store.load (file, done.callbackFor ("x"));
        EXPECT_FALSE (store.isLoading());
        drive (store, 2 * SofaHandler::pollPeriodMs);
        EXPECT_TRUE (done.calls.empty());
        ASSERT_EQ (alerts.get().size(), 1u);
        EXPECT_EQ (alerts.get()[0].first, "failed to load file (err -1)");
        EXPECT_EQ (alerts.get()[0].second, file.getFullPathName());
        expectUnitImpulse (store.getIr (at (0, 0, 1)), 1);
    }
}

// Zero, negative, NaN and infinite steps are ignored, so the last valid values, 5 and 0.02,
// remain.
TEST (SofaHandler, RefusesNeighbourhoodStepsOfZeroOrLess)
{
    SofaHandler store;
    store.setNeighbourAngleStep (5.0f);
    store.setNeighbourRadiusStep (0.02f);
    for (const float bad : { 0.0f, -1.0f, NAN, INFINITY })
    {
        store.setNeighbourAngleStep (bad);
        store.setNeighbourRadiusStep (bad);
    }
    EXPECT_EQ (store.getNeighbourAngleStep(), 5.0f);
    EXPECT_EQ (store.getNeighbourRadiusStep(), 0.02f);
}

// After the first lookup has taken the data over, 50 lookups at new positions in both modes, plus
// one at the origin, must make no heap allocation.
TEST (SofaHandler, LookupsAtNewPositionsDoNotAllocate)
{
    TempFolder folder;
    SofaHandler store;
    store.setSampleRate (48000.0);
    Completions done { store };
    store.load (ringFile (folder, "ring.sofa"), done.callbackFor ("ring"));
    ASSERT_TRUE (done.waitFor (1));
    store.getIr (at (0, 0, 1.5)); // take-over

    testsupport::AllocationCounter allocations;
    for (int i = 0; i < 50; ++i)
    {
        store.setNoInterpolation (i % 2 == 0);
        // Azimuth steps by 7° and elevation runs from -25° to 24°, so every position is new.
        store.getIr (at (i * 7.0, i - 25.0, 1.5));
    }
    store.getIr (at (0, 0, 0));
    EXPECT_EQ (allocations.count(), 0);
}

// Damaged or unusual files must each end in one completion. A length above zero means data and
// zero means none, and every lookup must return that length with finite values.
TEST (SofaHandler, BadFilesNeverCrashHangOrYieldNaN)
{
    TempFolder folder;
    const auto kemar = testsupport::measuredKemar();
    juce::MemoryBlock kemarBytes;
    ASSERT_TRUE (kemar.loadFileAsData (kemarBytes));

    folder["empty.sofa"].create();
    folder["truncated.sofa"].replaceWithData (kemarBytes.getData(), kemarBytes.getSize() / 2);
    // Only the first 2048 bytes of the measured set.
    folder["header.sofa"].replaceWithData (kemarBytes.getData(), 2048);
    writeRandomBytes (folder["random.sofa"], 100000, 3);
    {
        // Random bytes over a stretch of the file: headers, tables or samples.
        for (const int at : { 64, 4096, 200000, 900000 })
        {
            juce::MemoryBlock corrupted (kemarBytes);
            juce::Random random (at);
            for (int i = 0; i < 512; ++i)
                corrupted[(size_t) (at + i)] = (char) random.nextInt (256);
            folder["corrupt" + juce::String (at) + ".sofa"].replaceWithData (corrupted.getData(), corrupted.getSize());
        }
    }
    auto noDelay = ring (44100.0);
    noDelay.delayShape = DelayShape::none;
    ASSERT_TRUE (writeSofa (folder["nodelay.sofa"], noDelay));
    auto receiverDelay = ring (44100.0);
    receiverDelay.delayShape = DelayShape::perReceiver;
    receiverDelay.delays = { 2.0, 4.0 };
    ASSERT_TRUE (writeSofa (folder["receiverdelay.sofa"], receiverDelay));
    auto nanPositions = ring();
    for (auto& p : nanPositions.positions)
        p[0] = std::nan ("");
    ASSERT_TRUE (writeSofa (folder["nanpositions.sofa"], nanPositions));
    auto farAway = ring();
    farAway.positions[4][2] = 1.0e30; // libmysofa's neighbour set-up would never end
    ASSERT_TRUE (writeSofa (folder["faraway.sofa"], farAway));
    auto nanSamples = ring();
    // Tap 2 of measurement 3 is NaN; every other response is a unit impulse.
    nanSamples.ir = [] (int m, int, int n) { return m == 3 && n == 2 ? std::nan ("") : (n == 0 ? 1.0 : 0.0); };
    ASSERT_TRUE (writeSofa (folder["nansamples.sofa"], nanSamples));

    AlertRecorder alerts;
    for (const auto& file : folder.get().findChildFiles (juce::File::findFiles, false, "*.sofa"))
    {
        SCOPED_TRACE (file.getFileName());
        SofaHandler store;
        store.setSampleRate (48000.0);
        Completions done { store };
        store.load (file, done.callbackFor ("x"));
        // Every file, broken or not, must give exactly one callback.
        ASSERT_TRUE (done.waitFor (1));
        const int length = done.calls[0].second;
        EXPECT_GE (length, 0);
        EXPECT_EQ (store.hasData(), length > 0);

        for (const bool nearest : { false, true })
        {
            store.setNoInterpolation (nearest);
            for (const auto& p : { at (0, 0, 0), at (33, 12, 1.5), at (135, 0, 1.5), at (-90, -40, 0.5), at (0, 90, 3) })
            {
                const auto ir = store.getIr (p);
                EXPECT_EQ (ir.filterLength, length);
                EXPECT_TRUE (allFinite (ir));
            }
        }
    }
}

// Destroying the handler while its open is held must return within 500 ms. The open is counted as
// abandoned; once released it ends, the count returns to 0 and no data set is left alive.
TEST (SofaHandler, DestroyingTheStoreDuringAHangingLoadReturns)
{
    // The number of live data sets before the test, so a set left over by the abandoned open shows
    // up as a difference.
    const int aliveBefore = SofaDataSet::getNumAlive();
    auto gate = std::make_shared<OpenGate>();
    auto store = std::make_unique<SofaHandler>();
    store->setSampleRate (44100.0);
    store->setOpenFunction (OpenGate::holding (gate));
    // This callback fails the test if it ever runs, because the store is destroyed before the open
    // returns.
    store->load (testsupport::measuredKemar(), [] (int) { ADD_FAILURE() << "no callback after destruction"; });
    drive (*store, 10000, [&] { return gate->calls.load() == 1; });
    ASSERT_EQ (gate->calls.load(), 1);

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    store.reset(); // the open is left running on its own
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 500.0); // a few ms; generous for a loaded machine

    EXPECT_EQ (SofaLoaderThread::getNumAbandoned(), 1);
    gate->release();
    // Pumps messages for up to 20 s until the abandoned loader has finished.
    testsupport::pumpMessages (20000, [] { return SofaLoaderThread::getNumAbandoned() == 0; });
    EXPECT_EQ (SofaLoaderThread::getNumAbandoned(), 0);
    EXPECT_EQ (SofaDataSet::getNumAlive(), aliveBefore);
}

TEST (SofaHandler, ALoadPastItsTimeLimitIsAbandonedAndALaterChoiceTakesOver)
{
    // An open that never returns (the library stuck in a file) is reported
    // like a failed open once the time limit has passed; the next request loads.
    TempFolder folder;
    const auto stuck = ringFile (folder, "stuck.sofa", 16);
    const auto good = ringFile (folder, "good.sofa", 24);

    AlertRecorder alerts;
    SofaHandler store;
    store.setSampleRate (48000.0);
    // An injected clock starting at 1000 ms. The test moves it forward by hand, so the time limit
    // passes without any real wait.
    std::atomic<juce::int64> now { 1000 };
    store.setClock ([&] { return now.load(); });
    auto gate = std::make_shared<OpenGate>();
    store.setOpenFunction (OpenGate::holding (gate));

    Completions done { store };
    store.load (stuck, done.callbackFor ("stuck"));
    drive (store, 10000, [&] { return gate->calls.load() == 1; });
    drive (store, 50);
    EXPECT_TRUE (done.calls.empty());

    // Advancing the clock by exactly loadTimeLimitMs is enough for the stuck load to be reported
    // as failed, with MYSOFA_READ_ERROR and length 0.
    now += SofaHandler::loadTimeLimitMs;
    ASSERT_TRUE (done.waitFor (1));
    EXPECT_EQ (done.calls[0], std::make_pair (juce::String ("stuck"), 0));
    ASSERT_EQ (alerts.get().size(), 1u);
    EXPECT_EQ (alerts.get()[0].first, "failed to load file (err " + juce::String (MYSOFA_READ_ERROR) + ")");
    EXPECT_EQ (alerts.get()[0].second, stuck.getFullPathName());
    EXPECT_FALSE (store.isLoading());

    // An empty open function so that the next load does not go through the gate.
    store.setOpenFunction ({});
    store.load (good, done.callbackFor ("good"));
    ASSERT_TRUE (done.waitFor (2));
    EXPECT_EQ (done.calls[1], std::make_pair (juce::String ("good"), 24));
    EXPECT_EQ (store.getIr (at (0, 0, 1.5)).filterLength, 24);

    gate->release(); // the stuck open returns at last: nothing changes
    drive (store, 100);
    EXPECT_EQ (done.calls.size(), 2u);
    EXPECT_EQ (store.getLoadedFile(), good.getFullPathName());
}

TEST (SofaHandler, TheLoadedFileIsLoadedAgainAtANewSampleRate)
{
    // A ring file of 16 taps at 48 kHz is resampled to 32 taps at 96 kHz.
    TempFolder folder;
    const auto file = ringFile (folder, "set.sofa", 16);

    SofaHandler store;
    store.setSampleRate (48000.0);
    Completions done { store };
    store.load (file, done.callbackFor ("48k"));
    ASSERT_TRUE (done.waitFor (1));
    EXPECT_EQ (store.getIr (at (0, 0, 1)).filterLength, 16);

    // A new sample rate means the same file is loaded again: 16 taps at 48 kHz become 32 taps at
    // 96 kHz.
    store.setSampleRate (96000.0);
    store.load (file, done.callbackFor ("96k"));
    ASSERT_TRUE (done.waitFor (2));
    EXPECT_EQ (done.calls[1].second, 32);
    EXPECT_EQ (store.getIr (at (10, 0, 1)).filterLength, 32);
    EXPECT_EQ (store.getDataSampleRate(), 96000.0);

    // Asked again at the same rate: ignored.
    store.load (file, done.callbackFor ("again"));
    EXPECT_FALSE (store.isLoading());
}

// getWeights must return indices and weights that sum to 1 (one weight in nearest mode). Their
// weighted sum of measurements must reproduce getIr's left channel with an error below -100 dB.
TEST (SofaHandler, WeightsCombineTheMeasurementsExactlyAsTheLookupDoes)
{
    // The default studio room: few directions, long responses.
    SofaHandler store;
    store.setSampleRate (48000.0);
    store.load (getRoomFileList()[1], [] (int) {});
    // No callback is checked here; hasData() shows that the load has finished.
    drive (store, 10000, [&] { return store.hasData(); });
    ASSERT_TRUE (store.hasData());
    const auto& data = store.getDataSet();
    const int N = data.getFilterLength();
    ASSERT_GT (data.getNumMeasurements(), 4);

    for (bool nearest : { false, true })
    {
        store.setNoInterpolation (nearest);
        for (auto p : { at (0, 0, 1.95), at (17, 3, 1.95), at (-100, -20, 1.95), at (179, 80, 1.0), at (-60, -89, 3.0) })
        {
            // Room for up to 16 neighbours; count is how many were filled.
            int indices[16];
            float weights[16];
            const int count = store.getWeights (p, indices, weights, 16);
            ASSERT_GT (count, 0);
            EXPECT_TRUE (! nearest || count == 1);
            double sum = 0.0;
            for (int k = 0; k < count; ++k)
                sum += weights[k];
            EXPECT_NEAR (sum, 1.0, 1.0e-5);

            const auto ir = store.getIr (p); // libmysofa's own interpolation
            double error = 0.0, energy = 0.0;
            for (int n = 0; n < N; ++n)
            {
                double combined = 0.0;
                for (int k = 0; k < count; ++k)
                    combined += (double) weights[k] * (double) data.getMeasurement (indices[k], 0)[n];
                error += (combined - ir.left[n]) * (combined - ir.left[n]);
                energy += (double) ir.left[n] * ir.left[n];
            }
            // Error energy relative to the lookup's own left-channel energy, in dB.
            EXPECT_LT (10.0 * std::log10 (error / energy), -100.0) << p.azimuth << " " << p.elevation << (nearest ? " nearest" : "");
        }
    }
}
