#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "HostX11.h"

#include <atomic>

namespace hostx11
{
namespace
{
std::atomic<int> foreignErrors { 0 };
juce::String lastError;

::Display* hostDisplay() { return juce::XWindowSystem::getInstance()->getDisplay(); }

int hostErrorHandler (::Display* display, XErrorEvent* event)
{
    if (display != hostDisplay())
    {
        ++foreignErrors;
        char text[128] = {};
        XGetErrorText (display, event->error_code, text, sizeof (text));
        lastError = juce::String (text) + " (request " + juce::String ((int) event->request_code) + ")";
    }
    return 0;
}
} // namespace

void installHostErrorHandler()
{
    if (hostDisplay() != nullptr)
        XSetErrorHandler (hostErrorHandler);
}

int foreignErrorCount() { return foreignErrors; }
juce::String lastForeignError() { return lastError; }
void resetForeignErrors() { foreignErrors = 0; lastError = {}; }

juce::Image grabScreen (juce::Rectangle<int> area)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    auto* x = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(), (unsigned) area.getWidth(),
                         (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    if (x != nullptr)
    {
        for (int yy = 0; yy < area.getHeight(); ++yy)
            for (int xx = 0; xx < area.getWidth(); ++xx)
            {
                const auto p = XGetPixel (x, xx, yy);
                image.setPixelAt (xx, yy, juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff),
                                                        (juce::uint8) (p & 0xff)));
            }
        XDestroyImage (x);
    }
    XCloseDisplay (display);
    return image;
}
} // namespace hostx11
