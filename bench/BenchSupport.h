// What the processor benchmarks share: parameter setting in plain units,
// CPU clocks, a noise block and an azimuth that steps around the circle.
#pragma once

#include "core/PluginProcessor.h"

#include <ctime>

namespace benchsupport
{
/** A float parameter in its unit, as a host sets it (the dispatch runs). */
inline void setPlain (orbisona::AudioParameterFloat2* p, float v)
{
    p->setValueNotifyingHost ((v - p->minimum) / (p->maximum - p->minimum));
}

inline void setOn (juce::AudioParameterBool* p, bool on) { p->setValueNotifyingHost (on ? 1.0f : 0.0f); }

/** CPU time of the whole process (every thread), seconds. */
inline double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** CPU time of the calling thread, seconds: its own cost, whatever else the
    machine runs (time slices taken by other processes are not counted). */
inline double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** Two channels of uniform noise at half scale. */
inline juce::AudioBuffer<float> noise (int n, int seed)
{
    juce::Random r (seed);
    juce::AudioBuffer<float> b (2, n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, 0.5f * (2.0f * r.nextFloat() - 1.0f));
    return b;
}

/** Moves a normalised azimuth by `degrees`, wrapping around. */
inline void stepAzimuth (float& normalised, float degrees)
{
    normalised += degrees / 360.0f;
    if (normalised > 1.0f)
        normalised -= 1.0f;
}
} // namespace benchsupport
