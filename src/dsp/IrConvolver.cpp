#include "dsp/IrConvolver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <semaphore.h>
#endif

using orbisona::fftw::AlignedFloats;

//==============================================================================
/** Partition spectra of one impulse response, pre-scaled by 1/(2P) so that the
    unnormalised inverse transform gives the convolution directly. */
struct IrConvolver::Engine
{
    std::uint64_t generation = 0; // hand-over the response came from
    int numPartitions = 0;
    int capacity = 0;             // partitions the storage holds
    AlignedFloats spectra;        // capacity x slotFloats
    std::vector<float> ir;        // time-domain copy, to rebuild on a new prepare
};

/** Frequency-domain delay line: the spectra of the latest input frames, one
    slot per partition, used as a ring. */
struct IrConvolver::History
{
    History (int numSlots, std::size_t slotFloats)
        : capacity (numSlots), spectra ((std::size_t) numSlots * slotFloats) {}

    int capacity;
    AlignedFloats spectra;
};

//==============================================================================
namespace orbisona::detail
{
/** A wake-up signal the audio thread may raise: on Linux a POSIX semaphore,
    whose post never blocks. */
class WakeSignal
{
public:
#if JUCE_LINUX || JUCE_BSD
    WakeSignal() { sem_init (&sem, 0, 0); }
    ~WakeSignal() { sem_destroy (&sem); }
    void post() noexcept { sem_post (&sem); }
    void wait() noexcept
    {
        while (sem_wait (&sem) != 0 && errno == EINTR) {}
    }

private:
    sem_t sem;
#else
    void post() noexcept { event.signal(); }
    void wait() noexcept { event.wait (-1); }

private:
    juce::WaitableEvent event;
#endif
};

/** The background thread, shared by every IrConvolver of the process, that
    turns handed-over impulse responses into engines. It lives while at least
    one convolver exists. It holds `mutex` while it builds, so a convolver that
    prepares or is destroyed never races with a build of its own engines. */
class IrBuildThread
{
public:
    static std::shared_ptr<IrBuildThread> acquire()
    {
        static auto* lock = new std::mutex();
        static auto* shared = new std::weak_ptr<IrBuildThread>();

        std::lock_guard<std::mutex> guard (*lock);
        auto result = shared->lock();
        if (result == nullptr)
        {
            result = std::make_shared<IrBuildThread>();
            *shared = result;
        }
        return result;
    }

    IrBuildThread() : thread ([this] { run(); }) {}

    ~IrBuildThread()
    {
        exitRequested.store (true);
        signal.post();
        thread.join();
    }

    void add (IrConvolver* c)
    {
        std::lock_guard<std::mutex> guard (mutex);
        convolvers.push_back (c);
    }

    void remove (IrConvolver* c)
    {
        std::lock_guard<std::mutex> guard (mutex);
        convolvers.erase (std::remove (convolvers.begin(), convolvers.end(), c), convolvers.end());
    }

    void wake() noexcept { signal.post(); }

    std::mutex mutex;

private:
    void run()
    {
        for (;;)
        {
            signal.wait();
            if (exitRequested.load())
                return;

            std::lock_guard<std::mutex> guard (mutex);
            for (auto* c : convolvers)
            {
                if (c->buildRequested.exchange (false, std::memory_order_acq_rel))
                {
                    try
                    {
                        c->buildPending();
                    }
                    catch (const std::bad_alloc&)
                    {
                        // Out of memory: the response stays pending; the old one keeps playing.
                    }
                }
            }
        }
    }

    std::vector<IrConvolver*> convolvers;
    std::atomic<bool> exitRequested { false };
    WakeSignal signal;
    std::thread thread;
};
} // namespace orbisona::detail

//==============================================================================
namespace
{
int rampLength (double sampleRate, double seconds) noexcept
{
    const double samples = std::floor (sampleRate * seconds);
    if (! (samples > 0.0))
        return 0;
    return (int) std::min (samples, (double) (1 << 30));
}

// The complex products dominate the cost for long responses: on x86-64 Linux
// they get an AVX2 version picked at load time besides the SSE2 baseline.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(__clang__) \
    && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__) // ifunc resolvers run before sanitizers start
 #define ORBISONA_SIMD_CLONES __attribute__ ((target_clones ("avx2", "default"), noinline))
