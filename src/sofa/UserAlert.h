#pragma once

#include <juce_core/juce_core.h>
#include <functional>

/** Asynchronous warning boxes for the user (one "OK" button, warning icon,
    no owner component, no callback).

    May be called from any thread: the box is queued with
    juce::AlertWindow::showMessageBoxAsync and built later on the message thread.
    Where no window can be shown (no X display, e.g. a headless render or CI, or
    no JUCE message loop) the title and message go to standard error instead, so
    a host without a display never crashes on a warning.

    Tests observe every alert through setAlertObserver; the observer is called
    synchronously on the calling thread before the box is queued. */
namespace orbisona
{
void showWarningAsync (const juce::String& title, const juce::String& message);

using AlertObserver = std::function<void (const juce::String& title, const juce::String& message)>;

/** Installs (or, with an empty function, removes) the observer. Thread-safe. */
void setAlertObserver (AlertObserver observer);

/** True when a window can be shown: windows are enabled, an X display is named
    and a JUCE message manager exists. */
bool canShowWindows();

/** Turns the boxes off (they then go to standard error), e.g. for a test
    process that runs under a virtual display without a window manager.
    Any thread; enabled by default. */
void setAlertWindowsEnabled (bool enabled);
} // namespace orbisona
