/*
 * Counts every heap operation per thread so that tests can check a piece of code allocates or
 * frees nothing. On glibc without a sanitizer, malloc, calloc, realloc, free and the aligned
 * allocators are replaced here and forward to glibc's internal entry points. operator new and
 * delete are replaced on top and go through std::malloc and std::free. Each count goes into a
 * thread_local, which AllocationCounter and threadAllocationCount read for the calling thread
 * only.
 */
#include "support/TestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <new>

// Every heap operation of the test binary's threads is counted: malloc,
// calloc, realloc, the aligned allocators and free (freeing on the audio thread
// is as bad as allocating there), and operator new/delete, which go through
// them. The C functions are interposed here and forward to glibc's own; under
// a sanitizer, which interposes them itself, only operator new is counted.
namespace
{
// Initial-exec TLS needs no lazy per-thread set-up on first access, set-up that could itself call
// into malloc while malloc is counting.
__attribute__ ((tls_model ("initial-exec"))) thread_local long allocationsOnThisThread = 0;
}

#if defined(__GLIBC__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
 #define ORBISONA_COUNT_C_ALLOCATIONS 1
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    ++allocationsOnThisThread;
    return __libc_malloc (size);
}

void* calloc (std::size_t n, std::size_t size)
{
    ++allocationsOnThisThread;
    return __libc_calloc (n, size);
}

void* realloc (void* p, std::size_t size)
{
    ++allocationsOnThisThread;
    return __libc_realloc (p, size);
}

void free (void* p)
{
    // free(nullptr) does nothing, so it is not counted.
    if (p != nullptr)
        ++allocationsOnThisThread;
    __libc_free (p);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    ++allocationsOnThisThread;
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    ++allocationsOnThisThread;
    return __libc_memalign (alignment, size);
}

// Forwards to memalign and reports failure as ENOMEM, leaving out untouched.
int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    ++allocationsOnThisThread;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}
#else
 #define ORBISONA_COUNT_C_ALLOCATIONS 0
#endif

namespace
{
inline void countNew() noexcept
{
    // When malloc is interposed it already counts the call that new makes, so counting here as
    // well would count each new twice. Under a sanitizer new is the only place that counts, and
    // delete is not counted at all.
    if (! ORBISONA_COUNT_C_ALLOCATIONS)
        ++allocationsOnThisThread; // otherwise malloc counts it
}
} // namespace

void* operator new (std::size_t size)
{
    countNew();
    // A zero-byte request asks for one byte, so new always gets a distinct non-null pointer.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    countNew();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& t) noexcept { return operator new (size, t); }
void* operator new (std::size_t size, std::align_val_t al)
{
    countNew();
    const auto a = static_cast<std::size_t> (al);
    // aligned_alloc takes a size that is a multiple of the alignment, so the size is rounded up:
    // at alignment 64, 10 bytes become 64 and 70 bytes become 128.
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size, std::align_val_t al) { return operator new (size, al); }
// Every delete form goes to std::free, which is counted when free is interposed; the sized and
// aligned forms ignore their extra argument.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace testsupport
{
long threadAllocationCount() noexcept { return allocationsOnThisThread; }

// Takes a snapshot of the thread's count at construction. count() returns the difference and means
// something only on the thread that made the counter.
AllocationCounter::AllocationCounter() : start (allocationsOnThisThread) {}
AllocationCounter::~AllocationCounter() = default;
long AllocationCounter::count() const noexcept { return allocationsOnThisThread - start; }

// Both paths are build-time constants.
juce::File dataDir() { return juce::File (ORBISONA_TEST_DATA_DIR); }
juce::File measuredKemar() { return juce::File (ORBISONA_MEASURED_KEMAR); }
} // namespace testsupport