#else
 #define ORBISONA_SIMD_CLONES inline
#endif

/** acc += a x b over `numBins` interleaved complex values. */
ORBISONA_SIMD_CLONES void multiplyAccumulate (float* __restrict acc, const float* __restrict a,
                                const float* __restrict b, int numBins) noexcept
{
    for (int k = 0; k < 2 * numBins; k += 2)
    {
        const float ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
        acc[k] += ar * br - ai * bi;
        acc[k + 1] += ar * bi + ai * br;
    }
}

/** out = base + a x b over `numBins` interleaved complex values. */
ORBISONA_SIMD_CLONES void multiplyAdd (float* __restrict out, const float* __restrict base, const float* __restrict a,
                         const float* __restrict b, int numBins) noexcept
{
    for (int k = 0; k < 2 * numBins; k += 2)
    {
        const float ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
        out[k] = base[k] + ar * br - ai * bi;
        out[k + 1] = base[k + 1] + ar * bi + ai * br;
    }
}

void copySanitised (float* dest, const float* src, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        dest[i] = std::isfinite (src[i]) ? src[i] : 0.0f;
}

inline fftwf_complex* asComplex (float* p) noexcept { return reinterpret_cast<fftwf_complex*> (p); }
} // namespace

//==============================================================================
IrConvolver::IrConvolver()
    : builder (orbisona::detail::IrBuildThread::acquire())
{
    freeEngines.reserve (8);
    builder->add (this);
}

IrConvolver::~IrConvolver()
{
    builder->remove (this); // waits for a build in progress
    freeEverything();
}

int IrConvolver::partitionsFor (int irLength) const noexcept
{
    return std::max (1, (irLength + partitionSize - 1) / partitionSize);
}

//==============================================================================
void IrConvolver::prepare (double newSampleRate, int maxBlockSize)
{
    std::lock_guard<std::mutex> guard (builder->mutex);

    // The response to start with: a pending one, else the one in use.
    std::vector<float> source;
    bool tookPending = false;
    {
        const juce::SpinLock::ScopedLockType sl (irLock);
        if (irPending)
        {
            tookPending = true;
            source.assign (pendingIr.begin(), pendingIr.begin() + pendingLength);
            irPending = false;
            irPendingFlag.store (false, std::memory_order_release);
            lastBuiltGeneration = pendingGeneration;
            publishedGeneration.store (pendingGeneration, std::memory_order_release);
        }
    }
    if (! tookPending && current != nullptr)
        source = current->ir;

    freeEverything();

    partitionSize = (int) juce::nextPowerOfTwo (juce::jlimit (16, 8192, maxBlockSize));
    fftSize = 2 * partitionSize;
    numBins = partitionSize + 1;
    slotFloats = orbisona::fftw::alignedCount ((std::size_t) (2 * numBins));
    plans = orbisona::fftw::realPlans (fftSize);

    buildTime.allocate ((std::size_t) fftSize);
    inputFrame.allocate ((std::size_t) fftSize);
    outCurrent.allocate ((std::size_t) fftSize);
    outIncoming.allocate ((std::size_t) fftSize);
    tailA.allocate (slotFloats);
    tailB.allocate (slotFloats);
    accumulator.allocate (slotFloats);
    tailCurrent = tailA.get();
    tailIncoming = tailB.get();

    const int historySlots = partitionsFor (std::max ((int) source.size(), reservedLength));
    history = new History (historySlots, slotFloats);
    historyCapacityProvided = historySlots;
    historyHead = 0;
    fillPos = 0;

    current = makeEngine (source.data(), (int) source.size(), 1);
    crossfading = false;
    crossfadingFlag.store (false);
    fadePos = fadeLength = 0;
    retiredRead.store (0);
    retiredWrite.store (0);
    numOverflow = 0;

    prepared = true;
    sampleRate.store (newSampleRate);
    crossfadeLength.store (rampLength (newSampleRate, crossfadeSeconds.load()));
    endCrossfadeRequested.store (false);

    if (irPendingFlag.load())
    {
        buildRequested.store (true);
        builder->wake();
    }
}

