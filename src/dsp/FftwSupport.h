#pragma once

#include <fftw3.h>
#include <cstddef>
#include <mutex>

/** Shared FFTW helpers of the convolution code.

    FFTW's planner is not thread-safe: every plan of the process must be made
    while holding fftwPlannerMutex(). Executing a plan with the new-array
    functions (fftwf_execute_dft_r2c / _c2r) is thread-safe, so one plan pair per
    transform size is shared by every convolver and every thread. */
namespace orbisona::fftw
{
/** Granularity, in floats, that keeps sub-arrays of an AlignedFloats block
    as aligned as the block itself (64 bytes, enough for every SIMD width). */
constexpr std::size_t alignFloats = 16;

/** Rounds a float count up to a multiple of alignFloats. */
constexpr std::size_t alignedCount (std::size_t numFloats) { return (numFloats + alignFloats - 1) & ~(alignFloats - 1); }

/** The one lock under which FFTW plans are created (any thread but the audio thread). */
std::mutex& plannerMutex();

/** A forward real-to-complex and an inverse complex-to-real plan of one size,
    planned out of place on 64-byte aligned arrays, shared by every holder.
    Arrays handed to them must be 64-byte aligned (use AlignedFloats); the
    inverse transform destroys its input.

    The shared plans, and FFTW's planner memory, are freed when this module's
    static objects are destroyed (the host unloads the module after its last
    instance, or the process ends), unless a copy of a RealPlans is still
    alive then or a load thread was left running (the module is then kept
    mapped and the plans with it): a plan is never freed under a user.
    Copying counts holders with one atomic operation, no allocation, so a copy
    may be made or dropped on any thread. */
struct RealPlans
{
    int size = 0;
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;

    RealPlans() = default;
    RealPlans (const RealPlans& other) noexcept;
    RealPlans& operator= (const RealPlans& other) noexcept;
    ~RealPlans();
};

/** Returns the shared plans for transform size `size` (a power of two >= 2),
    creating them under plannerMutex() on first use. Message or worker thread
    only: planning allocates and may take a few milliseconds. */
RealPlans realPlans (int size);

/** Number of RealPlans copies alive in the process (for tests). */
int realPlansHolders() noexcept;

/** A 64-byte aligned float array from fftwf_malloc, zeroed on allocation.
    Allocates only in allocate(); movable, not copyable. */
class AlignedFloats
{
public:
    AlignedFloats() = default;
    explicit AlignedFloats (std::size_t numFloats) { allocate (numFloats); }
    ~AlignedFloats() { release(); }
    AlignedFloats (AlignedFloats&& other) noexcept;
    AlignedFloats& operator= (AlignedFloats&& other) noexcept;
    AlignedFloats (const AlignedFloats&) = delete;
    AlignedFloats& operator= (const AlignedFloats&) = delete;

    /** Replaces the storage with `numFloats` zeroed floats (allocates). */
    void allocate (std::size_t numFloats);
    void release() noexcept;
    void clear() noexcept;

    float* get() const noexcept { return data; }
    fftwf_complex* complex() const noexcept { return reinterpret_cast<fftwf_complex*> (data); }
    std::size_t size() const noexcept { return count; }

private:
    float* data = nullptr;
    std::size_t count = 0;
};
} // namespace orbisona::fftw
