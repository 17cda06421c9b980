// The source position display: pointer and wheel placement, the folding of an
// oscillated position, and what it draws.

#include "GuiTestSupport.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace guitest;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
double deg (double radians) { return radians * 180.0 / pi; }

/** Metres per half-width of the view at a zoom (the view's scale constant is 0.34). */
double halfWidthMetres (double zoom) { return 1.0 / (zoom * 0.34); }

int brightness (const juce::Image& im, int x, int y)
{
    const auto c = im.getPixelAt (x, y);
    return juce::jmax (c.getRed(), c.getGreen(), c.getBlue());
}

/** Brightest pixel within `radius` of (x, y). */
int brightestNear (const juce::Image& im, double x, double y, int radius = 1)
{
    int best = 0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            best = juce::jmax (best, brightness (im, juce::roundToInt (x) + dx, juce::roundToInt (y) + dy));
    return best;
}
float plain (AudioParameterFloat2* p) { return p->plainValue(); }
} // namespace

TEST (MainDisplay, FoldsAnOscillatedPositionOverThePoles)
{
    struct Case { double az, el, azOffset, elOffset, wantAz, wantEl; };
    const Case cases[] = {
        { 10, 85, 0, 10, -170, 85 },     // over +90: mirrored, turned by 180, wrapped
        { -170, -85, 0, -10, 10, -85 },  // over -90
        { 175, 0, 10, 0, -175, 0 },      // azimuth past +180
        { -175, 0, -10, 0, 175, 0 },     // and past -180
        { 30, 20, 3, -4, 33, 16 },       // within range: the plain sum
        { 0, 90, 0, 0, 0, 90 },          // on the pole: unchanged
    };
    for (const auto& c : cases)
    {
        const auto p = MainDisplay::foldOscillatedPosition (c.az, c.el, 1.5, c.azOffset, c.elOffset);
        EXPECT_NEAR (p.azimuth, c.wantAz, 1e-9) << c.az << " " << c.el;
        EXPECT_NEAR (p.elevation, c.wantEl, 1e-9) << c.az << " " << c.el;
        EXPECT_EQ (p.distance, 1.5);
    }
}

TEST (MainDisplay, PointerPlacesTheSourceInThePlaneOfTheView)
{
    // A 200 x 200 view: the edges are one half-width from the centre.
    struct Case { int px, py; float zoom; int view; double storedY, storedZ; double az, el, d; };
    const double k10 = halfWidthMetres (10), k1 = halfWidthMetres (1), k03 = halfWidthMetres (0.3);
    const Case cases[] = {
        { 200, 100, 10.0f, 0, 0.0, 0.0, 90, 0, k10 },                        // right
        { 100, 0, 10.0f, 0, 0.0, 0.0, 0, 0, k10 },                           // front (up on screen)
        { 0, 200, 1.0f, 0, 0.0, 0.0, -135, 0, k1 * std::sqrt (2.0) },        // back left
        { 100, 0, 1.0f, 0, 0.0, 1.0, 0, deg (std::atan2 (1.0, k1)), std::hypot (k1, 1.0) }, // keeps the height
        { 100, 0, 1.0f, 1, 1.0, 0.0, 0, deg (std::atan2 (k1, 1.0)), std::hypot (k1, 1.0) }, // rear: keeps y, sets z
        { 200, 100, 1.0f, 1, 0.0, 0.5, 90, 0, k1 },                          // rear: lateral, height from the pointer
        { 0, 0, 0.3f, 0, 0.0, 0.0, -45, 0, 10.0 },                           // 13.9 m away: written as the 10 m maximum
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.px) + "," + juce::String (c.py) + " view " + juce::String (c.view));
        const auto p = MainDisplay::placeFromPointer (c.px, c.py, 200, 200, c.zoom, c.view, c.storedY, c.storedZ, 10.0);
        EXPECT_NEAR (deg (p.azimuth), c.az, 1e-4);
        EXPECT_NEAR (deg (p.elevation), c.el, 1e-4);
        EXPECT_NEAR (p.distance, c.d, 1e-5 * c.d);
        if (c.view == 0)
            EXPECT_EQ (p.z, c.storedZ);
        else
            EXPECT_EQ (p.y, c.storedY);
    }
    EXPECT_NEAR (std::hypot (k03, k03), 13.86, 0.01); // what the corner above computes before the cap

    // The display's own odd size puts its centre between pixels: next to it the
    // source sits at the floor distance, level.
    auto centre = MainDisplay::placeFromPointer (100, 100, 200, 200, 10.0f, 0, 0.0, 0.0, 10.0);
    EXPECT_NEAR (centre.distance, 0.1, 1e-7); // on the centre itself: no direction, the floor distance, level
    EXPECT_EQ (centre.elevation, 0.0);
    centre = MainDisplay::placeFromPointer (143, 143, 287, 287, 10.0f, 0, 0.0, 0.0, 10.0);
    EXPECT_NEAR (centre.distance, 0.1, 1e-7);
    EXPECT_EQ (centre.elevation, 0.0);
}

