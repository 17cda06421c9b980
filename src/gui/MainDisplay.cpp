/*
 * Holds the source position in two forms, Cartesian metres and spherical radians, and moves it
 * between the processor and the screen. A parameter reload fills it from the processor, pointer
 * and wheel input change it and write it back through the editor, and paint draws it. The static
 * geometry functions read no member, so the handlers pass in the view size, zoom and view mode. A
 * press and its release bracket one host gesture on the three position parameters through the
 * editor's counted gestures.
 */
#include "gui/MainDisplay.h"
#include "core/PluginProcessor.h"
#include "gui/Pictures.h"
#include "gui/PluginEditor.h"

#include <cmath>
namespace orbisona
{

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr double degreesPerRadian = 180.0 / pi;

bool isOn (const juce::AudioParameterBool& p)
{
    return static_cast<const juce::AudioProcessorParameter&> (p).getValue() >= 0.5f;
}
} // namespace

MainDisplay::MainDisplay (PluginEditor* owner)
    : topHeadImage (orbisona::pictures::topHead()),
      rearHeadImage (orbisona::pictures::rearHead()),
      sourceImage (orbisona::pictures::sphere()),
      editor (owner)
{
}

MainDisplay::~MainDisplay() = default;

// Every parameter is reached through the owning editor, which must outlive this display.
PluginProcessor& MainDisplay::getProcessor() const { return editor->processor; }

std::pair<double, double> MainDisplay::microOscillationOffsets (PluginProcessor& processor)
{
    // The handler's current offsets (degrees), read on the message thread.
    return { processor.microOscillations.getAzimuthOffset(), processor.microOscillations.getElevationOffset() };
}

//==============================================================================
Point3Spherical<double> MainDisplay::foldOscillatedPosition (double az, double el, double d, double azOffset, double elOffset)
{
    // The same folding the processor applies to the rendered position.
    const auto [foldedAz, foldedEl] = MicroOscillationsHandler::applyOffsets (az, el, azOffset, elOffset);
    return { foldedAz, foldedEl, d };
}

MainDisplay::Placement MainDisplay::placeFromPointer (int px, int py, int w, int h, float zoomFactor, int viewMode,
                                                      double y, double z, double maxDistance)
{
    // The pointer is mapped to [-1, 1] about the centre, and k turns that into metres. Example: w
    // = 287, px = 287 and zoom 10 give nx = 1 and k = 1 / 3.4, so x is about 0.294 m.
    const float nx = 2.0f * ((float) px - (float) w / 2.0f) / (float) w;
    const float ny = 2.0f * ((float) py - (float) h / 2.0f) / (float) h;
    const float k = 1.0f / (zoomFactor * 0.34f);

    Placement p {};
    p.x = (double) (nx * k);
    p.y = y;
    p.z = z;
    // Screen y grows downwards, so it is negated: up on the screen is the front in the top view
    // and up in the rear view.
    if (viewMode == 0)
        p.y = (double) (-ny * k);
    else
        p.z = (double) (-ny * k);

    const double r = std::sqrt (p.x * p.x + p.y * p.y + p.z * p.z);
    p.elevation = r > 0.0 ? std::asin (p.z / r) : 0.0;
    p.azimuth = std::atan2 (p.x, p.y);
    // Only the distance is clamped to [0.1, maxDistance]; x, y and z keep the pointer's point as
    // it is.
    p.distance = juce::jmin (maxDistance, juce::jmax (r, (double) 0.1f));
    return p;
}

double MainDisplay::wheelAngle (double angle, float deltaY, int viewMode)
{
    // A NaN fails both comparisons, so zero and NaN alike leave the angle untouched.
    if (! (deltaY > 0.0f || deltaY < 0.0f)) // zero or not a number
        return angle;
    angle += deltaY > 0.0f ? (double) wheelStepRadians : -(double) wheelStepRadians;
    // The rear view wraps only once, which is enough for one 5 degree step from an angle in [-pi,
    // pi]: pi - 0.01 plus a step gives about -pi + 0.077.
    if (viewMode == 0)
        return juce::jlimit (-pi / 2.0, pi / 2.0, angle);
    if (angle > pi)
        angle -= 2.0 * pi;
    else if (angle < -pi)
        angle += 2.0 * pi;
    return angle;
}

