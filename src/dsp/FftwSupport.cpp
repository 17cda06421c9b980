#include "dsp/FftwSupport.h"

#include "shared/ModuleLifetime.h"

#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <utility>

namespace orbisona::fftw
{
namespace
{
/** Plans of one size as the cache keeps them (not counted as holders). */
struct PlanPair
{
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

std::atomic<int> holders { 0 };

/** The plan cache, made on first use (under plannerMutex). Deleted by the
    release below; a caller after that (none is expected) gets a new one. */
std::map<int, PlanPair>* planCache = nullptr;

std::map<int, PlanPair>& cache()
{
    if (planCache == nullptr)
        planCache = new std::map<int, PlanPair>();
    return *planCache;
}

/** Frees the cached plans and FFTW's own planner memory (wisdom, solver
    tables) when this module's static objects are destroyed: when a host
    unloads the module (it has destroyed every instance before) or when the
    process ends. Without it, every unload of the plug-in leaves this memory
    behind, unreachable once the module's data is unmapped.

    Freed only when nothing can still run a plan: no RealPlans copy is alive
    (a convolver or kernel that outlives the module keeps them), and no load
    thread was left behind on a file that never finished reading (such a
    thread may be resampling; the module is then kept mapped until the
    process ends, so the memory stays reachable). FFTW makes every plan
    undefined at fftwf_cleanup. */
struct PlanRelease
{
    PlanRelease()
    {
        // The mutex is made first, so it is destroyed after this object.
        plannerMutex();
    }

    ~PlanRelease()
    {
        std::lock_guard<std::mutex> lock (plannerMutex());
        if (holders.load() != 0 || isModuleKeptLoaded())
            return;

        if (planCache != nullptr)
        {
            for (auto& entry : *planCache)
            {
                fftwf_destroy_plan (entry.second.forward);
                fftwf_destroy_plan (entry.second.inverse);
            }
            delete planCache;
            planCache = nullptr;
        }
        fftwf_cleanup();
    }
};

const PlanRelease planRelease;
} // namespace

std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

RealPlans::RealPlans (const RealPlans& other) noexcept
    : size (other.size), forward (other.forward), inverse (other.inverse)
{
    if (forward != nullptr)
        holders.fetch_add (1);
}

RealPlans& RealPlans::operator= (const RealPlans& other) noexcept
{
    if (other.forward != nullptr)
        holders.fetch_add (1);
    if (forward != nullptr)
        holders.fetch_sub (1);
    size = other.size;
    forward = other.forward;
    inverse = other.inverse;
    return *this;
}

RealPlans::~RealPlans()
{
    if (forward != nullptr)
        holders.fetch_sub (1);
}

int realPlansHolders() noexcept { return holders.load(); }

RealPlans realPlans (int size)
{
    std::lock_guard<std::mutex> lock (plannerMutex());

    RealPlans plans;
    auto it = cache().find (size);
    if (it == cache().end())
    {
        // Planning with FFTW_MEASURE overwrites the arrays, so plan on scratch
        // arrays with the alignment every later array has (64-byte aligned).
        AlignedFloats time ((size_t) size);
        AlignedFloats freq ((size_t) size + 2);

        PlanPair pair;
        pair.forward = fftwf_plan_dft_r2c_1d (size, time.get(), freq.complex(), FFTW_MEASURE);
        pair.inverse = fftwf_plan_dft_c2r_1d (size, freq.complex(), time.get(), FFTW_MEASURE | FFTW_DESTROY_INPUT);
        if (pair.forward == nullptr || pair.inverse == nullptr)
        {
            if (pair.forward != nullptr)
                fftwf_destroy_plan (pair.forward);
            if (pair.inverse != nullptr)
                fftwf_destroy_plan (pair.inverse);
            return plans;
        }
        it = cache().emplace (size, pair).first;
    }

    plans.size = size;
    plans.forward = it->second.forward;
    plans.inverse = it->second.inverse;
    holders.fetch_add (1);
    return plans;
}

AlignedFloats::AlignedFloats (AlignedFloats&& other) noexcept
    : data (std::exchange (other.data, nullptr)), count (std::exchange (other.count, 0))
{
}

AlignedFloats& AlignedFloats::operator= (AlignedFloats&& other) noexcept
{
    if (this != &other)
    {
        release();
        data = std::exchange (other.data, nullptr);
        count = std::exchange (other.count, 0);
    }
    return *this;
}

void AlignedFloats::allocate (std::size_t numFloats)
{
    release();
    if (numFloats == 0)
        return;

    // 64-byte alignment: sub-arrays at multiples of alignFloats then have the
    // alignment the shared plans were made with, whatever SIMD FFTW picked.
    data = static_cast<float*> (::operator new (sizeof (float) * alignedCount (numFloats), std::align_val_t (64)));
    count = numFloats;
    clear();
}

void AlignedFloats::release() noexcept
{
    if (data != nullptr)
        ::operator delete (data, std::align_val_t (64));
    data = nullptr;
    count = 0;
}

void AlignedFloats::clear() noexcept
{
    if (data != nullptr)
        std::memset (data, 0, sizeof (float) * count);
}
} // namespace orbisona::fftw
