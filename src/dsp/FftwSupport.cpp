#include "dsp/FftwSupport.h"

#include <cstring>
#include <map>
#include <new>
#include <utility>

namespace orbisona::fftw
{
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

RealPlans realPlans (int size)
{
    // Plans are kept for the life of the process: every convolver of every
    // instance shares them, and destroying them at static destruction time
    // would race with late users.
    static auto* cache = new std::map<int, RealPlans>();

    std::lock_guard<std::mutex> lock (plannerMutex());

    if (auto it = cache->find (size); it != cache->end())
        return it->second;

    // Planning with FFTW_MEASURE overwrites the arrays, so plan on scratch arrays
    // with the alignment every later array has (64-byte aligned).
    AlignedFloats time ((size_t) size);
    AlignedFloats freq ((size_t) size + 2);

    RealPlans plans;
    plans.size = size;
    plans.forward = fftwf_plan_dft_r2c_1d (size, time.get(), freq.complex(), FFTW_MEASURE);
    plans.inverse = fftwf_plan_dft_c2r_1d (size, freq.complex(), time.get(), FFTW_MEASURE | FFTW_DESTROY_INPUT);

    (*cache)[size] = plans;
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
