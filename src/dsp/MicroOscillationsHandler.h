#pragma once

#include <juce_events/juce_events.h>
#include <atomic>
#include <cstdint>
#include <utility>
namespace orbisona
{

/** The "Stabilization Enhancer": two small angle offsets (degrees) that move
    the rendered source around the position set by the user, tracing a figure
    of eight of +-1.5 degrees (azimuth at one cycle per 60 ticks, elevation at
    twice that rate). The processor adds them to the azimuth and elevation
    whenever it hands the position to the stages.

    Threads:
    - setEnabled: any thread (the switch acts when the host sets it, which can
      be its audio thread): it only stores atomics, never allocates or waits.
    - the timer (message thread, every timerIntervalMs) notices a switch,
      resets the offsets and the phase, and while on advances the figure; each
      of those sends a change message (asynchronous: several ticks may merge).
      The timer keeps running while the switch is off and then only looks at
      the switch: a JUCE timer can only be started and stopped safely from the
      message thread, and the switch may come from any thread.
    - the offsets are atomics: the update worker and the editor read them. */
class MicroOscillationsHandler : public juce::ChangeBroadcaster,
                                 private juce::Timer
{
public:
    MicroOscillationsHandler();
    ~MicroOscillationsHandler() override;

    /** Switches the oscillation on or off. Any thread, wait-free. */
    void setEnabled (bool shouldBeOn) noexcept;
    bool isEnabled() const noexcept { return enabled.load (std::memory_order_acquire); }

    /** One timer tick (message thread). A switch seen since the last tick
        resets offsets and phase; otherwise, while on, the figure advances. */
    void timerCallback() override;

    double getAzimuthOffset() const noexcept { return azimuthOffset.load (std::memory_order_relaxed); }
    double getElevationOffset() const noexcept { return elevationOffset.load (std::memory_order_relaxed); }
    double getPhase() const noexcept { return phase; }

    /** Adds the offsets to a position (degrees) and folds the result back
        onto the sphere: over the pole when |elevation| > 90 (azimuth turns by
        180 degrees), then into [-180, 180] in azimuth. Returns (azimuth, elevation). */
    static std::pair<double, double> applyOffsets (double azimuth, double elevation,
                                                   double azimuthOffset, double elevationOffset) noexcept;

    static constexpr int timerIntervalMs = 10;
    static constexpr double amplitudeAzimuth = 1.5;   // degrees
    static constexpr double amplitudeElevation = 1.5; // degrees
    static constexpr double phaseIncrement = 0.10471975511965977; // pi / 30 radians per tick

private:
    void resetFigure() noexcept;

    std::atomic<double> azimuthOffset { 0.0 }, elevationOffset { 0.0 }; // degrees
    double phase = 0.0; // radians, not wrapped; message thread

    std::atomic<bool> enabled { false };
    std::atomic<std::uint32_t> switchCount { 0 }; // bumped by every change of the switch
    std::uint32_t seenSwitchCount = 0;            // message thread

    JUCE_DECLARE_NON_COPYABLE (MicroOscillationsHandler)
};
} // namespace orbisona
