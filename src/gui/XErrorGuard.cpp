#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/XErrorGuard.h"

namespace
{
// Message thread only (the handler itself runs on the thread that reads the
// connection, which for this module's connection is the message thread).
int guards = 0;
int ignoredErrors = 0;
XErrorHandler previousHandler = nullptr;

::Display* moduleDisplay()
{
    // Connects on first use, as the first window would.
    return juce::XWindowSystem::getInstance()->getDisplay();
}

int handleError (::Display* display, XErrorEvent* event)
{
    if (display != nullptr && display == moduleDisplay())
    {
        ++ignoredErrors;
        return 0;
    }
    return previousHandler != nullptr ? previousHandler (display, event) : 0;
}
} // namespace

XErrorGuard::XErrorGuard()
{
    if (moduleDisplay() == nullptr)
        return;
    active = true;
    if (guards++ == 0)
        previousHandler = juce::X11Symbols::getInstance()->xSetErrorHandler (handleError);
}

XErrorGuard::~XErrorGuard()
{
    if (! active)
        return;
    if (--guards > 0)
        return;
    auto* display = moduleDisplay();

    // Errors of requests already sent arrive with their replies: let them
    // reach this handler before it goes.
    auto* x = juce::X11Symbols::getInstance();
    x->xSync (display, False);
    const auto current = x->xSetErrorHandler (previousHandler);
    if (current != handleError)
        x->xSetErrorHandler (current); // replaced by someone else since: keep theirs
    previousHandler = nullptr;
}

int XErrorGuard::ignoredErrorCount() { return ignoredErrors; }