//==============================================================================
void MainDisplay::updateMainDisplayFromProcessorParameters()
{
    auto& proc = getProcessor();
    double az = proc.azimuthParam->plainValue();
    double el = proc.elevationParam->plainValue();
    const double d = proc.distanceParam->plainValue();

    // While micro oscillations are on, the shown angles include the handler's current offsets,
    // folded the way the processor folds them; the distance is never offset.
    if (isOn (*proc.microOscillationsParam))
    {
        const auto [azOffset, elOffset] = microOscillationOffsets (proc);
        const auto folded = foldOscillatedPosition (az, el, d, azOffset, elOffset);
        az = folded.azimuth;
        el = folded.elevation;
    }

    sourceAzimuth = az * pi / 180.0;
    sourceElevation = el * pi / 180.0;
    sourceDistance = d;
    sourceX = sourceDistance * std::cos (sourceElevation) * std::sin (sourceAzimuth);
    sourceY = sourceDistance * std::cos (sourceElevation) * std::cos (sourceAzimuth);
    sourceZ = sourceDistance * std::sin (sourceElevation);

    // Zoom, attenuation circles and view mode are read only here, so any change to those
    // parameters needs this call before the display shows it.
    zoomFactor = proc.zoomParam->plainValue();
    minAttenuationDistance = proc.minDistanceParam->plainValue();
    maxAttenuationDistance = proc.maxDistanceParam->plainValue();
    viewMode = proc.viewIdParam->intValue();
    repaint();
}

void MainDisplay::updateAudioParameters()
{
    auto& proc = getProcessor();
    // The sliders get the same values without a change message, so sliderValueChanged does not
    // write the parameters a second time.
    const double az = sourceAzimuth * degreesPerRadian;
    const double el = sourceElevation * degreesPerRadian;
    editor->writeParameter (*proc.azimuthParam, az);
    editor->writeParameter (*proc.elevationParam, el);
    editor->writeParameter (*proc.distanceParam, sourceDistance);
    editor->azimuthSlider.setValue (az, juce::dontSendNotification);
    editor->elevationSlider.setValue (el, juce::dontSendNotification);
    editor->distanceSlider.setValue (sourceDistance, juce::dontSendNotification);
}

void MainDisplay::mouseUpdate (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();
    // The coordinate the view cannot set comes from the current source, so a click or drag moves
    // the source only in the plane of the view.
    const auto p = placeFromPointer (pos.x, pos.y, getWidth(), getHeight(), zoomFactor, viewMode, sourceY, sourceZ,
                                     getProcessor().distanceParam->maximum);
    sourceX = p.x;
    sourceY = p.y;
    sourceZ = p.z;
    sourceAzimuth = p.azimuth;
    sourceElevation = p.elevation;
    sourceDistance = p.distance;
    updateAudioParameters();
    repaint();
}

void MainDisplay::mouseDown (const juce::MouseEvent& e)
{
    // One host gesture on the three position parameters from press to release.
    if (! gestureOpen)
    {
        auto& proc = getProcessor();
        // The flag keeps a repeated press from opening the gestures twice and lets mouseUp end
        // only what was begun here.
        gestureOpen = true;
        editor->beginGesture (*proc.azimuthParam);
        editor->beginGesture (*proc.elevationParam);
        editor->beginGesture (*proc.distanceParam);
    }
    mouseUpdate (e);
}

void MainDisplay::mouseDrag (const juce::MouseEvent& e)
{
    mouseUpdate (e);
}

void MainDisplay::mouseUp (const juce::MouseEvent&)
{
    if (! gestureOpen)
        return;
    auto& proc = getProcessor();
    gestureOpen = false;
    editor->endGesture (*proc.azimuthParam);
    editor->endGesture (*proc.elevationParam);
    editor->endGesture (*proc.distanceParam);
}

