#include "dsp/PairConvolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/SpectralMath.h"

namespace orbisona
{
using fftw::AlignedFloats;
constexpr int maxLevels = PartitionScheme::maxLevels;

//==============================================================================
/** Frequency-domain delay lines, one per level: the spectra of the latest
    input frames, one slot per partition, each used as a ring. */
struct PairConvolver::History
{
    std::array<int, maxLevels> capacity {};
    std::array<std::size_t, maxLevels> offset {};
    std::array<std::size_t, maxLevels> slotFloats {};
    AlignedFloats spectra;

    float* slot (int level, int index) const noexcept
    {
        return spectra.get() + offset[(size_t) level] + (std::size_t) index * slotFloats[(size_t) level];
    }
};

/** Per-level state. Lane 0 is the kernel in use, lane 1 the one fading in. */
struct PairConvolver::Level
{
    enum class Fade
    {
        steady,    // lane 0 only
        waiting,   // a new kernel arrived mid-period: this period's work is for lane 0 only
        preparing, // this period's work includes lane 1; its output is read from the next period on
        fading,    // both lanes' outputs are read, mixed with the ramp
        done       // the ramp ended: lane 1 only
    };

    int q = 0;                 // partition size, samples
    int bins = 0;              // q + 1
    std::size_t slotFloats = 0;
    fftw::RealPlans plans;
    double fftWeight = 0.0, macPairWeight = 0.0; // estimated costs of the work units

    AlignedFloats frame;       // 2q: level 0: previous partition | current one; later levels: the frame to transform
    AlignedFloats acc;         // 2 slots: the left and right spectra being summed
    AlignedFloats tails;       // level 0: [lane][ear] sums of the older partitions' products
    AlignedFloats outs;        // level 0: [lane][ear] q samples; later levels: [lane][buffer][ear] q samples
    float* tail[2][2] {};
    float* out[2][2][2] {};    // lane, buffer, ear (level 0 uses buffer 0)

    int head = 0;              // history slot of the newest frame
    int fill = 0;              // level 0: samples of the current partition gathered so far

    // later levels
    int phase = 0, initialPhase = 0; // samples since the last frame boundary
    unsigned frameEnd = 0;           // ring position of the last frame boundary
    int readyBuffer = 0;             // buffer read in this period; the other one is being computed
    bool computing[2] {}, readyValid[2] {}, nextValid[2] {};
    bool transformDone = true;
    int workLane = 2, workPart = 0;

    Fade fade = Fade::steady;
    int fadePos = 0;
};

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

void copySanitised (float* dest, const float* src, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        dest[i] = std::isfinite (src[i]) ? src[i] : 0.0f;
}

/** dst += the old output `a` fading out and the new output `b` fading in, the
    fade being at sample `fadePos` of `length`; null arrays are silence. */
void addFaded (float* dst, const float* a, const float* b, int fadePos, int length, int m) noexcept
{
    const int count = std::min (m, std::max (0, length - fadePos));
    const float step = length > 0 ? 1.0f / (float) length : 0.0f;
    const int first = fadePos + 1;
    for (int i = 0; i < count; ++i)
    {
        const float g = (float) (first + i) * step;
        dst[i] += (a != nullptr ? a[i] * (1.0f - g) : 0.0f) + (b != nullptr ? b[i] * g : 0.0f);
    }
    if (b != nullptr)
        for (int i = count; i < m; ++i)
            dst[i] += b[i];
}

void addTo (float* dst, const float* src, int m) noexcept
{
    if (src != nullptr)
        for (int i = 0; i < m; ++i)
            dst[i] += src[i];
}

inline fftwf_complex* asComplex (float* p) noexcept { return reinterpret_cast<fftwf_complex*> (p); }
} // namespace

void PairConvolver::Retired::dispose()
{
    delete kernel;
    delete history;
}

//==============================================================================
PairConvolver::PairConvolver() = default;

PairConvolver::~PairConvolver()
{
    const std::lock_guard<std::mutex> guard (mutex);
    freeEverything();
}

