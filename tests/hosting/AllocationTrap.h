#pragma once

#include <string>

/** Counts every heap allocation a thread makes while the trap is armed, in
    this process and in every module it loads: malloc, calloc, realloc,
    aligned allocations and all forms of operator new are replaced in the host
    executable, and a loaded plug-in shares the process's allocator, so its
    calls land here too. Not available under AddressSanitizer, which owns the
    allocator itself. */
namespace allocationtrap
{
/** False when the allocator could not be replaced (sanitizer builds). */
bool available() noexcept;

/** Starts counting on the calling thread. */
void arm() noexcept;

/** Stops counting on the calling thread and returns the allocations counted
    since `arm` (frees are not counted). */
long disarm() noexcept;

/** The call stack of the first allocation counted on this thread since the
    last `arm` that caught one, as text (empty when none was caught). For
    failure messages; call it with the trap disarmed. */
std::string firstAllocationStack();
} // namespace allocationtrap
