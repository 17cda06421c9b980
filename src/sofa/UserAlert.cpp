#include "sofa/UserAlert.h"
#include "shared/XErrorGuard.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace orbisona
{
namespace
{
std::mutex& observerMutex()
{
    static std::mutex m;
    return m;
}

AlertObserver& observerSlot()
{
    static AlertObserver observer;
    return observer;
}
} // namespace

void setAlertObserver (AlertObserver observer)
{
    const std::lock_guard<std::mutex> lock (observerMutex());
    observerSlot() = std::move (observer);
}

namespace
{
std::atomic<bool> windowsEnabled { true };
}

void setAlertWindowsEnabled (bool enabled)
{
    windowsEnabled.store (enabled);
}

bool canShowWindows()
{
    if (! windowsEnabled.load())
        return false;
   #if JUCE_LINUX || JUCE_BSD
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        return false;
   #endif
    return juce::MessageManager::getInstanceWithoutCreating() != nullptr;
}

void showWarningAsync (const juce::String& title, const juce::String& message)
{
    {
        const std::lock_guard<std::mutex> lock (observerMutex());
        if (observerSlot())
            observerSlot() (title, message);
    }

    if (! canShowWindows())
    {
        std::fprintf (stderr, "Orbisona: %s%s%s\n", title.toRawUTF8(),
                      message.isEmpty() ? "" : ": ", message.toRawUTF8());
        std::fflush (stderr);
        return;
    }

    auto show = [title, message]
    {
        // The box is a window: on an X server without a window manager its
        // hints raise X errors that would otherwise end the host.
        const XErrorGuard xErrorsAreHarmless;
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, "OK", nullptr, nullptr);
    };

    // showMessageBoxAsync hands the box to the message thread and waits there
    // until it is built: from another thread (a SOFA loader) post it instead,
    // so the caller never waits on the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        show();
    else
        juce::MessageManager::callAsync (std::move (show));
}
} // namespace orbisona
