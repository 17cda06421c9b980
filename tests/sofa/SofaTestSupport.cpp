/*
 * Builds small SimpleFreeFieldHRIR files for the SOFA tests and holds the helpers those tests
 * share. writeSofa turns a SofaContent, such as the one ring makes, into a netCDF-4 file through
 * NcWriter. It first defines the global attributes, dimensions and variables, then calls
 * nc_enddef, then writes the data and closes the file. TempFolder gives a test a fresh folder and
 * deletes it afterwards. AlertRecorder collects alerts from any thread while it lives, and
 * OpenGate makes a loader's open block until the test releases it.
 */
#include "sofa/SofaTestSupport.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include "sofa/UserAlert.h"

#include <cstring>

using namespace orbisona;

namespace sofatest
{
namespace
{
// Wraps one open netCDF file and latches its first error: id is the handle nc_create fills, and ok
// turns false at the first failing status and stays false.
struct NcWriter
{
    int id = -1;
    bool ok = true;

    void check (int status, const char* what)
    {
        // Only the first failure is reported. Calls after it still run, but their status is
        // ignored, so one broken step gives one test failure rather than a cascade.
        if (ok && status != NC_NOERR)
        {
            ADD_FAILURE() << "netCDF " << what << ": " << nc_strerror (status);
            ok = false;
        }
    }

    void text (int var, const char* name, const char* value)
    {
        // The attribute text is written without a terminating zero, with its length taken from
        // strlen.
        check (nc_put_att_text (id, var, name, std::strlen (value), value), name);
    }

