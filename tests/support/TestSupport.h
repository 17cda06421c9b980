#pragma once

#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>

#include "support/MessagePump.h"

namespace testsupport
{
/** Counts heap operations made by the current thread while alive: malloc,
    calloc, realloc, the aligned allocators, free, and operator new/delete
    (the C functions are interposed in the test binary, except under a
    sanitizer, where operator new alone is counted). */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    long count() const noexcept;

private:
    long start;
};

/** Allocations made so far by the current thread (all scopes). */
long threadAllocationCount() noexcept;

/** Folder of the generated SOFA data (the build's data folder). */
juce::File dataDir();

/** The measured KEMAR set shipped with libmysofa. */
juce::File measuredKemar();
} // namespace testsupport