TEST (MainDisplay, MousePlacementWritesTheParametersInBothViews)
{
    PluginProcessor proc;
    PluginEditor ed (proc);
    ed.stopTimer();
    settle();
    auto& display = *ed.mainDisplay;
    HostObserver host (proc);

    // Top view, default zoom 10: a press at the right edge, on the middle row.
    const double k = halfWidthMetres (10);
    const double x = (286.0 - 143.5) / 143.5 * k, y = (143.5 - 143.0) / 143.5 * k;
    display.mouseDown (mouseAt (display, { 286.0f, 143.0f }));
    EXPECT_NEAR (plain (proc.azimuthParam), deg (std::atan2 (x, y)), 1e-3);
    EXPECT_NEAR (plain (proc.elevationParam), 0.0, 1e-3);
    EXPECT_NEAR (plain (proc.distanceParam), std::hypot (x, y), 1e-5);
    EXPECT_NEAR (ed.azimuthSlider.getValue(), plain (proc.azimuthParam), 0.051);
    EXPECT_NEAR (ed.distanceSlider.getValue(), plain (proc.distanceParam), 0.0006);

    // A drag to the top centre, then release: one gesture per parameter.
    display.mouseDrag (mouseAt (display, { 143.0f, 0.0f }, {}, { 286.0f, 143.0f }, 1, true));
    display.mouseUp (mouseAt (display, { 143.0f, 0.0f }, {}, { 286.0f, 143.0f }, 1, true));
    EXPECT_NEAR (plain (proc.azimuthParam), deg (std::atan2 (-0.5 / 143.5 * k, k)), 1e-3);
    for (auto* p : { proc.azimuthParam, proc.elevationParam, proc.distanceParam })
    {
        EXPECT_EQ (host.begins[p->getParameterIndex()], 1);
        EXPECT_EQ (host.ends[p->getParameterIndex()], 1);
        EXPECT_GE (host.changes[p->getParameterIndex()], 2);
    }

    // Rear view: the pointer sets the lateral position and the height, the
    // front-back coordinate stays.
    hostSet (proc.azimuthParam, 0.0f);
    hostSet (proc.elevationParam, 0.0f);
    hostSet (proc.distanceParam, 0.3f);
    ed.rearViewButton.triggerClick();
    settle();
    ASSERT_EQ (display.viewMode, 1);
    const double storedY = display.sourceY;
    EXPECT_NEAR (storedY, 0.3, 1e-6);
    display.mouseDown (mouseAt (display, { 143.0f, 0.0f }));
    display.mouseUp (mouseAt (display, { 143.0f, 0.0f }));
    const double rx = -0.5 / 143.5 * k, rz = k;
    EXPECT_NEAR (plain (proc.elevationParam), deg (std::atan2 (rz, std::hypot (rx, storedY))), 1e-3);
    EXPECT_NEAR (plain (proc.azimuthParam), deg (std::atan2 (rx, storedY)), 1e-3);
    EXPECT_NEAR (plain (proc.distanceParam), std::sqrt (rx * rx + storedY * storedY + rz * rz), 1e-5);
    EXPECT_EQ (display.sourceY, storedY);
}

