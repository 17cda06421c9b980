#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/FftwSupport.h"
#include "dsp/PartitionedKernel.h"
#include "dsp/RetireRing.h"

#include <mutex>
namespace orbisona
{

/** One mono convolution channel whose impulse response can be replaced at run
    time, with a linear crossfade from the old response's output to the new
    one's.

    The convolution is a uniformly partitioned overlap-save scheme on FFTW with
    no added latency: every process call transforms the input gathered so far in
    the current partition (P samples, the next power of two of the maximum block
    size), multiplies it with the first partition of the response, adds the
    contribution of the older input partitions (a frequency-domain delay line of
    input spectra, summed once per partition) and transforms back. Blocks of any
    length, partial partitions included, come out without delay.

    Responses arrive as PartitionedKernels built off the audio thread (see
    KernelBuilder). Two ways in:
    - install (audio thread, at the start of a block): the kernel taken from a
      published set becomes the candidate;
    - handOver / setIr (any other thread): the kernel goes into a hand-over
      slot that the next process call takes without waiting.
    A candidate starts a crossfade as soon as no crossfade runs; a newer one
    replaces a candidate not yet installed, so only the newest is installed.
    Because the input spectra do not depend on the response, the old and the
    new response share one delay line: the new response's output is exact from
    its first sample. During a crossfade both run on the same input and their
    outputs are mixed with a linear ramp of exactly floor(sampleRate x duration)
    samples: the i-th output sample of the fade (i = 0 .. L-1) is
    old x (1 - (i+1)/L) + new x (i+1)/L. The first response installed after
    prepare or reset, before any sample was processed, takes over without a
    crossfade: nothing has been heard that it could click against.

    Kernels the audio thread no longer needs go into a retire ring and are
    freed by collectRetired (any thread but the audio thread). Before the first
    response the convolver holds a one-sample unit impulse.

    Latency: none. Units: samples, Hz, seconds.

    Threads:
    - prepare, reserve, destruction: message thread with the audio thread
      stopped. They allocate.
    - handOver, setIr, collectRetired, ensureHistory: any thread but the audio
      thread (serialised by an internal mutex the audio thread never takes).
      They allocate.
    - setCrossfadeDuration: any thread (atomic stores).
    - install, process, reset: audio thread. No allocation, no waiting, no I/O.
*/
class IrConvolver
{
public:
    using Kernel = orbisona::PartitionedKernel;

    IrConvolver();
    ~IrConvolver();

    IrConvolver (const IrConvolver&) = delete;
    IrConvolver& operator= (const IrConvolver&) = delete;

    /** Prepares for `sampleRate` (Hz) and blocks of up to `maxBlockSize`
        samples (longer blocks work, in several partitions). Clears the
        convolution state and ends a crossfade. The response in use is rebuilt
        for the new partition size (or, if one is waiting in the hand-over slot,
        that one is installed at once, without a crossfade). Every response
        handed over afterwards must be at this sample rate. Message thread,
        audio stopped; allocates. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Sizes the input history for responses of up to `maxIrLength` samples,
        so that installing such responses needs no larger history. Optional.
        Not the audio thread; allocates. */
    void reserve (int maxIrLength);

    /** Builds a kernel from channel 0 of `ir` (or `numSamples` samples at
        `samples`) on the calling thread and hands it over. A response of zero
        samples becomes a one-sample unit impulse; non-finite samples are taken
        as 0. Before prepare only the response is kept (prepare builds it).
        Not the audio thread; allocates. */
    void setIr (juce::AudioBuffer<float>&& ir);
    void setIr (const float* samples, int numSamples);

    /** Hands a kernel built for this convolver's partition size over through
        the slot; a kernel still waiting there is freed. Also provides a larger
        input history first when the kernel needs one. Not the audio thread. */
    void handOver (std::unique_ptr<Kernel> kernel);

    /** Makes sure the audio thread will have an input history of at least
        `numPartitions` partitions before it installs a kernel that long (a
        larger history is handed over through a slot). Not the audio thread. */
    void ensureHistory (int numPartitions);

    /** Frees the kernels and histories the audio thread retired. Not the
        audio thread. */
    void collectRetired();

    /** Takes ownership of `kernel` as the candidate (audio thread, before
        process). A kernel of another partition size is retired unused. */
    void install (Kernel* kernel) noexcept;

    /** Sets the crossfade length to floor(sampleRate x seconds) samples
        (seconds below 0 count as 0). Before prepare only the duration is
        stored. After prepare a crossfade in progress ends at once: the new
        response takes over at the next block. Any thread. */
    void setCrossfadeDuration (double seconds);

