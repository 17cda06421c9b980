/*
 * Replaces the process's C allocation functions and every form of operator new and delete with
 * versions that forward to glibc's own `__libc_*` entry points. Each allocating form first calls
 * `note`, which counts the allocation on the calling thread while that thread is armed. The first
 * counted allocation also records a backtrace, which `firstAllocationStack` later turns into text.
 * All state is `thread_local`, so arming one thread never counts another's allocations. Under
 * AddressSanitizer the replacements are compiled out and `available` reports false.
 */
#include "AllocationTrap.h"

#include <execinfo.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
 // With the replacements compiled out, `arm` and `disarm` still work, but nothing ever calls
 // `note`, so `disarm` returns 0.
 #define ORBISONA_ALLOCATION_TRAP 0
#else
 #define ORBISONA_ALLOCATION_TRAP 1
#endif

namespace
{
// Thread-local state of the executable: static TLS, reading it never allocates.
thread_local bool armed = false;
// If `backtrace` allocates, that call re-enters `note`; this flag makes `note` ignore it, so the
// trap neither counts its own work nor recurses.
thread_local bool inside = false;   // the trap's own work (backtrace)
thread_local long counted = 0;
// Deeper stacks are cut to their innermost 48 frames.
thread_local void* stack[48];
thread_local int stackDepth = 0;

void note() noexcept
{
    if (! armed || inside)
        return;
    // Post-increment: only the step from 0 to 1 captures a stack, so the stored stack belongs to
    // the first allocation since `arm`.
    if (counted++ == 0)
    {
        inside = true;
        stackDepth = backtrace (stack, 48);
        inside = false;
    }
}
} // namespace

namespace allocationtrap
{
bool available() noexcept { return ORBISONA_ALLOCATION_TRAP != 0; }

void arm() noexcept
{
    // `stackDepth` is not cleared here, so an arm that catches nothing leaves the previous stack
    // in place.
    counted = 0;
    armed = true;
}

long disarm() noexcept
{
    armed = false;
    return counted;
}

std::string firstAllocationStack()
{
    std::string text;
    // Gives an empty string when no allocation has ever been caught on this thread.
    if (stackDepth <= 0)
        return text;
    // `backtrace_symbols` allocates one block itself, which is why callers must disarm first; if
    // it returns null, each frame prints as "?".
    char** symbols = backtrace_symbols (stack, stackDepth);
    for (int i = 0; i < stackDepth; ++i)
        (text += symbols != nullptr ? symbols[i] : "?") += '\n';
    std::free (symbols);
    return text;
}
} // namespace allocationtrap

#if ORBISONA_ALLOCATION_TRAP
// glibc's own allocator entry points, which the replacements forward to.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* __libc_memalign (std::size_t, std::size_t);
extern "C" void __libc_free (void*);

extern "C"
{
void* malloc (std::size_t size)
{
    note();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    note();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    note();
    return __libc_realloc (p, size);
}

void* reallocarray (void* p, std::size_t count, std::size_t size)
{
    note();
    // Rejects products that would wrap: on 64 bits, size 16 and count 2^61 multiply to 2^65, which
    // wraps to 0.
    if (size != 0 && count > (std::size_t) -1 / size)
        return nullptr;
    return __libc_realloc (p, count * size);
}

// Frees are forwarded without counting.
void free (void* p) { __libc_free (p); }

void* memalign (std::size_t alignment, std::size_t size)
{
    note();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    note();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    note();
    // The alignment must be a power of two and a multiple of the pointer size: on 64 bits, 16
    // passes, 12 fails the power test, and 4 fails the multiple test; `*result` is left untouched
    // on failure.
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *result = p;
    return 0;
}
}

namespace
{
// A zero size becomes 1, so `new` still returns a distinct non-null block; failure throws instead
// of returning null.
void* newBlock (std::size_t size)
{
    note();
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* newAlignedBlock (std::size_t size, std::align_val_t alignment)
{
    note();
    if (void* p = __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return newBlock (size); }
void* operator new[] (std::size_t size) { return newBlock (size); }
// The nothrow forms count the same way but return null on failure.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& t) noexcept { return operator new (size, t); }
void* operator new (std::size_t size, std::align_val_t a) { return newAlignedBlock (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return newAlignedBlock (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    note();
    return __libc_memalign (static_cast<std::size_t> (a), size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t& t) noexcept { return operator new (size, a, t); }
// Every delete form ignores its size and alignment arguments and hands the block back to glibc,
// which handed it out.
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { __libc_free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { __libc_free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free (p); }
#endif