TEST (MainDisplay, WheelStopsAtThePolesInTopViewAndWrapsInRearView)
{
    PluginProcessor proc;
    PluginEditor ed (proc);
    ed.stopTimer();
    auto& display = *ed.mainDisplay;
    juce::MouseWheelDetails up {}, down {}, none {}, nan {};
    up.deltaY = 0.2f;
    down.deltaY = -0.01f;
    nan.deltaY = std::numeric_limits<float>::quiet_NaN();

    hostSet (proc.elevationParam, 88.0f);
    display.updateMainDisplayFromProcessorParameters();
    const auto centre = mouseAt (display, { 143.0f, 143.0f });
    display.mouseWheelMove (centre, up);
    EXPECT_NEAR (plain (proc.elevationParam), 90.0, 1e-3);
    display.mouseWheelMove (centre, up);
    EXPECT_NEAR (plain (proc.elevationParam), 90.0, 1e-3);
    display.mouseWheelMove (centre, down);
    EXPECT_NEAR (plain (proc.elevationParam), 85.0, 1e-3);
    display.mouseWheelMove (centre, none);
    display.mouseWheelMove (centre, nan);
    EXPECT_NEAR (plain (proc.elevationParam), 85.0, 1e-3);
    EXPECT_NEAR (plain (proc.azimuthParam), 0.0, 1e-3);

    hostSet (proc.viewIdParam, 1);
    hostSet (proc.azimuthParam, 178.0f);
    display.updateMainDisplayFromProcessorParameters();
    display.mouseWheelMove (centre, up);
    EXPECT_NEAR (plain (proc.azimuthParam), -177.0, 1e-3);
    display.mouseWheelMove (centre, down);
    display.mouseWheelMove (centre, down);
    EXPECT_NEAR (plain (proc.azimuthParam), 173.0, 1e-3);
    EXPECT_NEAR (plain (proc.elevationParam), 85.0, 1e-3);
}

TEST (MainDisplay, SourceBelowTheListenerIsDrawnDimmer)
{
    PluginProcessor proc;
    PluginEditor ed (proc);
    ed.stopTimer();
    auto& display = *ed.mainDisplay;

    // Top view, zoom 10, to the right at 0.25 m: D = 0.85 half-widths, the
    // marker centred at x = 1.85 x 143.5, on the middle row.
    auto markerPixel = [&] (float elevation) {
        hostSet (proc.azimuthParam, 90.0f);
        hostSet (proc.elevationParam, elevation);
        hostSet (proc.distanceParam, 0.25f);
        display.updateMainDisplayFromProcessorParameters();
        const auto im = display.createComponentSnapshot (display.getLocalBounds(), true, 1.0f);
        return im.getPixelAt (juce::roundToInt (1.85 * 143.5) - 3, 140);
    };
    const auto above = markerPixel (0.5f), below = markerPixel (-0.5f);
    ASSERT_GT (above.getRed(), 100);
    EXPECT_NEAR ((double) below.getRed() / above.getRed(), 0.8, 0.03);
}

TEST (MainDisplay, ZoomScalesTheCirclesAndTheSourceTogether)
{
    PluginProcessor proc;
    PluginEditor ed (proc);
    ed.stopTimer();
    auto& display = *ed.mainDisplay;
    hostSet (proc.minDistanceParam, 1.0f);
    hostSet (proc.maxDistanceParam, 2.0f);
    hostSet (proc.azimuthParam, 180.0f); // straight behind, below the centre on screen
    hostSet (proc.distanceParam, 1.5f);

    const double c = 143.5, diagonal = std::sqrt (0.5);
    for (const float zoom : { 0.5f, 1.0f })
    {
        SCOPED_TRACE (zoom);
        hostSet (proc.zoomParam, zoom);
        display.updateMainDisplayFromProcessorParameters();
        const auto im = display.createComponentSnapshot (display.getLocalBounds(), true, 1.0f);
        for (const double distance : { 1.0, 2.0 })
        {
            const double r = distance * zoom * 0.34 * c; // pixels
            EXPECT_GT (brightestNear (im, c + r * diagonal, c - r * diagonal), 150) << distance;
            EXPECT_LT (brightestNear (im, c + (r - 6) * diagonal, c - (r - 6) * diagonal), 40) << distance;
        }
        // The sphere's centre, straight below the centre of the view.
        const double markerY = (1.0 + 1.5 * zoom * 0.34) * c;
        EXPECT_GT (brightness (im, juce::roundToInt (c) + 6, juce::roundToInt (markerY)), 60);
    }
}
