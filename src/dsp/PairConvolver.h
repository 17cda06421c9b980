#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include <juce_core/juce_core.h>

#include "dsp/FftwSupport.h"
#include "dsp/PairKernel.h"
#include "dsp/RetireRing.h"

namespace orbisona
{
/** One mono input convolved with a stereo pair of impulse responses (a
    PairKernel) into two ear outputs, with no latency, for long responses at
    small blocks; the kernel can be replaced at run time with a linear
    crossfade.

    How it convolves: non-uniformly partitioned overlap-save on FFTW (see
    PartitionScheme). Level 0 (partitions of P0 samples, the next power of two
    of the maximum block size) runs at every process call on the input gathered
    so far, like IrConvolver, so the output has no delay. The later levels use
    longer partitions; their input frames complete every Q samples and their
    output is due Q samples after that, so their work (a forward transform,
    the products, two inverse transforms) is cut into units that run in
    proportion to the samples processed over those Q samples: no block pays
    for a whole long partition at once. Per level there is one forward
    transform of the input shared by both ears and by the old and the new kernel
    during a crossfade, and one inverse transform per ear and kernel after the
    partitions' products are summed.

    Kernel hand-over (as IrConvolver): install (audio thread, start of a
    block) makes a kernel the candidate; a newer candidate replaces one not yet
    installed (the older one is retired). The candidate starts a crossfade as
    soon as none runs. The first kernel installed after prepare or reset,
    before any sample was processed, takes over at once. Before any kernel the
    output is silence.

    Crossfade: linear over L = floor(sampleRate x duration) samples, sample i
    of a fade being old x (1 - (i+1)/L) + new x (i+1)/L. Each level fades on
    its own, with that ramp, from the first sample where it has the new
    kernel's output: level 0 at once, level l within 2 Q_l samples of the
    install (the input frames already in flight are finished for the old
    kernel only). The new kernel is therefore fully in at most
    L + 2 Q_last samples after install (getLongestHandOver); until then
    isCrossfading is true and a newer candidate waits. The old and the new
    kernel share the input history, so the new kernel's output is exact from
    its first sample.

    Units: samples, Hz, seconds. Latency: none.

    Threads:
    - prepare, destruction: message thread, audio stopped; they allocate.
    - ensureCapacity, collectRetired: any thread but the audio thread (an
      internal mutex serialises them; the audio thread never takes it); they
      allocate or free.
    - setCrossfadeDuration, isCrossfading: any thread (atomics).
    - install, process, reset: audio thread; no allocation, no waiting, no I/O.
*/
class PairConvolver
{
public:
    PairConvolver();
    ~PairConvolver();

    PairConvolver (const PairConvolver&) = delete;
    PairConvolver& operator= (const PairConvolver&) = delete;

    /** Prepares for `sampleRate` (Hz) and blocks of up to `maxBlockSize`
        samples (longer blocks work too, in several partitions, with uneven
        work). Clears the convolution state and ends a crossfade. The newest
        kernel (in use, fading in or waiting) is kept if it has this block
        size's partition scheme, else dropped: the output is silence until a
        kernel built for the new block size is installed. Message thread,
        audio stopped; allocates. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Same with an explicit partition scheme (benchmarks compare schemes);
        kernels must then come from a builder prepared with that scheme. */
    void prepare (double sampleRate, const PartitionScheme& scheme);

    /** Makes sure kernels of up to `kernelLength` samples can be installed
        without allocating on the audio thread (a larger input history is handed
        over through a slot, taken at the next process). Call before handing
        such a kernel to the audio thread; it is kept across prepare. A
        kernel longer than the history waits as candidate until the history
        arrives. Not the audio thread; allocates. */
    void ensureCapacity (int kernelLength);

    /** Audio thread, start of a block: takes ownership of `kernel` as the
        candidate. A kernel of another scheme is retired unused. */
    void install (PairKernel* kernel) noexcept;