void IrConvolver::reserve (int maxIrLength)
{
    maxIrLength = std::max (0, maxIrLength);

    bool growPending = false;
    {
        const juce::SpinLock::ScopedLockType sl (irLock);
        growPending = pendingIr.size() < (std::size_t) maxIrLength;
    }
    if (growPending)
    {
        std::vector<float> grown ((std::size_t) maxIrLength);
        const juce::SpinLock::ScopedLockType sl (irLock);
        if (pendingIr.size() < grown.size())
        {
            std::copy (pendingIr.begin(), pendingIr.begin() + pendingLength, grown.begin());
            pendingIr.swap (grown);
        }
    }

    std::lock_guard<std::mutex> guard (builder->mutex);
    reservedLength = std::max (reservedLength, maxIrLength);
    if (buildIr.size() < (std::size_t) reservedLength)
        buildIr.resize ((std::size_t) reservedLength);

    if (! prepared)
        return;

    const int slots = partitionsFor (reservedLength);
    if (slots > historyCapacityProvided)
    {
        if (auto* old = spareHistory.exchange (new History (slots, slotFloats), std::memory_order_acq_rel))
            delete old;
        historyCapacityProvided = slots;
    }

    int ready = 0;
    for (auto* e : freeEngines)
        ready += e->capacity >= slots ? 1 : 0;
    for (; ready < 2; ++ready)
    {
        auto* e = new Engine();
        e->spectra.allocate ((std::size_t) slots * slotFloats);
        e->capacity = slots;
        e->ir.reserve ((std::size_t) reservedLength);
        freeEngines.push_back (e);
    }
}

//==============================================================================
void IrConvolver::setIr (juce::AudioBuffer<float>&& ir)
{
    if (ir.getNumChannels() < 1)
        setIr (nullptr, 0);
    else
        setIr (ir.getReadPointer (0), ir.getNumSamples());
}

void IrConvolver::setIr (const float* samples, int numSamples)
{
    const auto n = (samples == nullptr) ? std::size_t (0) : (std::size_t) std::max (0, numSamples);

    for (;;)
    {
        {
            const juce::SpinLock::ScopedLockType sl (irLock);
            if (pendingIr.size() >= n)
            {
                copySanitised (pendingIr.data(), samples, (int) n);
                pendingLength = (int) n;
                irPending = true;
                ++pendingGeneration;
                requestedGeneration.store (pendingGeneration, std::memory_order_release);
                irPendingFlag.store (true, std::memory_order_release);
                break;
            }
        }

        // Longer than any response so far: grow outside the lock, keeping what is pending.
        std::vector<float> grown (n);
        const juce::SpinLock::ScopedLockType sl (irLock);
        if (pendingIr.size() < n)
        {
            std::copy (pendingIr.begin(), pendingIr.begin() + pendingLength, grown.begin());
            pendingIr.swap (grown);
        }
    }

    buildRequested.store (true, std::memory_order_release);
    builder->wake();
}

void IrConvolver::setCrossfadeDuration (double seconds)
{
    if (! (seconds >= 0.0)) // negative or NaN
        seconds = 0.0;

    crossfadeSeconds.store (seconds);
    const double rate = sampleRate.load();
    if (rate > 0.0)
    {
        crossfadeLength.store (rampLength (rate, seconds));
        endCrossfadeRequested.store (true, std::memory_order_release);
    }
}

bool IrConvolver::waitForPendingBuild (int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        if (! irPendingFlag.load() || publishedGeneration.load() >= requestedGeneration.load())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
}

//==============================================================================
// Builder side

