#include <gtest/gtest.h>

#include "dsp/MicroOscillationsHandler.h"

#include <cmath>

using namespace orbisona;

namespace
{
constexpr double pi = 3.14159265358979323846;
}

// Ticks are called directly (the test thread is the message thread and no
// messages are pumped, so the handler's own timer does not interfere).
TEST (MicroOscillations, TracesTheFigureOfEightWhileOn)
{
    MicroOscillationsHandler h;
    h.timerCallback();
    EXPECT_EQ (h.getAzimuthOffset(), 0.0) << "off: ticks change nothing";

    h.setEnabled (true);
    h.timerCallback(); // the switch is seen: the figure starts from the still position
    EXPECT_EQ (h.getPhase(), 0.0);
    EXPECT_EQ (h.getAzimuthOffset(), 0.0);

    // After one tick from phase 0.
    h.timerCallback();
    EXPECT_NEAR (h.getAzimuthOffset(), 1.5 * std::sin (pi / 30.0), 1e-12);   // 0.1568 degree
    EXPECT_NEAR (h.getElevationOffset(), 1.5 * std::sin (pi / 15.0), 1e-12); // 0.3119 degree

    // Quarter cycle (15 ticks): azimuth at its 1.5 degree peak, elevation back at 0;
    // full cycle (60 ticks, 600 ms): both back at 0.
    for (int i = 1; i < 15; ++i)
        h.timerCallback();
    EXPECT_NEAR (h.getAzimuthOffset(), 1.5, 1e-12);
    EXPECT_NEAR (h.getElevationOffset(), 0.0, 1e-12);
    for (int i = 15; i < 60; ++i)
        h.timerCallback();
    EXPECT_NEAR (h.getAzimuthOffset(), 0.0, 1e-12);
    EXPECT_NEAR (h.getPhase(), 2.0 * pi, 1e-12);

    // Setting the switch to the value it has is not a switch: the figure goes on.
    h.setEnabled (true);
    h.timerCallback();
    EXPECT_NEAR (h.getPhase(), 61.0 * pi / 30.0, 1e-12);

    // Off: offsets and phase back to 0 at the next tick, and they stay there.
    h.setEnabled (false);
    h.timerCallback();
    h.timerCallback();
    EXPECT_EQ (h.getAzimuthOffset(), 0.0);
    EXPECT_EQ (h.getElevationOffset(), 0.0);
    EXPECT_EQ (h.getPhase(), 0.0);

    // Off and on again between two ticks still restarts the figure.
    h.setEnabled (true);
    for (int i = 0; i < 5; ++i)
        h.timerCallback();
    h.setEnabled (false);
    h.setEnabled (true);
    h.timerCallback();
    EXPECT_EQ (h.getPhase(), 0.0);
}

TEST (MicroOscillations, FoldsOverThePoleAndAcrossTheBackOfTheHead)
{
    struct Case { double az, el, azOffset, elOffset, wantAz, wantEl; };
    const Case cases[] = {
        { 0, 89.5, 0, 1, 180, 89.5 },        // over the pole: the opposite azimuth
        { 30, 89.5, 0, 1, -150, 89.5 },      // ... folded into [-180, 180]
        { -30, -89.5, 0.5, -1, 150.5, -89.5 }, // over the lower pole
        { 179.5, 0, 1, 0, -179.5, 0 },       // across +180
        { -179.5, 10, -1, 0, 179.5, 10 },    // across -180
        { 179, 0, 3, 0, -178, 0 },
        { 170, 85, 0, 10, -10, 85 },         // 95 folds to 85, 350 wraps to -10
        { 30, 20, 1.5, -1.5, 31.5, 18.5 },   // inside the sphere: the plain sum
        { 180, 90, 0, 0, 180, 90 },          // the limits themselves stay
    };
    for (const auto& c : cases)
    {
        const auto [az, el] = MicroOscillationsHandler::applyOffsets (c.az, c.el, c.azOffset, c.elOffset);
        EXPECT_NEAR (az, c.wantAz, 1e-9) << c.az << ", " << c.el;
        EXPECT_NEAR (el, c.wantEl, 1e-9) << c.az << ", " << c.el;
    }
}
