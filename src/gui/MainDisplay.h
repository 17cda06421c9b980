#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/Point3Spherical.h"

namespace orbisona
{
class PluginEditor;
class PluginProcessor;

/** The source position view of the editor: the listener's head seen from above
    (top view) or from behind (rear view), dashed centre axes, the circles of
    the minimum and maximum attenuation distances, and a sphere at the source
    position whose size and opacity hint at the third dimension. A click or a
    drag places the source in the plane of the view; the wheel turns the angle
    that the view cannot show.

    Coordinates: x metres to the listener's right, y metres to the front,
    z metres up; azimuth radians from the front towards the right, elevation
    radians up. The view's half-width spans 1 / (zoomFactor x pixelScale) metres.

    Message thread only. */
class MainDisplay : public juce::Component
{
public:
    explicit MainDisplay (PluginEditor* owner);
    ~MainDisplay() override;

    /** Reloads position, zoom, attenuation distances and view from the
        parameters (with the current micro-oscillation offsets while those are
        on) and repaints. */
    void updateMainDisplayFromProcessorParameters();

    /** Writes the spherical position to "Azimuth", "Elevation" and "Distance"
        and mirrors it into the editor's three position sliders. */
    void updateAudioParameters();

    /** Places the source at the pointer of `e` (component coordinates). */
    void mouseUpdate (const juce::MouseEvent& e);

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

    //==============================================================================
    // The geometry, as pure functions.

    /** An oscillated position in degrees folded back into range: an elevation
        pushed over a pole is mirrored over it with the azimuth turned by 180
        degrees, then the azimuth is wrapped into [-180, 180]. */
    static Point3Spherical<double> foldOscillatedPosition (double azimuthDegrees, double elevationDegrees, double distance,
                                                           double azimuthOffsetDegrees, double elevationOffsetDegrees);

    struct Placement
    {
        double x, y, z;                        // metres
        double azimuth, elevation, distance;   // radians, radians, metres
    };

    /** Where a pointer at (px, py) in a w x h view puts the source. The top view
        (viewMode 0) sets x and y and keeps `z`; the rear view (1) sets x and z
        and keeps `y`. The distance is never below 0.1 m nor above `maxDistance`. */
    static Placement placeFromPointer (int px, int py, int w, int h, float zoomFactor, int viewMode,
                                       double y, double z, double maxDistance);

    /** One wheel step (5 degrees, in radians). */
    static constexpr float wheelStepRadians = 0.08726646f;

    /** The angle after one wheel move with vertical delta `deltaY`: the
        elevation in the top view (clamped to the poles), the azimuth in the rear
        view (wrapped past +-pi). */
    static double wheelAngle (double angle, float deltaY, int viewMode);

    //==============================================================================
    float zoomFactor = 10.0f;
    float pixelScale = 0.34f;
    juce::Image topHeadImage;
    juce::Image rearHeadImage;
    juce::Image sourceImage;
    int viewMode = 0;
    float minAttenuationDistance = 0.1f;
    float maxAttenuationDistance = 10.0f;
    double sourceX = 0.0;
    double sourceY = -10.0;
    double sourceZ = 0.0;
    double sourceAzimuth = 0.0;
    double sourceElevation = 0.0;
    double sourceDistance = 10.0;
    PluginEditor* editor;

private:
    PluginProcessor& getProcessor() const;

    /** The current micro-oscillation offsets, degrees (azimuth, elevation). */
    static std::pair<double, double> microOscillationOffsets (PluginProcessor& processor);

    bool gestureOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainDisplay)
};
} // namespace orbisona
