#pragma once

#include <juce_graphics/juce_graphics.h>

/** What the hosting tests read from the X server, kept apart from the tests
    (X's macros clash with other headers). Host's message thread only. */
namespace hostx11
{
/** Installs the host's X error handler (as GTK and Qt hosts do). Errors that
    reach it from any connection but the host's own are counted. */
void installHostErrorHandler();

/** Errors counted since the last reset, and the text of the last one. */
int foreignErrorCount();
juce::String lastForeignError();
void resetForeignErrors();

/** The screen pixels of `area`, read back from the X server (invalid image
    when there is no display). */
juce::Image grabScreen (juce::Rectangle<int> area);

/** Mouse input as the X server delivers it: button 1 pressed at `from`, moved
    through `via` (button held) and released at the last point, in screen
    coordinates. Sent to the deepest window under `from`, the way a pointer
    there would produce it (no window manager needed). False without a display. */
bool sendMouse (juce::Point<int> from, const juce::Array<juce::Point<int>>& via = {});
} // namespace hostx11