void IrConvolver::fillEngine (Engine& e, const float* ir, int length)
{
    static const float unitImpulse = 1.0f;
    if (ir == nullptr || length <= 0)
    {
        ir = &unitImpulse;
        length = 1;
    }

    const int parts = partitionsFor (length);
    if (e.capacity < parts)
    {
        e.spectra.allocate ((std::size_t) parts * slotFloats);
        e.capacity = parts;
    }
    e.numPartitions = parts;
    e.ir.assign (ir, ir + length);

    const float scale = 1.0f / (float) fftSize;
    float* time = buildTime.get();
    for (int k = 0; k < parts; ++k)
    {
        buildTime.clear();
        const int count = std::min (partitionSize, length - k * partitionSize);
        for (int i = 0; i < count; ++i)
            time[i] = e.ir[(std::size_t) (k * partitionSize + i)] * scale;
        fftwf_execute_dft_r2c (plans.forward, time, asComplex (e.spectra.get() + (std::size_t) k * slotFloats));
    }
}

IrConvolver::Engine* IrConvolver::makeEngine (const float* ir, int length, int minCapacity)
{
    const int parts = std::max (minCapacity, partitionsFor (std::max (1, length)));

    Engine* e = nullptr;
    auto fits = std::find_if (freeEngines.begin(), freeEngines.end(), [parts] (Engine* x) { return x->capacity >= parts; });
    if (fits == freeEngines.end() && ! freeEngines.empty())
        fits = freeEngines.begin();
    if (fits != freeEngines.end())
    {
        e = *fits;
        freeEngines.erase (fits);
    }
    else
    {
        e = new Engine();
    }

    try
    {
        fillEngine (*e, ir, length);
    }
    catch (...)
    {
        delete e;
        throw;
    }
    return e;
}

void IrConvolver::collectRetired()
{
    const unsigned end = retiredWrite.load (std::memory_order_acquire);
    unsigned read = retiredRead.load (std::memory_order_relaxed);
    for (; read != end; ++read)
    {
        auto& r = retiredRing[read % retiredCapacity];
        if (r.engine != nullptr)
            freeEngines.push_back (r.engine);
        delete r.history;
        r = {};
    }
    retiredRead.store (read, std::memory_order_release);

    // Keep a few spare engines for the next updates, free the rest.
    while (freeEngines.size() > 2)
    {
        auto smallest = std::min_element (freeEngines.begin(), freeEngines.end(),
                                          [] (Engine* a, Engine* b) { return a->capacity < b->capacity; });
        delete *smallest;
        freeEngines.erase (smallest);
    }
}

void IrConvolver::buildPending()
{
    if (! prepared)
        return;

    collectRetired();

    int length = 0;
    std::uint64_t generation = 0;
    for (;;)
    {
        std::size_t needed = 0;
        {
            const juce::SpinLock::ScopedLockType sl (irLock);
            if (! irPending || pendingGeneration == lastBuiltGeneration)
                return;
            if ((std::size_t) pendingLength <= buildIr.size())
            {
                std::copy (pendingIr.begin(), pendingIr.begin() + pendingLength, buildIr.begin());
                length = pendingLength;
                generation = pendingGeneration;
            }
            else
            {
                needed = (std::size_t) pendingLength;
            }
        }
        if (needed == 0)
            break;
        buildIr.resize (needed);
    }

    // A longer response than the history holds: hand a larger history over
    // first; the audio thread takes it before it installs the engine.
    const int parts = partitionsFor (std::max (1, length));
    if (parts > historyCapacityProvided)
    {
        if (auto* old = spareHistory.exchange (new History (parts, slotFloats), std::memory_order_acq_rel))
            delete old;
        historyCapacityProvided = parts;
    }

    Engine* e = makeEngine (buildIr.data(), length, 1);
    e->generation = generation;
    lastBuiltGeneration = generation;

    if (auto* stale = readyEngine.exchange (e, std::memory_order_acq_rel))
        freeEngines.push_back (stale);
    publishedGeneration.store (generation, std::memory_order_release);
}