    /** Convolves `n` samples of `input` into `left` and `right` (overwritten).
        `input` may be the same array as `left` or `right`. Non-finite input
        samples are taken as 0. Before prepare both outputs are silence.
        Audio thread. */
    void process (const float* input, float* left, float* right, int n) noexcept;

    /** Clears the input history and the pending partial work and ends a
        crossfade (the newest installed kernel takes over). Audio thread. */
    void reset() noexcept;

    /** Crossfade length := floor(sampleRate x seconds) samples (below 0
        counts as 0). After prepare a crossfade in progress ends at once: each
        level switches to the new kernel as soon as it has its output. Any
        thread. */
    void setCrossfadeDuration (double seconds);

    /** Frees the kernels and histories the audio thread retired. Not the
        audio thread. */
    void collectRetired();

    /** True from the start of a crossfade until the new kernel is fully in. */
    bool isCrossfading() const noexcept { return crossfadingFlag.load(); }

    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    int getCrossfadeLength() const noexcept { return crossfadeLength.load (std::memory_order_relaxed); }
    const PartitionScheme& getScheme() const noexcept { return scheme; }

    /** The longest time, in samples, from install (with no crossfade
        running) until the new kernel is fully in: the crossfade length plus
        two partitions of the last level (0 before prepare). */
    int getLongestHandOver() const noexcept;

    struct History;
    struct Level;

private:
    struct Retired
    {
        PairKernel* kernel = nullptr;
        History* history = nullptr;
        void dispose();
    };

    void freeEverything();
    std::unique_ptr<History> makeHistory (const std::array<int, PartitionScheme::maxLevels>& capacity) const;

    // ---- audio side
    void retire (PairKernel* k, History* h) noexcept { retired.push ({ k, h }); }
    void takeSpareHistory() noexcept;
    void pickUpCandidate() noexcept;
    void startCrossfade (PairKernel* k) noexcept;
    void finishCrossfade() noexcept;
    bool fits (const PairKernel& k) const noexcept;
    void processChunk (const float* in, float* left, float* right, int m) noexcept;
    void headTails (int lane) noexcept;
    void renderHead (int lane, int m) noexcept;
    void mixLevelOutput (Level& lv, int m, float* left, float* right) noexcept;
    void runWork (int level, int m) noexcept;
    double doUnit (int level) noexcept;
    double remainingWork (int level) const noexcept;
    void periodBoundary (int level) noexcept;
    void levelDone (int level) noexcept;
    const PairKernel* laneKernel (int lane) const noexcept { return lane == 0 ? current : incoming; }

    // ---- configuration: written by prepare (audio stopped)
    std::atomic<double> sampleRate { 0.0 };
    PartitionScheme scheme;
    bool prepared = false;
    std::unique_ptr<Level[]> levels;
    fftw::AlignedFloats ring; // time-domain input of the last ringSize samples
    unsigned ringMask = 0;
    fftw::AlignedFloats scratch; // 2 Q_last, inverse transform output

    // ---- crossfade settings
    std::atomic<double> crossfadeSeconds { 0.05 };
    std::atomic<int> crossfadeLength { 0 };
    std::atomic<bool> endCrossfadeRequested { false };

    // ---- other threads -> audio
    std::mutex mutex; // never taken by the audio thread
    int reservedLength = 0;                                         // (mutex)
    std::array<int, PartitionScheme::maxLevels> providedCapacity {}; // (mutex)
    HandOverSlot<History> spareHistory;

    // ---- audio -> other threads
    RetireRing<Retired> retired;

    // ---- audio-owned state
    PairKernel* current = nullptr;   // kernel in use (a silent one before any install)
    PairKernel* incoming = nullptr;  // kernel fading in
    PairKernel* candidate = nullptr; // kernel waiting to be installed
    History* history = nullptr;
    unsigned ringWrite = 0;
    bool crossfading = false;
    bool nothingProcessedSinceReset = true;
    int fadeLength = 0; // of the crossfade in progress
    std::atomic<bool> crossfadingFlag { false };

    JUCE_LEAK_DETECTOR (PairConvolver)
};
} // namespace orbisona