    int variable (const char* name, std::initializer_list<int> dims)
    {
        std::vector<int> d (dims);
        int var = -1;
        // Every variable is stored as double; the returned id stays -1 if the definition fails.
        check (nc_def_var (id, name, NC_DOUBLE, (int) d.size(), d.data(), &var), name);
        return var;
    }
};
} // namespace

SofaContent ring (double sampleRate, int filterLength)
{
    SofaContent c;
    c.sampleRate = sampleRate;
    c.filterLength = filterLength;
    // Measurement m sits at azimuth 45·m degrees, so m = 3 is at 135. Its delays are appended left
    // then right, giving the measurement-major order delays[m*2 + r] that perMeasurement expects.
    for (int m = 0; m < 8; ++m)
    {
        c.positions.push_back ({ 45.0 * m, 0.0, 1.5 });
        c.delays.push_back (m);
        c.delays.push_back (10.0 + m);
    }
    // The impulse lies at sample m, so with a filterLength below 8 the later measurements come out
    // silent.
    c.ir = [] (int m, int r, int n) { return n == m ? (r == 0 ? 1.0 : 0.5) : 0.0; };
    return c;
}

bool writeSofa (const juce::File& file, const SofaContent& c)
{
    NcWriter nc;
    nc.check (nc_create (file.getFullPathName().toRawUTF8(), NC_NETCDF4 | NC_CLOBBER, &nc.id), "create");
    // Without a created file there is nothing to close, so this is the only early return. Later
    // errors only clear ok, and the file is still closed.
    if (! nc.ok)
        return false;

    const char* globals[][2] = {
        { "Conventions", "SOFA" }, { "Version", "1.0" }, { "SOFAConventions", "SimpleFreeFieldHRIR" },
        { "SOFAConventionsVersion", "1.0" }, { "APIName", "test" }, { "APIVersion", "1.0" },
        { "ApplicationName", "test" }, { "ApplicationVersion", "1.0" }, { "AuthorContact", "" },
        { "Comment", "" }, { "DataType", "FIR" }, { "History", "" }, { "License", "none" },
        { "Organization", "" }, { "References", "" }, { "RoomType", "free field" }, { "Origin", "" },
        { "DateCreated", "2024-01-01 00:00:00" }, { "DateModified", "2024-01-01 00:00:00" },
        { "Title", "test" }, { "DatabaseName", "test" }, { "ListenerShortName", "test" }
    };
    for (auto& g : globals)
        nc.text (NC_GLOBAL, g[0], g[1]);

    // R is fixed at two receivers; M follows the number of positions and N the filter length.
    const int M = (int) c.positions.size(), R = 2, N = c.filterLength;
    int dI, dC, dR, dE, dN, dM;
    nc.check (nc_def_dim (nc.id, "I", 1, &dI), "I");
    nc.check (nc_def_dim (nc.id, "C", 3, &dC), "C");
    nc.check (nc_def_dim (nc.id, "R", (size_t) R, &dR), "R");
    nc.check (nc_def_dim (nc.id, "E", 1, &dE), "E");
    nc.check (nc_def_dim (nc.id, "N", (size_t) N, &dN), "N");
    nc.check (nc_def_dim (nc.id, "M", (size_t) M, &dM), "M");

    const int listener = nc.variable ("ListenerPosition", { dI, dC });
    nc.text (listener, "Type", "cartesian");
    nc.text (listener, "Units", "metre");
    const int receiver = nc.variable ("ReceiverPosition", { dR, dC, dI });
    nc.text (receiver, "Type", "cartesian");
    nc.text (receiver, "Units", "metre");
    const int source = nc.variable ("SourcePosition", { dM, dC });
    nc.text (source, "Type", "spherical");
    nc.text (source, "Units", "degree, degree, metre");
    const int emitter = nc.variable ("EmitterPosition", { dE, dC, dI });
    nc.text (emitter, "Type", "cartesian");
    nc.text (emitter, "Units", "metre");
    const int up = nc.variable ("ListenerUp", { dI, dC });
    const int view = nc.variable ("ListenerView", { dI, dC });
    nc.text (view, "Type", "cartesian");
    nc.text (view, "Units", "metre");
    const int irVar = nc.variable ("Data.IR", { dM, dR, dN });
    const int rate = nc.variable ("Data.SamplingRate", { dI });
    nc.text (rate, "Units", "hertz");
    int delay = -1;
    // With DelayShape::none no Data.Delay variable is defined and delay stays -1, which skips the
    // write below.
    if (c.delayShape == DelayShape::perMeasurement)
        delay = nc.variable ("Data.Delay", { dM, dR });
    else if (c.delayShape == DelayShape::perReceiver)
        delay = nc.variable ("Data.Delay", { dI, dR });
    // Leaves define mode: all attributes and variables must be declared before this point, and all
    // values written after it.
    nc.check (nc_enddef (nc.id), "enddef");

    const double origin[3] = { 0, 0, 0 }, upVector[3] = { 0, 0, 1 }, viewVector[3] = { 1, 0, 0 };
    // Receiver positions in (R,C,I) order: the left ear at +0.09 m on y, the right at -0.09 m.
    const double ears[6] = { 0, 0.09, 0, 0, -0.09, 0 };
    nc.check (nc_put_var_double (nc.id, listener, origin), "listener");
    nc.check (nc_put_var_double (nc.id, receiver, ears), "receiver");
    nc.check (nc_put_var_double (nc.id, emitter, origin), "emitter");
    nc.check (nc_put_var_double (nc.id, up, upVector), "up");
    nc.check (nc_put_var_double (nc.id, view, viewVector), "view");

    std::vector<double> positions;
    // Flattened row by row into the (M,C) layout of SourcePosition.
    for (auto& p : c.positions)
        positions.insert (positions.end(), p.begin(), p.end());
    nc.check (nc_put_var_double (nc.id, source, positions.data()), "source");

    // The index (m*R + r)*N + n follows the (M,R,N) layout of Data.IR; without an ir function
    // every sample is zero.
    std::vector<double> irs ((size_t) (M * R * N));
    for (int m = 0; m < M; ++m)
        for (int r = 0; r < R; ++r)
            for (int n = 0; n < N; ++n)
                irs[(size_t) ((m * R + r) * N + n)] = c.ir ? c.ir (m, r, n) : 0.0;
    nc.check (nc_put_var_double (nc.id, irVar, irs.data()), "ir");
    nc.check (nc_put_var_double (nc.id, rate, &c.sampleRate), "rate");
    if (delay >= 0)
        nc.check (nc_put_var_double (nc.id, delay, c.delays.data()), "delay");

    nc.check (nc_close (nc.id), "close");
    // True only if every netCDF call, including the close, succeeded.
    return nc.ok;
}

// A random 64-bit hex suffix, with getNonexistentChildFile on top, keeps concurrent tests from
// sharing a folder. The destructor removes the folder with all its content.
TempFolder::TempFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("orbisona-sofa-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()), ""))
{
    folder.createDirectory();
}

TempFolder::~TempFolder() { folder.deleteRecursively(); }

AlertRecorder::AlertRecorder()
{
    // The observer may run on any thread, so each append takes the same mutex that get takes.
    orbisona::setAlertObserver ([this] (const juce::String& title, const juce::String& message)
                                {
                                    const std::lock_guard<std::mutex> lock (mutex);
                                    alerts.emplace_back (title, message);
                                });
}

// Clearing the observer stops it from reaching this recorder's members after they are gone.
AlertRecorder::~AlertRecorder() { orbisona::setAlertObserver ({}); }

std::vector<std::pair<juce::String, juce::String>> AlertRecorder::get() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Returns a copy taken under the lock, so callers can read it while alerts keep arriving.
    return alerts;
}

SofaLoaderThread::OpenFunction OpenGate::holding (std::shared_ptr<OpenGate> gate)
{
    // The lambda holds its own shared_ptr, so the gate outlives a test that returns while a loader
    // is still waiting in it.
    return [gate] (const char* path, const orbisona::SofaOpenSettings& settings, const std::function<bool()>& cancelled)
    {
        // Counted before waiting, so a test can see that an open has started while it is still
        // blocked.
        ++gate->calls;
        // Waits with no time limit and without checking cancelled. Because released resets
        // manually, one release lets every current and later open through.
        gate->released.wait (-1);
        return orbisona::openSofa (path, settings, cancelled);
    };
}
} // namespace sofatest