void IrConvolver::freeEverything()
{
    collectRetired();
    for (int i = 0; i < numOverflow; ++i)
    {
        delete retiredOverflow[(std::size_t) i].engine;
        delete retiredOverflow[(std::size_t) i].history;
        retiredOverflow[(std::size_t) i] = {};
    }
    numOverflow = 0;

    delete readyEngine.exchange (nullptr);
    delete spareHistory.exchange (nullptr);
    delete current;
    delete incoming;
    delete candidate;
    delete history;
    current = incoming = candidate = nullptr;
    history = nullptr;
    for (auto* e : freeEngines)
        delete e;
    freeEngines.clear();
    crossfading = false;
    crossfadingFlag.store (false);
    prepared = false;
}

//==============================================================================
// Audio side

float* IrConvolver::historySlot (int index) const noexcept
{
    return history->spectra.get() + (std::size_t) index * slotFloats;
}

void IrConvolver::retire (Engine* e, History* h) noexcept
{
    if (e == nullptr && h == nullptr)
        return;

    const unsigned write = retiredWrite.load (std::memory_order_relaxed);
    if (write - retiredRead.load (std::memory_order_acquire) < retiredCapacity)
    {
        retiredRing[write % retiredCapacity] = { e, h };
        retiredWrite.store (write + 1, std::memory_order_release);
    }
    else if (numOverflow < (int) retiredCapacity)
    {
        retiredOverflow[(std::size_t) numOverflow++] = { e, h };
    }
    else
    {
        jassertfalse; // the builder has not run for a long time; this storage is lost
    }
}

void IrConvolver::takeSpareHistory() noexcept
{
    if (spareHistory.load (std::memory_order_relaxed) == nullptr)
        return;

    History* spare = spareHistory.exchange (nullptr, std::memory_order_acquire);
    if (spare == nullptr)
        return;

    if (spare->capacity <= history->capacity)
    {
        retire (nullptr, spare);
        return;
    }

    // Move the input spectra over, newest first, keeping the head slot index.
    const int oldCap = history->capacity, newCap = spare->capacity;
    for (int k = 0; k < oldCap; ++k)
    {
        const int from = (historyHead - k + oldCap) % oldCap;
        const int to = (historyHead - k + newCap) % newCap;
        std::memcpy (spare->spectra.get() + (std::size_t) to * slotFloats,
                     historySlot (from), sizeof (float) * slotFloats);
    }
    retire (nullptr, history);
    history = spare;
}

void IrConvolver::pickUpEngine() noexcept
{
    if (readyEngine.load (std::memory_order_relaxed) != nullptr)
    {
        if (Engine* e = readyEngine.exchange (nullptr, std::memory_order_acquire))
        {
            retire (candidate, nullptr); // superseded before it was installed
            candidate = e;
        }
    }

    if (candidate == nullptr || crossfading || candidate->numPartitions > history->capacity)
        return;

    if (! irLock.tryEnter())
        return; // busy: try again next block

    bool install = false, drop = false;
    if (irPending && candidate->generation == pendingGeneration)
    {
        irPending = false;
        irPendingFlag.store (false, std::memory_order_release);
        install = true;
    }
    else if (candidate->generation != pendingGeneration || ! irPending)
    {
        drop = true; // a newer response was handed over; its engine follows
    }
    irLock.exit();

    if (install)
        startCrossfade (std::exchange (candidate, nullptr));
    else if (drop)
        retire (std::exchange (candidate, nullptr), nullptr);
}

void IrConvolver::computeTail (const Engine& e, float* tail) noexcept
{
    std::memset (tail, 0, sizeof (float) * (std::size_t) (2 * numBins));
    const int cap = history->capacity;
    for (int k = 1; k < e.numPartitions; ++k)
        multiplyAccumulate (tail, historySlot ((historyHead - k + cap) % cap),
                            e.spectra.get() + (std::size_t) k * slotFloats, numBins);
}