    /** Convolves `n` samples of `channel` in place. Takes a kernel waiting in
        the hand-over slot, then installs the candidate when no crossfade runs.
        Before prepare the samples pass unchanged. Non-finite input samples are
        taken as 0. Audio thread. */
    void process (float* channel, int n) noexcept;

    /** Clears the input history and the partial partition, and ends a
        crossfade in progress (the newest installed response takes over).
        Audio thread; no allocation. */
    void reset() noexcept;

    /** True while a crossfade runs (any thread; sequentially consistent). */
    bool isCrossfading() const noexcept { return crossfadingFlag.load(); }

    /** True while a handed-over or installed response has not started its
        crossfade yet (any thread, informative). */
    bool isIrPending() const noexcept { return irPendingFlag.load (std::memory_order_acquire); }

    /** Kernels are built on the caller's thread, so nothing is ever left to
        build: returns true. Kept for callers that wait for a hand-over. */
    bool waitForPendingBuild (int timeoutMs) const;

    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    double getCrossfadeDuration() const noexcept { return crossfadeSeconds.load (std::memory_order_relaxed); }
    /** Crossfade length in samples (0 before prepare). */
    int getCrossfadeLength() const noexcept { return crossfadeLength.load (std::memory_order_relaxed); }
    /** Partition size P in samples (0 before prepare). */
    int getPartitionSize() const noexcept { return partitionSize; }

    struct History;

private:
    struct Retired
    {
        Kernel* kernel = nullptr;
        History* history = nullptr;
        void dispose();
    };

    void freeEverything();
    void collectRetiredLocked();

    // ---- audio side
    void takeSpareHistory() noexcept;
    void pickUpKernel() noexcept;
    void startCrossfade (Kernel* k) noexcept;
    void finishCrossfade() noexcept;
    void computeTail (const Kernel& k, float* tail) noexcept;
    void renderChunk (const Kernel& k, const float* tail, float* out) noexcept;
    void retire (Kernel* k, History* h) noexcept;
    float* historySlot (int index) const noexcept;

    // ---- configuration: written by prepare (audio stopped), read by all
    std::atomic<double> sampleRate { 0.0 };
    int partitionSize = 0;      // P
    int fftSize = 0;            // 2P
    int numBins = 0;            // P + 1
    std::size_t slotFloats = 0; // floats per spectrum, padded for alignment
    orbisona::fftw::RealPlans plans;
    bool prepared = false;

    // ---- crossfade settings: written by setCrossfadeDuration / prepare
    std::atomic<double> crossfadeSeconds { 0.05 };
    std::atomic<int> crossfadeLength { 0 };
    std::atomic<bool> endCrossfadeRequested { false };

    // ---- other threads -> audio: newest handed-over kernel, a larger history
    std::mutex handOverMutex;                       // never taken by the audio thread
    orbisona::KernelBuilder builder;                // guarded by handOverMutex
    std::vector<float> unpreparedIr;                // response set before prepare (handOverMutex)
    int historyCapacityProvided = 0;                // largest history handed to the audio side (handOverMutex)
    int reservedLength = 0;                         // (handOverMutex)
    orbisona::HandOverSlot<Kernel> readyKernel;
    orbisona::HandOverSlot<History> spareHistory;
    std::atomic<bool> irPendingFlag { false };

    // ---- audio -> other threads: storage no longer used
    orbisona::RetireRing<Retired> retired;

    // ---- audio-owned state
    Kernel* current = nullptr;   // response in use
    Kernel* incoming = nullptr;  // response faded in while crossfading
    Kernel* candidate = nullptr; // kernel waiting to be installed
    History* history = nullptr;  // input spectra, one slot per partition
    int historyHead = 0;         // slot of the partition being filled
    int fillPos = 0;             // samples of the current partition gathered so far
    orbisona::fftw::AlignedFloats inputFrame;   // 2P: previous partition | current one
    orbisona::fftw::AlignedFloats tailA, tailB; // sums of the older partitions' products
    float* tailCurrent = nullptr;
    float* tailIncoming = nullptr;
    orbisona::fftw::AlignedFloats accumulator; // spectrum handed to the inverse transform
    orbisona::fftw::AlignedFloats outCurrent, outIncoming; // 2P each
    bool crossfading = false;
    bool nothingProcessedSinceReset = true; // since prepare or reset
    int fadePos = 0, fadeLength = 0;
    std::atomic<bool> crossfadingFlag { false };

    JUCE_LEAK_DETECTOR (IrConvolver)
};
} // namespace orbisona
