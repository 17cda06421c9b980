/*
 * Draws each picture once into a transparent ARGB image of its size and keeps it in JUCE's image
 * cache under a fixed key, so later calls get the cached image without drawing again. Each draw
 * function places its shapes as fractions of the size it is given.
 */
#include "gui/Pictures.h"

namespace orbisona::pictures
{
namespace
{
// Keys of the pictures in juce::ImageCache.
constexpr juce::int64 logoKey = 0x4f52424900000001;
constexpr juce::int64 topHeadKey = 0x4f52424900000002;
constexpr juce::int64 rearHeadKey = 0x4f52424900000003;
constexpr juce::int64 sphereKey = 0x4f52424900000004;

const juce::Colour skin { 0xffc9a48a };
const juce::Colour skinShade { 0xff9c7a63 };
const juce::Colour hair { 0xff4a3b30 };

// The draw step runs only on a cache miss, and the Graphics is scoped so that drawing is finished
// before the image goes into the cache. An image the cache has released is simply drawn again
// under the same key.
template <typename Draw>
juce::Image cached (juce::int64 key, int w, int h, Draw&& draw)
{
    auto image = juce::ImageCache::getFromHashCode (key);
    if (image.isValid())
        return image;
    // The last argument clears the image, so every pixel the drawing leaves out stays transparent.
    image = juce::Image (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (image);
        draw (g, (float) w, (float) h);
    }
    juce::ImageCache::addImageToCache (image, key);
    return image;
}

// The head occupies the middle of the picture: about 0.18 m wide when the
// picture is drawn at the main display's default zoom.
void drawTopHead (juce::Graphics& g, float w, float h)
{
    const float cx = w * 0.5f, cy = h * 0.5f;
    const float rx = w * 0.27f, ry = h * 0.32f;

    // Ears at both sides, a little behind the middle.
    g.setColour (skinShade);
    g.fillEllipse (cx - rx - w * 0.045f, cy - h * 0.06f, w * 0.08f, h * 0.14f);
    g.fillEllipse (cx + rx - w * 0.035f, cy - h * 0.06f, w * 0.08f, h * 0.14f);

    // Nose at the front (top of the picture).
    juce::Path nose;
    // The nose is filled before the face, so the face oval covers its base and only its tip shows.
    nose.addTriangle (cx - w * 0.05f, cy - ry + h * 0.03f, cx + w * 0.05f, cy - ry + h * 0.03f, cx, cy - ry - h * 0.07f);
    g.setColour (skin);
    g.fillPath (nose);

    g.setColour (skin);
    g.fillEllipse (cx - rx, cy - ry, 2.0f * rx, 2.0f * ry);

    // Hair over the back of the head.
    juce::Path back;
    // The pie segment from a quarter turn to three quarters covers the lower half of the oval,
    // which is the back of the head in this top view.
    back.addPieSegment (cx - rx, cy - ry, 2.0f * rx, 2.0f * ry, juce::MathConstants<float>::halfPi,
                        juce::MathConstants<float>::halfPi * 3.0f, 0.0f);
    g.setColour (hair);
    g.fillPath (back);
    g.setColour (skinShade);
    g.drawEllipse (cx - rx, cy - ry, 2.0f * rx, 2.0f * ry, 1.5f);
}

void drawRearHead (juce::Graphics& g, float w, float h)
{
    const float cx = w * 0.5f, cy = h * 0.45f;
    const float rx = w * 0.25f, ry = h * 0.3f;

    // Neck and shoulders.
    juce::Path body;
    // The body is drawn first, so the ears and head cover its top.
    body.startNewSubPath (cx - w * 0.1f, cy + ry * 0.7f);
    body.lineTo (cx - w * 0.1f, h * 0.86f);
    body.quadraticTo (cx - w * 0.42f, h * 0.88f, cx - w * 0.46f, h);
    body.lineTo (cx + w * 0.46f, h);
    body.quadraticTo (cx + w * 0.42f, h * 0.88f, cx + w * 0.1f, h * 0.86f);
    body.lineTo (cx + w * 0.1f, cy + ry * 0.7f);
    body.closeSubPath();
    g.setColour (skinShade);
    g.fillPath (body);

    // Ears.
    g.fillEllipse (cx - rx - w * 0.05f, cy - h * 0.06f, w * 0.08f, h * 0.15f);
    g.fillEllipse (cx + rx - w * 0.03f, cy - h * 0.06f, w * 0.08f, h * 0.15f);

    // Head, covered with hair from behind.
    g.setColour (hair);
    g.fillEllipse (cx - rx, cy - ry, 2.0f * rx, 2.0f * ry);
    g.setColour (hair.brighter (0.3f));
    g.drawEllipse (cx - rx, cy - ry, 2.0f * rx, 2.0f * ry, 1.5f);
}

void drawSphere (juce::Graphics& g, float w, float h)
{
    // A one pixel margin keeps the ball's edge inside the picture. The radial gradient starts a
    // little up and left of the centre and reaches the lower right corner, which gives the ball
    // its highlight.
    const juce::Rectangle<float> ball (1.0f, 1.0f, w - 2.0f, h - 2.0f);
    juce::ColourGradient shade (juce::Colour (0xfff0f0f0), ball.getX() + ball.getWidth() * 0.35f,
                                ball.getY() + ball.getHeight() * 0.3f, juce::Colour (0xff3c3c3c),
                                ball.getRight(), ball.getBottom(), true);
    shade.addColour (0.5, juce::Colour (0xff9a9a9a));
    g.setGradientFill (shade);
    g.fillEllipse (ball);
}

void drawLogo (juce::Graphics& g, float w, float h)
{
    const juce::Colour light (0xfff5f5f5), blue (0xff2b5db5);
    // Both centre coordinates derive from the width, which leaves the extra height below free for
    // the name.
    const float cx = w * 0.5f, cy = w * 0.5f + 6.0f;

    // The orbit, tilted, around a head seen from above.
    juce::Path orbit;
    orbit.addEllipse (-w * 0.46f, -w * 0.2f, w * 0.92f, w * 0.4f);
    // The orbit and its source share one transform, a rotation by -0.35 radians followed by a move
    // to the centre. This keeps the source, taken at the orbit's right end, on the ring.
    orbit.applyTransform (juce::AffineTransform::rotation (-0.35f).translated (cx, cy));
    g.setColour (light);
    g.strokePath (orbit, juce::PathStrokeType (3.0f));

    g.setColour (light);
    g.fillEllipse (cx - w * 0.17f, cy - w * 0.21f, w * 0.34f, w * 0.42f);
    juce::Path nose;
    nose.addTriangle (cx - 7.0f, cy - w * 0.19f, cx + 7.0f, cy - w * 0.19f, cx, cy - w * 0.28f);
    g.fillPath (nose);

    // The source on its orbit.
    const auto p = juce::Point<float> (w * 0.46f, 0.0f).transformedBy (juce::AffineTransform::rotation (-0.35f).translated (cx, cy));
    g.setColour (blue);
    g.fillEllipse (p.x - 11.0f, p.y - 11.0f, 22.0f, 22.0f);

    // The name under the picture.
    g.setColour (light);
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    // The name may be squeezed to half its width to fit on one line near the bottom.
    g.drawFittedText ("ORBISONA", juce::Rectangle<int> (0, (int) (h - 40.0f), (int) w, 30), juce::Justification::centred, 1, 0.5f);
}
} // namespace

juce::Image logo() { return cached (logoKey, 135, 168, drawLogo); }
juce::Image topHead() { return cached (topHeadKey, 181, 181, drawTopHead); }
juce::Image rearHead() { return cached (rearHeadKey, 194, 194, drawRearHead); }
juce::Image sphere() { return cached (sphereKey, 189, 185, drawSphere); }
} // namespace orbisona::pictures