void IrConvolver::renderChunk (const Engine& e, const float* tail, float* out) noexcept
{
    multiplyAdd (accumulator.get(), tail, historySlot (historyHead), e.spectra.get(), numBins);
    fftwf_execute_dft_c2r (plans.inverse, asComplex (accumulator.get()), out);
}

void IrConvolver::startCrossfade (Engine* e) noexcept
{
    // The older partitions' sum of the new response for the partition in
    // progress (at a partition start the process loop computes it anyway).
    if (fillPos > 0)
        computeTail (*e, tailIncoming);

    const int length = crossfadeLength.load (std::memory_order_relaxed);
    if (length <= 0)
    {
        retire (current, nullptr);
        current = e;
        std::swap (tailCurrent, tailIncoming);
        return;
    }

    incoming = e;
    fadePos = 0;
    fadeLength = length;
    crossfading = true;
    crossfadingFlag.store (true, std::memory_order_relaxed);
}

void IrConvolver::finishCrossfade() noexcept
{
    retire (current, nullptr);
    current = incoming;
    incoming = nullptr;
    std::swap (tailCurrent, tailIncoming);
    crossfading = false;
    crossfadingFlag.store (false, std::memory_order_relaxed);
}

void IrConvolver::process (float* channel, int n) noexcept
{
    if (! prepared || channel == nullptr || n <= 0)
        return;

    if (endCrossfadeRequested.load (std::memory_order_relaxed)
        && endCrossfadeRequested.exchange (false, std::memory_order_acquire) && crossfading)
        finishCrossfade();

    // Storage the ring had no room for earlier.
    while (numOverflow > 0
           && retiredWrite.load (std::memory_order_relaxed) - retiredRead.load (std::memory_order_acquire) < retiredCapacity)
    {
        const auto r = retiredOverflow[(std::size_t) --numOverflow];
        retire (r.engine, r.history);
    }

    takeSpareHistory();
    pickUpEngine();

    const int P = partitionSize;
    float* frame = inputFrame.get();
    int done = 0;

    while (done < n)
    {
        const int m = std::min (n - done, P - fillPos);
        float* y = channel + done;

        copySanitised (frame + P + fillPos, y, m);
        fftwf_execute_dft_r2c (plans.forward, frame, asComplex (historySlot (historyHead)));

        if (fillPos == 0)
        {
            computeTail (*current, tailCurrent);
            if (crossfading)
                computeTail (*incoming, tailIncoming);
        }

        renderChunk (*current, tailCurrent, outCurrent.get());
        const float* a = outCurrent.get() + P + fillPos;

        if (crossfading)
        {
            renderChunk (*incoming, tailIncoming, outIncoming.get());
            const float* b = outIncoming.get() + P + fillPos;
            // Sample i of the fade (counting from 0) gets gain (i + 1) / L.
            const float step = 1.0f / (float) fadeLength;
            const int fadeCount = std::min (m, fadeLength - fadePos);
            const int first = fadePos + 1;
            for (int i = 0; i < fadeCount; ++i)
            {
                const float g = (float) (first + i) * step;
                y[i] = a[i] * (1.0f - g) + b[i] * g;
            }
            if (fadeCount < m)
                std::memcpy (y + fadeCount, b + fadeCount, sizeof (float) * (std::size_t) (m - fadeCount));
            fadePos += fadeCount;

            if (fadePos >= fadeLength)
                finishCrossfade();
        }
        else
        {
            std::memcpy (y, a, sizeof (float) * (std::size_t) m);
        }

        fillPos += m;
        done += m;

        if (fillPos == P)
        {
            std::memcpy (frame, frame + P, sizeof (float) * (std::size_t) P);
            std::memset (frame + P, 0, sizeof (float) * (std::size_t) P);
            fillPos = 0;
            historyHead = (historyHead + 1) % history->capacity;
        }
    }
}

void IrConvolver::reset() noexcept
{
    if (! prepared)
        return;

    if (crossfading)
        finishCrossfade();

    inputFrame.clear();
    history->spectra.clear();
    tailA.clear();
    tailB.clear();
    fillPos = 0;
    historyHead = 0;
}
