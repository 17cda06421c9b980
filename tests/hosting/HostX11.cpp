// Reads the screen and drives the mouse through the X server for the hosting tests. An error
// handler installed on the host's connection counts only the errors raised on other connections
// and keeps the last one's text; tests reset the count, act, then read it. grabScreen and
// sendMouse each open and close their own connection. grabScreen copies root-window pixels into an
// RGB image, and sendMouse synthesises a button press, held-button motions and a release.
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

// Replaces Xlib's default handler, which exits the process; this one returns and lets the program
// go on. Errors on the host's own display pass uncounted.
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
    // With no host display there is no X connection, so Xlib's default handler stays in place.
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
    // The image starts cleared, so if XGetImage fails the caller gets a black image of the
    // requested size.
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    auto* x = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(), (unsigned) area.getWidth(),
                         (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    if (x != nullptr)
    {
        for (int yy = 0; yy < area.getHeight(); ++yy)
            for (int xx = 0; xx < area.getWidth(); ++xx)
            {
                const auto p = XGetPixel (x, xx, yy);
                // Red, green and blue come from bits 16–23, 8–15 and 0–7 of the pixel value, so
                // 0x336699 gives (0x33, 0x66, 0x99); this relies on a 24-bit TrueColor layout.
                image.setPixelAt (xx, yy, juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff),
                                                        (juce::uint8) (p & 0xff)));
            }
        XDestroyImage (x);
    }
    XCloseDisplay (display);
    return image;
}
bool sendMouse (juce::Point<int> from, const juce::Array<juce::Point<int>>& via)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    const auto root = DefaultRootWindow (display);

    // The deepest window that contains the first point.
    ::Window target = root, child = 0;
    int wx = 0, wy = 0;
    // Each call names the child of `target` holding the point, one level deeper, until no child
    // does.
    while (XTranslateCoordinates (display, root, target, from.x, from.y, &wx, &wy, &child) && child != 0)
        target = child;

    auto send = [&] (int type, juce::Point<int> p, unsigned int state) {
        XEvent ev {};
        int x = 0, y = 0;
        ::Window ignored = 0;
        // The point is converted into the target's own coordinates, while x_root and y_root keep
        // the screen ones.
        XTranslateCoordinates (display, root, target, p.x, p.y, &x, &y, &ignored);
        if (type == MotionNotify)
        {
            ev.xmotion.type = MotionNotify;
            ev.xmotion.display = display;
            ev.xmotion.window = target;
            ev.xmotion.root = root;
            ev.xmotion.time = CurrentTime;
            ev.xmotion.x = x;
            ev.xmotion.y = y;
            ev.xmotion.x_root = p.x;
            ev.xmotion.y_root = p.y;
            ev.xmotion.state = state;
            ev.xmotion.is_hint = NotifyNormal;
            ev.xmotion.same_screen = True;
            // Propagation set to True lets an ancestor that selects the mask receive the event
            // when the target does not.
            XSendEvent (display, target, True, PointerMotionMask | ButtonMotionMask, &ev);
        }
        else
        {
            ev.xbutton.type = type;
            ev.xbutton.display = display;
            ev.xbutton.window = target;
            ev.xbutton.root = root;
            ev.xbutton.time = CurrentTime;
            ev.xbutton.x = x;
            ev.xbutton.y = y;
            ev.xbutton.x_root = p.x;
            ev.xbutton.y_root = p.y;
            ev.xbutton.state = state;
            ev.xbutton.button = Button1;
            ev.xbutton.same_screen = True;
            XSendEvent (display, target, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
        }
        XFlush (display);
    };

    send (ButtonPress, from, 0);
    auto last = from;
    for (const auto& p : via)
    {
        send (MotionNotify, p, Button1Mask);
        last = p;
    }
    // The state still carries Button1Mask because X reports the state from before the release.
    send (ButtonRelease, last, Button1Mask);
    // Waits until the server has handled every sent event before the connection closes.
    XSync (display, False);
    XCloseDisplay (display);
    return true;
}
} // namespace hostx11
