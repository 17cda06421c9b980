/*
 * Runs a message-thread timer that polls a switch set from any thread, and folds offset positions
 * back onto the sphere.
 */
#include "dsp/MicroOscillationsHandler.h"

#include <cmath>
namespace orbisona
{

MicroOscillationsHandler::MicroOscillationsHandler()
{
    startTimer (timerIntervalMs);
}

MicroOscillationsHandler::~MicroOscillationsHandler()
{
    // Waits for a tick in progress on the message thread.
    stopTimer();
}

void MicroOscillationsHandler::setEnabled (bool shouldBeOn) noexcept
{
    // Only a real change bumps the count, so setting the same value again keeps the figure running
    // instead of resetting it on the next tick.
    if (enabled.exchange (shouldBeOn, std::memory_order_acq_rel) != shouldBeOn)
        switchCount.fetch_add (1, std::memory_order_release);
}

void MicroOscillationsHandler::resetFigure() noexcept
{
    phase = 0.0;
    azimuthOffset.store (0.0, std::memory_order_relaxed);
    elevationOffset.store (0.0, std::memory_order_relaxed);
}

void MicroOscillationsHandler::timerCallback()
{
    const auto count = switchCount.load (std::memory_order_acquire);
    if (count != seenSwitchCount)
    {
        // Switched on or off since the last tick: start from the still position.
        seenSwitchCount = count;
        resetFigure();
        sendChangeMessage();
        return;
    }

    if (! isEnabled())
        return;

    // Elevation runs at twice the azimuth rate, so one azimuth cycle of 60 ticks traces the whole
    // figure of eight.
    phase += phaseIncrement;
    azimuthOffset.store (amplitudeAzimuth * std::sin (phase), std::memory_order_relaxed);
    elevationOffset.store (amplitudeElevation * std::sin (2.0 * phase), std::memory_order_relaxed);
    sendChangeMessage();
}

std::pair<double, double> MicroOscillationsHandler::applyOffsets (double az, double el,
                                                                  double azOffset, double elOffset) noexcept
{
    el += elOffset;
    az += azOffset;
    // Example: elevation 89 plus offset 1.5 gives 90.5, folded to 180 - 90.5 = 89.5 with the
    // azimuth turned by 180; an azimuth of 10 thus becomes 190, then 190 - 360 = -170 below.
    if (std::abs (el) > 90.0)
    {
        const double s = el < 0.0 ? -1.0 : 1.0;
        el = s * 180.0 - el;
        az += 180.0;
    }
    if (std::abs (az) > 180.0)
    {
        const double s = az < 0.0 ? -1.0 : 1.0;
        az -= s * 360.0;
    }
    return { az, el };
}
} // namespace orbisona
