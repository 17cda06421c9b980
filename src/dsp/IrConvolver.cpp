/*
 * Runs a zero-latency, uniformly partitioned overlap-save convolution of one channel, and swaps
 * its impulse response while audio runs. Non-audio threads build kernels under handOverMutex and
 * pass them, along with any larger input history, through hand-over slots. At the start of each
 * block, process adopts a spare history, takes the waiting kernel as candidate, and starts a
 * crossfade once the history can hold it. While the crossfade runs, current and incoming render
 * from the same input spectra and are mixed sample by sample. Storage the audio thread drops goes
 * to the retire ring, which collectRetired frees; prepare must run before process does anything.
 */
#include "dsp/IrConvolver.h"

#include "dsp/SpectralMath.h"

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
namespace orbisona
{

using orbisona::fftw::AlignedFloats;

//==============================================================================
/** Frequency-domain delay line: the spectra of the latest input frames, one
    slot per partition, used as a ring. */
struct IrConvolver::History
{
    // Holds `numSlots` spectra back to back, each `slotFloats` floats long; `capacity` is the slot
    // count.
    History (int numSlots, std::size_t slotFloats)
        : capacity (numSlots), spectra ((std::size_t) numSlots * slotFloats) {}

    int capacity;
    AlignedFloats spectra;
};

//==============================================================================
namespace
{
// Returns floor(rate x seconds) samples, clamped to 2^30; for example, 48000 Hz x 0.05 s gives
// 2400.
int rampLength (double sampleRate, double seconds) noexcept
{
    const double samples = std::floor (sampleRate * seconds);
    // Written negated so that a NaN product also returns 0.
    if (! (samples > 0.0))
        return 0;
    return (int) std::min (samples, (double) (1 << 30));
}

// A single NaN in the frame would spread through the forward transform into every bin and every
// later output, so non-finite samples become 0.
void copySanitised (float* dest, const float* src, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        dest[i] = std::isfinite (src[i]) ? src[i] : 0.0f;
}

// FFTW takes interleaved re/im float pairs as fftwf_complex.
inline fftwf_complex* asComplex (float* p) noexcept { return reinterpret_cast<fftwf_complex*> (p); }
} // namespace

//==============================================================================
IrConvolver::IrConvolver() = default;

IrConvolver::~IrConvolver()
{
    // Holding the mutex keeps the freeing from overlapping a hand-over running on another thread.
    const std::lock_guard<std::mutex> guard (handOverMutex);
    freeEverything();
}

//==============================================================================
void IrConvolver::prepare (double newSampleRate, int maxBlockSize)
{
    const std::lock_guard<std::mutex> guard (handOverMutex);

    // The response to start with: one waiting in the slot, else the one in use.
    std::vector<float> source;
    // The newest response wins: a waiting kernel, then the candidate, incoming, current, and
    // finally one stored before prepare. It is copied out before freeEverything deletes its owner.
    if (auto waiting = readyKernel.reclaim())
        source = waiting->ir;
    else if (candidate != nullptr)
        source = candidate->ir;
    else if (incoming != nullptr)
        source = incoming->ir;
    else if (current != nullptr)
        source = current->ir;
    else
        source = unpreparedIr;
    unpreparedIr.clear();

    freeEverything();

    // The partition size is a power of two between 16 and 8192; for example, a block size of 480
    // gives P = 512, fftSize 1024 and 513 bins.
    partitionSize = (int) juce::nextPowerOfTwo (juce::jlimit (16, 8192, maxBlockSize));
    fftSize = 2 * partitionSize;
    numBins = partitionSize + 1;
    slotFloats = orbisona::KernelBuilder::slotFloatsFor (partitionSize);
    plans = orbisona::fftw::realPlans (fftSize);
    builder.prepare (partitionSize);

    inputFrame.allocate ((std::size_t) fftSize);
    outCurrent.allocate ((std::size_t) fftSize);
    outIncoming.allocate ((std::size_t) fftSize);
    tailA.allocate (slotFloats);
    tailB.allocate (slotFloats);
    accumulator.allocate (slotFloats);
    // Two tails are needed so that a crossfade has one per response; finishing swaps these
    // pointers instead of copying.
    tailCurrent = tailA.get();
    tailIncoming = tailB.get();

    current = builder.build (source.data(), (int) source.size()).release();
    // The history is sized for the longer of the current response and the reserved length, so
    // responses that fit need no spare history.
    const int historySlots = std::max (current->numPartitions, builder.partitionsFor (reservedLength));
    history = new History (historySlots, slotFloats);
    historyCapacityProvided = historySlots;
    historyHead = 0;
    fillPos = 0;

    crossfading = false;
    crossfadingFlag.store (false);
    irPendingFlag.store (false);
    fadePos = fadeLength = 0;

    nothingProcessedSinceReset = true;
    prepared = true;
    sampleRate.store (newSampleRate);
    // The stored duration becomes a sample count now that the rate is known.
    crossfadeLength.store (rampLength (newSampleRate, crossfadeSeconds.load()));
    endCrossfadeRequested.store (false);
}

void IrConvolver::reserve (int maxIrLength)
{
    const std::lock_guard<std::mutex> guard (handOverMutex);
    // The reserved length only grows, and negative values count as 0.
    reservedLength = std::max (reservedLength, std::max (0, maxIrLength));
    if (prepared)
    {
        const int slots = builder.partitionsFor (reservedLength);
        // A spare is offered only when it exceeds what has already been provided, so repeated
        // calls do not allocate again.
        if (slots > historyCapacityProvided)
        {
            spareHistory.offer (std::make_unique<History> (slots, slotFloats));
            historyCapacityProvided = slots;
        }
    }
}

void IrConvolver::ensureHistory (int numPartitions)
{
    const std::lock_guard<std::mutex> guard (handOverMutex);
    if (prepared && numPartitions > historyCapacityProvided)
    {
        spareHistory.offer (std::make_unique<History> (numPartitions, slotFloats));
        historyCapacityProvided = numPartitions;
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
    // A null pointer is treated as an empty response.
    const int n = samples == nullptr ? 0 : std::max (0, numSamples);
    std::unique_ptr<Kernel> kernel;
    {
        const std::lock_guard<std::mutex> guard (handOverMutex);
        if (! prepared)
        {
            unpreparedIr.assign (samples, samples + n);
            for (auto& v : unpreparedIr)
                v = std::isfinite (v) ? v : 0.0f;
            return;
        }
        // The build happens under the lock because the builder is guarded by handOverMutex.
        kernel = builder.build (samples, n);
    }
    // This is called outside the lock because handOver takes the same non-recursive mutex, through
    // ensureHistory and again itself.
    handOver (std::move (kernel));
}

void IrConvolver::handOver (std::unique_ptr<Kernel> kernel)
{
    if (kernel == nullptr)
        return;
    // The larger history is offered first. The audio thread picks up spares before kernels, and it
    // holds back any candidate longer than its history.
    ensureHistory (kernel->numPartitions);

    const std::lock_guard<std::mutex> guard (handOverMutex);
    // prepare may have changed the partition size while the kernel was built, so it is checked
    // again here.
    if (! prepared || kernel->partitionSize != partitionSize)
        return;
    irPendingFlag.store (true, std::memory_order_release);
    readyKernel.offer (std::move (kernel));
    // Every hand-over also frees whatever the audio thread has retired by then.
    collectRetiredLocked();
}

void IrConvolver::collectRetired()
{
    const std::lock_guard<std::mutex> guard (handOverMutex);
    collectRetiredLocked();
}

void IrConvolver::collectRetiredLocked()
{
    retired.drain();
}

void IrConvolver::Retired::dispose()
{
    delete kernel;
    delete history;
}

void IrConvolver::setCrossfadeDuration (double seconds)
{
    // The negated test also maps NaN to 0.
    if (! (seconds >= 0.0)) // negative or NaN
        seconds = 0.0;

    crossfadeSeconds.store (seconds);
    const double rate = sampleRate.load();
    if (rate > 0.0)
    {
        crossfadeLength.store (rampLength (rate, seconds));
        // process consumes this flag at its next block and ends any running crossfade.
        endCrossfadeRequested.store (true, std::memory_order_release);
    }
}

bool IrConvolver::waitForPendingBuild (int) const
{
    return true;
}

void IrConvolver::freeEverything()
{
    // Retired storage is freed first, then the slots' contents, then everything the audio side
    // holds.
    retired.disposeAll();
    readyKernel.clear();
    spareHistory.clear();
    delete current;
    delete incoming;
    delete candidate;
    delete history;
    current = incoming = candidate = nullptr;
    history = nullptr;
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

void IrConvolver::retire (Kernel* e, History* h) noexcept
{
    if (e == nullptr && h == nullptr)
        return;
    retired.push ({ e, h });
}

void IrConvolver::takeSpareHistory() noexcept
{
    History* spare = spareHistory.take();
    if (spare == nullptr)
        return;

    // A spare no larger than the history in use is of no help, so it is retired unused.
    if (spare->capacity <= history->capacity)
    {
        retire (nullptr, spare);
        return;
    }

    // Move the input spectra over, newest first, keeping the head slot index.
    const int oldCap = history->capacity, newCap = spare->capacity;
    for (int k = 0; k < oldCap; ++k)
    {
        // Each slot keeps its distance from the head, so computeTail's (head - k) indexing still
        // finds the same partitions. For example, with oldCap 4, newCap 6 and head 1, old slots 1,
        // 0, 3, 2 go to 1, 0, 5, 4.
        const int from = (historyHead - k + oldCap) % oldCap;
        const int to = (historyHead - k + newCap) % newCap;
        std::memcpy (spare->spectra.get() + (std::size_t) to * slotFloats,
                     historySlot (from), sizeof (float) * slotFloats);
    }
    // The old history is retired rather than deleted, because the audio thread does not free
    // memory.
    retire (nullptr, history);
    history = spare;
}

void IrConvolver::install (Kernel* k) noexcept
{
    if (k == nullptr)
        return;
    if (! prepared || k->partitionSize != partitionSize)
    {
        retire (k, nullptr);
        return;
    }
    // A candidate that was never installed is replaced by the newer kernel.
    retire (candidate, nullptr); // superseded before it was installed
    candidate = k;
    irPendingFlag.store (true, std::memory_order_release);
}

void IrConvolver::pickUpKernel() noexcept
{
    if (Kernel* k = readyKernel.take())
        install (k);

    // The candidate waits while a crossfade runs, or until a history with at least its partition
    // count has arrived.
    if (candidate == nullptr || crossfading || candidate->numPartitions > history->capacity)
        return;

    startCrossfade (std::exchange (candidate, nullptr));
    // The pending flag clears only when no newer kernel is already waiting.
    if (readyKernel.isEmpty())
        irPendingFlag.store (false, std::memory_order_release);
}

void IrConvolver::computeTail (const Kernel& e, float* tail) noexcept
{
    std::memset (tail, 0, sizeof (float) * (std::size_t) (2 * numBins));
    const int cap = history->capacity;
    // Slot head - k holds the input from k partitions ago. Partition 0 is left out because the
    // head slot changes on every chunk, so renderChunk adds it.
    for (int k = 1; k < e.numPartitions; ++k)
        spectral::multiplyAccumulate (tail, historySlot ((historyHead - k + cap) % cap),
                            e.partition (k), numBins);
}

void IrConvolver::renderChunk (const Kernel& e, const float* tail, float* out) noexcept
{
    // The accumulator gets the tail plus the head spectrum times the kernel's first partition.
    spectral::multiplyAdd (accumulator.get(), tail, historySlot (historyHead), e.spectra.get(), numBins);
    fftwf_execute_dft_c2r (plans.inverse, asComplex (accumulator.get()), out);
}

void IrConvolver::startCrossfade (Kernel* e) noexcept
{
    // The older partitions' sum of the new response for the partition in
    // progress (at a partition start the process loop computes it anyway).
    if (fillPos > 0)
        computeTail (*e, tailIncoming);

    // Nothing has come out since prepare or reset: there is nothing to fade
    // from, and the new response takes over at its first sample.
    const int length = crossfadeLength.load (std::memory_order_relaxed);
    if (length <= 0 || nothingProcessedSinceReset)
    {
        retire (current, nullptr);
        current = e;
        // The tail computed into tailIncoming now belongs to the new current response.
        std::swap (tailCurrent, tailIncoming);
        return;
    }

    incoming = e;
    fadePos = 0;
    fadeLength = length;
    crossfading = true;
    crossfadingFlag.store (true);
}

void IrConvolver::finishCrossfade() noexcept
{
    retire (current, nullptr);
    current = incoming;
    incoming = nullptr;
    std::swap (tailCurrent, tailIncoming);
    crossfading = false;
    crossfadingFlag.store (false);
}

void IrConvolver::process (float* channel, int n) noexcept
{
    if (! prepared || channel == nullptr || n <= 0)
        return;

    // A relaxed load first skips the read-modify-write on most blocks. The request is consumed
    // even when no crossfade runs.
    if (endCrossfadeRequested.load (std::memory_order_relaxed)
        && endCrossfadeRequested.exchange (false, std::memory_order_acquire) && crossfading)
        finishCrossfade();

    retired.flushOverflow(); // storage the ring had no room for earlier

    // The history comes before the kernel, so a kernel that needs the larger history can start in
    // this same block.
    takeSpareHistory();
    pickUpKernel();

    const int P = partitionSize;
    float* frame = inputFrame.get();
    int done = 0;

    while (done < n)
    {
        // A chunk stops at the partition boundary. For example, with P = 512, fillPos 400 and n =
        // 300, the chunks are 112 and then 188 samples.
        const int m = std::min (n - done, P - fillPos);
        float* y = channel + done;

        copySanitised (frame + P + fillPos, y, m);
        // The whole frame is transformed again on every chunk. The part of the current half not
        // yet filled is still zero from the last shift, so the head slot holds the partial
        // partition's spectrum.
        fftwf_execute_dft_r2c (plans.forward, frame, asComplex (historySlot (historyHead)));

        // The older slots do not change within a partition, so tails are computed only at its
        // start, or by startCrossfade when it starts mid-partition.
        if (fillPos == 0)
        {
            computeTail (*current, tailCurrent);
            if (crossfading)
                computeTail (*incoming, tailIncoming);
        }

        renderChunk (*current, tailCurrent, outCurrent.get());
        // Overlap-save keeps the second half of the inverse output, and this chunk starts at
        // fillPos within it.
        const float* a = outCurrent.get() + P + fillPos;

        if (crossfading)
        {
            renderChunk (*incoming, tailIncoming, outIncoming.get());
            const float* b = outIncoming.get() + P + fillPos;
            // Sample i of the fade (counting from 0) gets gain (i + 1) / L.
            const float step = 1.0f / (float) fadeLength;
            // For example, with L = 100, fadePos 90 and m = 32, ten samples get gains 0.91 to 1.00
            // and the other 22 are copied from the new response.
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
            // The filled partition becomes the previous half, and the new half starts at zero.
            std::memcpy (frame, frame + P, sizeof (float) * (std::size_t) P);
            std::memset (frame + P, 0, sizeof (float) * (std::size_t) P);
            fillPos = 0;
            // The head moves forward, so the oldest slot is overwritten by the next partition.
            historyHead = (historyHead + 1) % history->capacity;
        }
    }
    nothingProcessedSinceReset = false;
}

void IrConvolver::reset() noexcept
{
    if (! prepared)
        return;

    // Finishing the crossfade makes the incoming response current before the state is cleared.
    if (crossfading)
        finishCrossfade();

    inputFrame.clear();
    history->spectra.clear();
    tailA.clear();
    tailB.clear();
    fillPos = 0;
    historyHead = 0;
    nothingProcessedSinceReset = true;
}
} // namespace orbisona
