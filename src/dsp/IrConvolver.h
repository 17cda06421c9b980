#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/FftwSupport.h"

namespace orbisona::detail
{
class IrBuildThread;
}

/** One mono convolution channel whose impulse response can be replaced at run
    time from any thread, with a linear crossfade from the old response's output
    to the new one's.

    The convolution is a uniformly partitioned overlap-save scheme on FFTW with
    no added latency: every process call transforms the input gathered so far in
    the current partition (P samples, the next power of two of the maximum block
    size), multiplies it with the first partition of the response, adds the
    contribution of the older input partitions (a frequency-domain delay line of
    input spectra, summed once per partition) and transforms back. Blocks of any
    length, partial partitions included, come out without delay.

    A new response goes through a hand-over slot: setIr copies it into pending
    storage under a spin lock and wakes a background builder thread shared by all
    convolvers of the process, which transforms it into a new engine (the
    partition spectra). The audio thread picks a finished engine up with a
    try-lock at the start of a block and never waits for one: while the new
    engine is being built the old response stays in use. Because the input
    spectra do not depend on the response, the old and the new engine share one
    delay line, so the new response's output is exact from its first sample.
    During a crossfade both engines run on the same input and their outputs are
    mixed with a linear ramp of exactly floor(sampleRate x duration) samples: the
    i-th output sample of the fade (i = 0 .. L-1) is old x (1 - (i+1)/L) +
    new x (i+1)/L. A response handed over while a crossfade runs waits for the end
    of that crossfade; responses handed over before the audio thread took one
    replace it, so only the newest is installed.

    Engine storage is recycled between the builder and the audio thread, so a
    steady stream of updates allocates nothing once every buffer has reached the
    largest response size. Before the first response the convolver holds a
    one-sample unit impulse (it passes the signal unchanged).

    Threads:
    - prepare, reserve, waitForPendingBuild, destruction: message thread, with the
      audio thread stopped for prepare and destruction. They may allocate.
    - setIr, setCrossfadeDuration: any thread, the audio thread included. setIr
      copies the samples under the slot's spin lock and wakes the builder with a
      semaphore post; it allocates only when the response is longer than any
      handed over or reserved before.
    - process, reset: audio thread. No allocation, no waiting, no I/O.
*/
class IrConvolver
{
public:
    IrConvolver();
    ~IrConvolver();

    IrConvolver (const IrConvolver&) = delete;
    IrConvolver& operator= (const IrConvolver&) = delete;

    /** Prepares for `sampleRate` (Hz) and blocks of up to `maxBlockSize`
        samples (longer blocks work, in several partitions). Clears the
        convolution state and ends a crossfade. The response in use is kept (or,
        if one is pending, the pending one is installed at once, without a
        crossfade). Every response handed over afterwards must be at this sample
        rate. Message thread, audio stopped; allocates. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Sizes the pending storage and the input history for responses of up
        to `maxIrLength` samples, so that handing such responses over allocates
        nothing on the caller's side. Optional. Message thread; allocates. */
    void reserve (int maxIrLength);

    /** Hands a new impulse response (channel 0 of `ir`, at the prepared sample
        rate) over to the audio thread. The samples are copied into the
        convolver's pending storage; the buffer itself is released when it goes
        out of scope on the caller's side. A response still pending is replaced.
        A response of zero samples becomes a one-sample unit impulse.
        Non-finite samples are taken as 0. Any thread. */
    void setIr (juce::AudioBuffer<float>&& ir);

    /** The same from a plain array of `numSamples` samples (no buffer needed). */
    void setIr (const float* samples, int numSamples);

    /** Sets the crossfade length to floor(sampleRate x seconds) samples
        (seconds below 0 count as 0). Before prepare only the duration is
        stored. After prepare a crossfade in progress ends at once: the new
        response takes over at the next block. Any thread. */
    void setCrossfadeDuration (double seconds);

    /** Convolves `n` samples of `channel` in place. Installs a finished pending
        response first when it can take the slot's lock at once and no
        crossfade is running. Before prepare the samples pass unchanged.
        Non-finite input samples are taken as 0. Audio thread. */
    void process (float* channel, int n) noexcept;

