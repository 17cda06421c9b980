#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/XErrorGuard.h"

#include <atomic>
#include <dlfcn.h>
namespace orbisona
{

namespace
{
using SetErrorHandler = XErrorHandler (*) (XErrorHandler);

std::atomic<int> ignoredErrors { 0 };
std::atomic<::Display*> moduleConnection { nullptr }; // this module's display connection, once known

int handleError (::Display* display, XErrorEvent* event);

/** The installed handler and how to take it out again. Lives as long as the
    module; its destructor runs when the module is unloaded. */
struct Installation
{
    ~Installation()
    {
        if (setHandler == nullptr)
            return;
        const auto current = setHandler (previous);
        if (current != handleError)
            setHandler (current); // replaced by someone else since: keep theirs
        if (libX11 != nullptr)
            dlclose (libX11);
    }

    void install (SetErrorHandler set)
    {
        if (setHandler != nullptr || set == nullptr)
            return;
        // Keeps libX11 mapped until the handler is taken out again.
        libX11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
        setHandler = set;
        previous = set (handleError);
    }

    SetErrorHandler setHandler = nullptr;
    XErrorHandler previous = nullptr;
    void* libX11 = nullptr;
};

Installation installation;

int handleError (::Display* display, XErrorEvent* event)
{
    if (display != nullptr && display == moduleConnection.load())
    {
        ++ignoredErrors;
        return 0;
    }
    return installation.previous != nullptr ? installation.previous (display, event) : 0;
}
} // namespace

XErrorGuard::XErrorGuard()
{
    // Connects on first use, as the first window would.
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;
    moduleConnection = display;
    installation.install (juce::X11Symbols::getInstance()->xSetErrorHandler);
}

XErrorGuard::~XErrorGuard() = default;

int XErrorGuard::ignoredErrorCount() { return ignoredErrors; }
} // namespace orbisona