void PairConvolver::freeEverything()
{
    retired.disposeAll();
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

std::unique_ptr<PairConvolver::History> PairConvolver::makeHistory (const std::array<int, maxLevels>& capacity) const
{
    auto h = std::make_unique<History>();
    std::size_t total = 0;
    for (int l = 0; l < scheme.numLevels; ++l)
    {
        h->capacity[(size_t) l] = std::max (1, capacity[(size_t) l]);
        h->slotFloats[(size_t) l] = PairKernelBuilder::slotFloatsFor (scheme.size[(size_t) l]);
        h->offset[(size_t) l] = total;
        total += (std::size_t) h->capacity[(size_t) l] * h->slotFloats[(size_t) l];
    }
    h->spectra.allocate (total);
    return h;
}

void PairConvolver::prepare (double newSampleRate, int maxBlockSize)
{
    prepare (newSampleRate, PartitionScheme::forBlockSize (maxBlockSize));
}

void PairConvolver::prepare (double newSampleRate, const PartitionScheme& newScheme)
{
    jassert (newScheme.numLevels > 0);
    const std::lock_guard<std::mutex> guard (mutex);

    // The newest kernel is kept if it fits the new scheme.
    PairKernel* keep = candidate != nullptr ? candidate : (incoming != nullptr ? incoming : current);
    if (keep != nullptr && keep->scheme != newScheme)
        keep = nullptr;
    if (keep == candidate)
        candidate = nullptr;
    else if (keep == incoming)
        incoming = nullptr;
    else if (keep == current)
        current = nullptr;
    freeEverything();

    scheme = newScheme;
    const int L = scheme.numLevels;
    levels = std::make_unique<Level[]> ((size_t) L);
    for (int l = 0; l < L; ++l)
    {
        auto& lv = levels[(size_t) l];
        lv.q = scheme.size[(size_t) l];
        lv.bins = lv.q + 1;
        lv.slotFloats = PairKernelBuilder::slotFloatsFor (lv.q);
        lv.plans = fftw::realPlans (2 * lv.q);
        // Rough costs in complex multiply-adds: a real transform of N points
        // costs about N/4 log2 N of them.
        lv.fftWeight = 0.5 * lv.q * std::log2 (2.0 * lv.q);
        lv.macPairWeight = 2.0 * lv.bins;
        lv.frame.allocate ((std::size_t) (2 * lv.q));
        lv.acc.allocate (2 * lv.slotFloats);
        if (l == 0)
        {
            lv.tails.allocate (4 * lv.slotFloats);
            lv.outs.allocate ((std::size_t) (4 * lv.q));
            for (int lane = 0; lane < 2; ++lane)
                for (int ear = 0; ear < 2; ++ear)
                {
                    lv.tail[lane][ear] = lv.tails.get() + (std::size_t) (2 * lane + ear) * lv.slotFloats;
                    lv.out[lane][0][ear] = lv.outs.get() + (std::size_t) ((2 * lane + ear) * lv.q);
                }
        }
        else
        {
            lv.outs.allocate ((std::size_t) (8 * lv.q));
            for (int lane = 0; lane < 2; ++lane)
                for (int b = 0; b < 2; ++b)
                    for (int ear = 0; ear < 2; ++ear)
                        lv.out[lane][b][ear] = lv.outs.get() + (std::size_t) ((4 * lane + 2 * b + ear) * lv.q);
            // Stagger the levels' frame boundaries, so that their transforms
            // fall in different blocks.
            lv.initialPhase = (l * scheme.size[0]) % lv.q;
        }
    }
    const int qLast = scheme.size[(size_t) (L - 1)];
    ring.allocate ((std::size_t) juce::nextPowerOfTwo (2 * qLast + scheme.size[0]));
    ringMask = (unsigned) ring.size() - 1;
    scratch.allocate ((std::size_t) (2 * qLast));

    // The silent kernel stands in before any install.
    if (keep == nullptr)
    {
        keep = new PairKernel();
        keep->scheme = scheme;
    }
    current = keep;

    std::array<int, maxLevels> capacity {};
    for (int l = 0; l < L; ++l)
        capacity[(size_t) l] = std::max (scheme.partitionsFor (l, reservedLength), current->numPartitions[(size_t) l]);
    history = makeHistory (capacity).release();
    providedCapacity = history->capacity;

    prepared = true;
    sampleRate.store (newSampleRate);
    crossfadeLength.store (rampLength (newSampleRate, crossfadeSeconds.load()));
    endCrossfadeRequested.store (false);
    reset();
}

void PairConvolver::ensureCapacity (int kernelLength)
{
    const std::lock_guard<std::mutex> guard (mutex);
    reservedLength = std::max (reservedLength, kernelLength);
    if (! prepared)
        return;

    bool larger = false;
    auto capacity = providedCapacity;
    for (int l = 0; l < scheme.numLevels; ++l)
    {
        const int needed = scheme.partitionsFor (l, kernelLength);
        if (needed > capacity[(size_t) l])
        {
            capacity[(size_t) l] = needed;
            larger = true;
        }
    }
    if (larger)
    {
        spareHistory.offer (makeHistory (capacity));
        providedCapacity = capacity;
    }
    retired.drain();
}

void PairConvolver::collectRetired()
{
    const std::lock_guard<std::mutex> guard (mutex);
    retired.drain();
}

void PairConvolver::setCrossfadeDuration (double seconds)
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

int PairConvolver::getLongestHandOver() const noexcept
{
    if (scheme.numLevels == 0)
        return 0;
    const int tail = scheme.numLevels > 1 ? 2 * scheme.size[(size_t) (scheme.numLevels - 1)] : 0;
    return crossfadeLength.load (std::memory_order_relaxed) + tail;
}

//==============================================================================
// Audio side

bool PairConvolver::fits (const PairKernel& k) const noexcept
{
    for (int l = 0; l < scheme.numLevels; ++l)
        if (k.numPartitions[(size_t) l] > history->capacity[(size_t) l])
            return false;
    return true;
}

void PairConvolver::takeSpareHistory() noexcept
{
    History* spare = spareHistory.take();
    if (spare == nullptr)
        return;

    for (int l = 0; l < scheme.numLevels; ++l)
        if (spare->capacity[(size_t) l] < history->capacity[(size_t) l])
        {
            retire (nullptr, spare);
            return;
        }

    // Move the input spectra over, newest first, keeping each head slot index.
    for (int l = 0; l < scheme.numLevels; ++l)
    {
        const int oldCap = history->capacity[(size_t) l], newCap = spare->capacity[(size_t) l];
        const int h = levels[(size_t) l].head;
        for (int k = 0; k < oldCap; ++k)
            std::memcpy (spare->slot (l, (h - k + newCap) % newCap), history->slot (l, (h - k + oldCap) % oldCap),
                         sizeof (float) * history->slotFloats[(size_t) l]);
    }
    retire (nullptr, history);
    history = spare;
}

void PairConvolver::install (PairKernel* k) noexcept
{
    if (k == nullptr)
        return;
    if (! prepared || k->scheme != scheme)
    {
        retire (k, nullptr);
        return;
    }
    retire (candidate, nullptr); // superseded before it was installed
    candidate = k;
}

void PairConvolver::pickUpCandidate() noexcept
{
    if (candidate == nullptr || crossfading || ! fits (*candidate))
        return;
    startCrossfade (std::exchange (candidate, nullptr));
}

void PairConvolver::headTails (int lane) noexcept
{
    auto& lv = levels[0];
    const PairKernel* k = laneKernel (lane);
    const int cap = history->capacity[0];
    for (int ear = 0; ear < 2; ++ear)
        std::memset (lv.tail[lane][ear], 0, sizeof (float) * lv.slotFloats);
    for (int j = 1; j < k->numPartitions[0]; ++j)
        spectral::multiplyAccumulatePair (lv.tail[lane][0], lv.tail[lane][1], history->slot (0, (lv.head - j + cap) % cap),
                                          k->partition (0, j, 0), k->partition (0, j, 1), lv.bins);
}

void PairConvolver::startCrossfade (PairKernel* k) noexcept
{
    auto& head = levels[0];

    // Nothing has come out since prepare or reset (the input history is
    // silence): the new kernel takes over at its first sample.
    if (nothingProcessedSinceReset)
    {
        retire (current, nullptr);
        current = k;
        return;
    }

    incoming = k;
    crossfading = true;
    crossfadingFlag.store (true);
    fadeLength = crossfadeLength.load (std::memory_order_relaxed);

    // Level 0 fades in from the next sample on; the sum of its older
    // partitions for the partition in progress is needed now.
    if (head.fill > 0)
        headTails (1);
    head.fade = Level::Fade::fading;
    head.fadePos = 0;

    for (int l = 1; l < scheme.numLevels; ++l)
    {
        auto& lv = levels[(size_t) l];
        lv.fadePos = 0;
        if (current->numPartitions[(size_t) l] == 0 && k->numPartitions[(size_t) l] == 0)
        {
            // Silent in both: nothing to fade.
            lv.fade = Level::Fade::done;
            lv.computing[0] = false;
            lv.computing[1] = true;
            lv.readyValid[1] = false;
            if (lv.workLane == 0)
                lv.workLane = 1, lv.workPart = 0;
        }
        else if (lv.phase == 0 && ! lv.transformDone)
        {
            // The period has not started its work: lane 1 joins it.
            lv.fade = Level::Fade::preparing;
            lv.computing[1] = true;
        }
        else
        {
            lv.fade = Level::Fade::waiting;
        }
    }
    if (fadeLength <= 0)
        levelDone (0);
}

void PairConvolver::levelDone (int l) noexcept
{
    auto& lv = levels[(size_t) l];
    lv.fade = Level::Fade::done;
    if (l > 0)
    {
        // The old kernel's output is not read any more: drop its remaining work.
        lv.computing[0] = false;
        if (lv.workLane == 0)
            lv.workLane = 1, lv.workPart = 0;
    }

    for (int i = 0; i < scheme.numLevels; ++i)
        if (levels[(size_t) i].fade != Level::Fade::done)
            return;
    finishCrossfade();
}

void PairConvolver::finishCrossfade() noexcept
{
    if (! crossfading)
        return;
    retire (current, nullptr);
    current = incoming;
    incoming = nullptr;

    auto& head = levels[0];
    for (int ear = 0; ear < 2; ++ear)
    {
        std::swap (head.tail[0][ear], head.tail[1][ear]);
        std::swap (head.out[0][0][ear], head.out[1][0][ear]);
    }
    head.fade = Level::Fade::steady;

    for (int l = 1; l < scheme.numLevels; ++l)
    {
        auto& lv = levels[(size_t) l];
        for (int b = 0; b < 2; ++b)
            for (int ear = 0; ear < 2; ++ear)
                std::swap (lv.out[0][b][ear], lv.out[1][b][ear]);
        lv.computing[0] = lv.computing[1];
        lv.readyValid[0] = lv.readyValid[1];
        lv.nextValid[0] = lv.nextValid[1];
        lv.computing[1] = lv.readyValid[1] = lv.nextValid[1] = false;
        if (lv.workLane == 1)
            lv.workLane = 0;
        lv.fade = Level::Fade::steady;
    }
    crossfading = false;
    crossfadingFlag.store (false);
}

//==============================================================================
double PairConvolver::remainingWork (int l) const noexcept
{
    const auto& lv = levels[(size_t) l];
    double r = lv.transformDone ? 0.0 : lv.fftWeight;
    for (int lane = std::max (0, lv.workLane); lane < 2; ++lane)
    {
        if (! lv.computing[lane])
            continue;
        const int parts = laneKernel (lane)->numPartitions[(size_t) l];
        if (parts == 0)
            continue;
        const int left = lane == lv.workLane ? parts - lv.workPart : parts;
        r += left * lv.macPairWeight + 2.0 * lv.fftWeight;
    }
    return r;
}

double PairConvolver::doUnit (int l) noexcept
{
    auto& lv = levels[(size_t) l];
    const int q = lv.q;

    if (! lv.transformDone)
    {
        // The frame of the last 2q input samples up to the boundary.
        float* f = lv.frame.get();
        const float* r = ring.get();
        const unsigned start = lv.frameEnd - (unsigned) (2 * q);
        for (int i = 0; i < 2 * q; ++i)
            f[i] = r[(start + (unsigned) i) & ringMask];
        fftwf_execute_dft_r2c (lv.plans.forward, f, asComplex (history->slot (l, lv.head)));
        lv.transformDone = true;
        return lv.fftWeight;
    }

    while (lv.workLane < 2 && ! lv.computing[lv.workLane])
        ++lv.workLane, lv.workPart = 0;
    if (lv.workLane >= 2)
        return 0.0;

    const int lane = lv.workLane;
    const PairKernel* k = laneKernel (lane);
    const int parts = k->numPartitions[(size_t) l];
    float* accL = lv.acc.get();
    float* accR = accL + lv.slotFloats;
    const int next = 1 - lv.readyBuffer;

    if (parts == 0)
    {
        lv.nextValid[lane] = false;
        ++lv.workLane, lv.workPart = 0;
        return 0.0;
    }
    if (lv.workPart < parts)
    {
        if (lv.workPart == 0)
            std::memset (accL, 0, sizeof (float) * 2 * lv.slotFloats);
        const int cap = history->capacity[(size_t) l];
        const int j = lv.workPart++;
        spectral::multiplyAccumulatePair (accL, accR, history->slot (l, (lv.head - j + cap) % cap),
                                          k->partition (l, j, 0), k->partition (l, j, 1), lv.bins);
        return lv.macPairWeight;
    }

    // Both ears back to time: the second half of each frame is the output.
    float* s = scratch.get();
    fftwf_execute_dft_c2r (lv.plans.inverse, asComplex (accL), s);
    std::memcpy (lv.out[lane][next][0], s + q, sizeof (float) * (std::size_t) q);
    fftwf_execute_dft_c2r (lv.plans.inverse, asComplex (accR), s);
    std::memcpy (lv.out[lane][next][1], s + q, sizeof (float) * (std::size_t) q);
    lv.nextValid[lane] = true;
    ++lv.workLane, lv.workPart = 0;
    return 2.0 * lv.fftWeight;
}

void PairConvolver::runWork (int l, int m) noexcept
{
    auto& lv = levels[(size_t) l];
    const int before = lv.q - lv.phase, after = before - m;
    double remaining = remainingWork (l);
    if (after <= 0)
    {
        while (remaining > 0.0)
        {
            doUnit (l);
            remaining = remainingWork (l);
        }
        return;
    }
    // Do the share of the remaining work that these m samples stand for.
    const double allowed = remaining * (double) after / (double) before;
    while (remaining > allowed + 1e-9)
    {
        doUnit (l);
        remaining = remainingWork (l);
    }
}

void PairConvolver::periodBoundary (int l) noexcept
{
    auto& lv = levels[(size_t) l];
    lv.readyBuffer = 1 - lv.readyBuffer;
    for (int lane = 0; lane < 2; ++lane)
    {
        lv.readyValid[lane] = lv.computing[lane] && lv.nextValid[lane];
        lv.nextValid[lane] = false;
    }

    if (lv.fade == Level::Fade::waiting)
    {
        lv.fade = Level::Fade::preparing;
        lv.computing[1] = true;
    }
    else if (lv.fade == Level::Fade::preparing)
    {
        lv.fade = Level::Fade::fading;
        lv.fadePos = 0;
    }

    lv.phase = 0;
    lv.head = (lv.head + 1) % history->capacity[(size_t) l];
    lv.frameEnd = ringWrite;
    lv.transformDone = false;
    lv.workLane = 0;
    lv.workPart = 0;

    if (lv.fade == Level::Fade::fading && fadeLength <= 0)
        levelDone (l);
}

void PairConvolver::renderHead (int lane, int m) noexcept
{
    auto& lv = levels[0];
    const PairKernel* k = laneKernel (lane);
    if (k->numPartitions[0] == 0)
    {
        for (int ear = 0; ear < 2; ++ear)
            std::memset (lv.out[lane][0][ear], 0, sizeof (float) * (std::size_t) m);
        return;
    }
    float* s = scratch.get();
    const float* x = history->slot (0, lv.head);
    for (int ear = 0; ear < 2; ++ear)
    {
        spectral::multiplyAdd (lv.acc.get(), lv.tail[lane][ear], x, k->partition (0, 0, ear), lv.bins);
        fftwf_execute_dft_c2r (lv.plans.inverse, asComplex (lv.acc.get()), s);
        std::memcpy (lv.out[lane][0][ear], s + lv.q + lv.fill, sizeof (float) * (std::size_t) m);
    }
}

void PairConvolver::processChunk (const float* in, float* left, float* right, int m) noexcept
{
    auto& head = levels[0];
    const int P = head.q;
    float* frame = head.frame.get();

    // Input first (it may share its array with an output).
    copySanitised (frame + P + head.fill, in, m);
    {
        float* r = ring.get();
        for (int i = 0; i < m; ++i)
            r[(ringWrite + (unsigned) i) & ringMask] = frame[P + head.fill + i];
        ringWrite += (unsigned) m;
    }

    // Level 0, at once.
    fftwf_execute_dft_r2c (head.plans.forward, frame, asComplex (history->slot (0, head.head)));
    const bool headOld = ! crossfading || head.fade != Level::Fade::done;
    const bool headNew = crossfading;
    if (head.fill == 0)
    {
        if (headOld)
            headTails (0);
        if (headNew)
            headTails (1);
    }
    if (headOld)
        renderHead (0, m);
    if (headNew)
        renderHead (1, m);

    std::memset (left, 0, sizeof (float) * (std::size_t) m);
    std::memset (right, 0, sizeof (float) * (std::size_t) m);
    if (! crossfading)
    {
        addTo (left, head.out[0][0][0], m);
        addTo (right, head.out[0][0][1], m);
    }
    else if (head.fade == Level::Fade::fading)
    {
        addFaded (left, head.out[0][0][0], head.out[1][0][0], head.fadePos, fadeLength, m);
        addFaded (right, head.out[0][0][1], head.out[1][0][1], head.fadePos, fadeLength, m);
        head.fadePos += m;
    }
    else
    {
        addTo (left, head.out[1][0][0], m);
        addTo (right, head.out[1][0][1], m);
    }

    // Later levels: their ready output, then their share of the work for the
    // next period.
    for (int l = 1; l < scheme.numLevels; ++l)
    {
        auto& lv = levels[(size_t) l];
        const int b = lv.readyBuffer;
        auto lane = [&] (int ln, int ear) -> const float* {
            return lv.readyValid[ln] ? lv.out[ln][b][ear] + lv.phase : nullptr;
        };
        if (lv.fade == Level::Fade::fading)
        {
            addFaded (left, lane (0, 0), lane (1, 0), lv.fadePos, fadeLength, m);
            addFaded (right, lane (0, 1), lane (1, 1), lv.fadePos, fadeLength, m);
            lv.fadePos += m;
        }
        else
        {
            const int ln = lv.fade == Level::Fade::done ? 1 : 0;
            addTo (left, lane (ln, 0), m);
            addTo (right, lane (ln, 1), m);
        }
        runWork (l, m);
        lv.phase += m;
    }

    // Fades that ended in this chunk.
    if (crossfading)
    {
        if (head.fade == Level::Fade::fading && head.fadePos >= fadeLength)
            levelDone (0);
        for (int l = 1; l < scheme.numLevels && crossfading; ++l)
            if (levels[(size_t) l].fade == Level::Fade::fading && levels[(size_t) l].fadePos >= fadeLength)
                levelDone (l);
    }

    for (int l = 1; l < scheme.numLevels; ++l)
        if (levels[(size_t) l].phase >= levels[(size_t) l].q)
            periodBoundary (l);

    head.fill += m;
    if (head.fill == P)
    {
        std::memcpy (frame, frame + P, sizeof (float) * (std::size_t) P);
        std::memset (frame + P, 0, sizeof (float) * (std::size_t) P);
        head.fill = 0;
        head.head = (head.head + 1) % history->capacity[0];
    }
}

void PairConvolver::process (const float* input, float* left, float* right, int n) noexcept
{
    if (left == nullptr || right == nullptr || n <= 0)
        return;
    if (! prepared || input == nullptr)
    {
        std::memset (left, 0, sizeof (float) * (std::size_t) n);
        std::memset (right, 0, sizeof (float) * (std::size_t) n);
        return;
    }

    if (endCrossfadeRequested.load (std::memory_order_relaxed)
        && endCrossfadeRequested.exchange (false, std::memory_order_acquire) && crossfading)
        fadeLength = 0; // each level switches as soon as it has the new output

    retired.flushOverflow();
    takeSpareHistory();
    pickUpCandidate();

    const int P = scheme.size[0];
    int done = 0;
    while (done < n)
    {
        const int m = std::min (n - done, P - levels[0].fill);
        processChunk (input + done, left + done, right + done, m);
        done += m;
        // A kernel waiting for the end of a crossfade that ended just now
        // starts at the next block, as IrConvolver does.
    }
    nothingProcessedSinceReset = false;
}

void PairConvolver::reset() noexcept
{
    if (! prepared)
        return;

    if (crossfading)
    {
        for (int l = 0; l < scheme.numLevels; ++l)
            levels[(size_t) l].fade = Level::Fade::done;
        finishCrossfade();
    }

    ring.clear();
    ringWrite = 0;
    history->spectra.clear();
    for (int l = 0; l < scheme.numLevels; ++l)
    {
        auto& lv = levels[(size_t) l];
        lv.frame.clear();
        lv.tails.clear();
        lv.outs.clear();
        lv.head = 0;
        lv.fill = 0;
        lv.fade = Level::Fade::steady;
        lv.fadePos = 0;
        if (l > 0)
        {
            lv.phase = lv.initialPhase;
            lv.frameEnd = 0;
            lv.readyBuffer = 0;
            lv.computing[0] = true;
            lv.computing[1] = false;
            lv.readyValid[0] = lv.readyValid[1] = false;
            lv.nextValid[0] = lv.nextValid[1] = false;
            // The frames before the reset are silence: nothing to compute
            // until the first boundary.
            lv.transformDone = true;
            lv.workLane = 2;
            lv.workPart = 0;
        }
    }
    nothingProcessedSinceReset = true;
}
} // namespace orbisona