    /** Clears the input history and the partial partition, and ends a
        crossfade in progress (the newest installed response takes over).
        Audio thread; no allocation. */
    void reset() noexcept;

    /** True while a crossfade runs (any thread, informative). */
    bool isCrossfading() const noexcept { return crossfadingFlag.load (std::memory_order_relaxed); }

    /** True while a handed-over response has not been installed (any thread). */
    bool isIrPending() const noexcept { return irPendingFlag.load (std::memory_order_acquire); }

    /** Blocks until the newest handed-over response has been built and waits
        only for the audio thread to install it, or until `timeoutMs` passed.
        Returns true when nothing is left to build. For offline rendering and
        tests; never on the audio thread. */
    bool waitForPendingBuild (int timeoutMs) const;

    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    double getCrossfadeDuration() const noexcept { return crossfadeSeconds.load (std::memory_order_relaxed); }
    /** Crossfade length in samples (0 before prepare). */
    int getCrossfadeLength() const noexcept { return crossfadeLength.load (std::memory_order_relaxed); }
    /** Partition size P in samples (0 before prepare). */
    int getPartitionSize() const noexcept { return partitionSize; }

    // Internal storage types (defined in the implementation).
    struct Engine;
    struct History;

private:
    friend class orbisona::detail::IrBuildThread;

    struct Retired
    {
        Engine* engine = nullptr;
        History* history = nullptr;
    };

    // ---- builder side (builder thread, or prepare/reserve/destructor under
    //      the builder's mutex)
    void buildPending();
    Engine* makeEngine (const float* ir, int length, int minCapacity);
    void fillEngine (Engine& e, const float* ir, int length);
    void collectRetired();
    void freeEverything();
    int partitionsFor (int irLength) const noexcept;

    // ---- audio side
    void takeSpareHistory() noexcept;
    void pickUpEngine() noexcept;
    void startCrossfade (Engine* e) noexcept;
    void finishCrossfade() noexcept;
    void computeTail (const Engine& e, float* tail) noexcept;
    void renderChunk (const Engine& e, const float* tail, float* out) noexcept;
    void retire (Engine* e, History* h) noexcept;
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

    // ---- hand-over slot: pendingIr, pendingLength, irPending and
    //      pendingGeneration are guarded by irLock
    juce::SpinLock irLock;
    std::vector<float> pendingIr;
    int pendingLength = 0;
    bool irPending = false;
    std::uint64_t pendingGeneration = 0;
    std::atomic<bool> irPendingFlag { false };                // mirror of irPending
    std::atomic<std::uint64_t> requestedGeneration { 0 };    // newest handed over
    std::atomic<std::uint64_t> publishedGeneration { 0 };    // newest built
    std::atomic<bool> buildRequested { false };

    // ---- builder -> audio: newest finished engine, and a larger history
    std::atomic<Engine*> readyEngine { nullptr };
    std::atomic<History*> spareHistory { nullptr };

    // ---- audio -> builder: storage no longer used (single producer/consumer ring)
    static constexpr unsigned retiredCapacity = 16;
    std::array<Retired, retiredCapacity> retiredRing {};
    std::atomic<unsigned> retiredWrite { 0 }, retiredRead { 0 };
    std::array<Retired, retiredCapacity> retiredOverflow {}; // audio side, when the ring is full
    int numOverflow = 0;

    // ---- builder-owned
    std::vector<Engine*> freeEngines;
    std::vector<float> buildIr;
    orbisona::fftw::AlignedFloats buildTime;
    int historyCapacityProvided = 0; // largest history handed to the audio side, in partitions
    std::uint64_t lastBuiltGeneration = 0;
    int reservedLength = 0;

    // ---- audio-owned state
    Engine* current = nullptr;   // response in use
    Engine* incoming = nullptr;  // response faded in while crossfading
    Engine* candidate = nullptr; // finished engine waiting to be installed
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
    int fadePos = 0, fadeLength = 0;
    std::atomic<bool> crossfadingFlag { false };

    std::shared_ptr<orbisona::detail::IrBuildThread> builder;

    JUCE_LEAK_DETECTOR (IrConvolver)
};
