#pragma once

#include "sofa/SofaLoaderThread.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using namespace orbisona;

/** Helpers of the SOFA store tests: small SOFA files written with the netCDF
    library, a temporary folder, an alert recorder, and a gate that holds an
    open inside the loader thread. */
namespace sofatest
{
enum class DelayShape
{
    perMeasurement, // Data.Delay (M,R)
    perReceiver,    // Data.Delay (I,R)
    none            // no Data.Delay variable
};

/** A SimpleFreeFieldHRIR data set with two receivers. */
struct SofaContent
{
    double sampleRate = 48000.0;
    int filterLength = 16;
    /** Source positions: azimuth (degrees, SOFA convention: positive to the
        left), elevation (degrees), distance (metres). */
    std::vector<std::array<double, 3>> positions;
    DelayShape delayShape = DelayShape::perMeasurement;
    /** M*R values (perMeasurement, measurement-major) or R values (perReceiver). */
    std::vector<double> delays;
    /** Sample n of the response of measurement m at receiver r (0 left, 1 right). */
    std::function<double (int m, int r, int n)> ir;
};

/** Eight directions on the horizon every 45 degrees at 1.5 m; measurement m has
    a unit impulse at sample m (left) and 0.5 at sample m (right); per-measurement
    delays m (left) and 10 + m (right). */
SofaContent ring (double sampleRate = 48000.0, int filterLength = 16);

/** Writes `content` to `file` (netCDF-4). Returns false and reports through
    gtest on a netCDF error. */
bool writeSofa (const juce::File& file, const SofaContent& content);

/** A fresh folder below the system's temporary folder, deleted with the object. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const juce::File& get() const noexcept { return folder; }
    juce::File operator[] (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;
};

/** Records every alert (title, message) while alive; any thread. */
class AlertRecorder
{
public:
    AlertRecorder();
    ~AlertRecorder();
    std::vector<std::pair<juce::String, juce::String>> get() const;

private:
    mutable std::mutex mutex;
    std::vector<std::pair<juce::String, juce::String>> alerts;
};

/** An open function for SofaLoaderThread::setOpenFunction that counts its
    calls, then waits until released before opening:
    simulates a long or hanging open. Shared, so that a loader left running
    keeps it alive. */
struct OpenGate
{
    juce::WaitableEvent released { true };  // manual reset
    std::atomic<int> calls { 0 };

    void release() { released.signal(); }

    /** Hold every open until release(). */
    static SofaLoaderThread::OpenFunction holding (std::shared_ptr<OpenGate> gate);
};
} // namespace sofatest
