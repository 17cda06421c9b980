#pragma once

#include <functional>

namespace testsupport
{
/** Runs the JUCE message loop on the calling (message) thread for `ms`
    milliseconds, or until `done` returns true. */
void pumpMessages (int ms, const std::function<bool()>& done = {});
} // namespace testsupport