void MainDisplay::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Only the spherical fields change here; paint reads only those.
    if (viewMode == 0)
        sourceElevation = wheelAngle (sourceElevation, wheel.deltaY, 0);
    else
        sourceAzimuth = wheelAngle (sourceAzimuth, wheel.deltaY, 1);
    updateAudioParameters();
    repaint();
}

//==============================================================================
void MainDisplay::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const float fw = (float) w, fh = (float) h;

    // Black ground.
    g.setOpacity (1.0f);
    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (0.0f, 0.0f, fw, fh, 10.0f);

    // The head, at the scale of the zoom (both pictures to the top view's size).
    const float s = zoomFactor * 0.0829f;
    const int headSize = (int) (s * 181.0f);
    const auto placement = juce::RectanglePlacement::centred | juce::RectanglePlacement::doNotResize;
    if (headSize > 0)
    {
        if (viewMode == 0)
        {
            if (topHeadImage.isValid())
                g.drawImageWithin (topHeadImage.rescaled (headSize, headSize), 0, 0, w, h, placement);
        }
        else if (rearHeadImage.isValid())
        {
            g.drawImageWithin (rearHeadImage.rescaled (headSize, headSize), 0, (int) (zoomFactor * 20.0f * 0.1f), w, h, placement);
        }
    }

    // Dashed centre axes.
    g.setColour (juce::Colours::white);
    g.setOpacity (0.4f);
    const float dashes[] = { 3.0f, 2.0f };
    g.drawDashedLine (juce::Line<float> (0.0f, fh / 2.0f, fw, fh / 2.0f), dashes, 2, 1.0f);
    g.drawDashedLine (juce::Line<float> (fw / 2.0f, 0.0f, fw / 2.0f, fh), dashes, 2, 1.0f);

    // Attenuation distance circles.
    g.setColour (juce::Colours::whitesmoke);
    for (const float distance : { minAttenuationDistance, maxAttenuationDistance })
    {
        // Radius in pixels is metres x zoom x pixelScale x half the width: 0.1 m at zoom 10 in a
        // 287 pixel view gives about 48.8 pixels.
        const float r = distance * zoomFactor * pixelScale * (fw / 2.0f);
        g.drawEllipse (fw / 2.0f - r, fh / 2.0f - r, 2.0f * r, 2.0f * r, 1.0f);
    }

    // The source: larger when nearer to the viewer, dimmed behind the head.
    g.setOpacity (1.0f);
    const double az = sourceAzimuth, el = sourceElevation;
    const double D = sourceDistance * (double) zoomFactor * (double) pixelScale;
    const double x = (1.0 + D * std::cos (el) * std::sin (az)) * w / 2.0;
    double y, f;
    // f scales the sphere, and the opacity marks depth. In the top view the sphere is larger when
    // higher and dimmed below the horizontal plane. In the rear view it is larger towards the
    // back, where the viewer is, and dimmed in front of the head.
    if (viewMode == 0)
    {
        y = (1.0 - D * std::cos (el) * std::cos (az)) * h / 2.0;
        f = (0.7 + 0.25 * std::sin (el)) * 0.6 * zoomFactor * 0.1 + 0.3;
        if (el < 0.0)
            g.setOpacity (0.8f);
    }
    else
    {
        y = (1.0 - D * std::sin (el)) * h / 2.0;
        f = (0.7 - 0.25 * std::cos (az)) * 0.6 * zoomFactor * 0.1 + 0.3;
        if (std::abs (az) < pi / 2.0)
            g.setOpacity (0.8f);
    }
    // Level at zoom 10 in the top view, f is 0.72, so the 189 pixel wide sphere is drawn about 40
    // pixels wide, centred on the source.
    const double iw = sourceImage.isValid() ? 0.3 * sourceImage.getWidth() : 0.0;
    const double ih = sourceImage.isValid() ? 0.3 * sourceImage.getHeight() : 0.0;
    if (sourceImage.isValid())
        g.drawImageWithin (sourceImage, (int) (x - 0.5 * iw * f), (int) (y - 0.5 * ih * f), (int) (iw * f), (int) (ih * f),
                           juce::RectanglePlacement::centred);
}
} // namespace orbisona
