/*
 * Produces the two-ear direct sound of a mono source. The update worker turns positions into
 * per-ear HRIR kernels and delay pairs (updateFilters, buildKernels) and parks them in the built
 * fields; takeUpdates moves them into a DirectPathSet. The audio thread installs that set at a
 * block start, and process delays each ear through one shared DelayLine, crossfading over one
 * block to a new pair, then convolves. Kernels asked for during a response crossfade are held back
 * and built by rebuildDeferredKernels once the audio thread reports the end of the crossfade
 * through wakeUpdateWorker.
 */
#include "dsp/BinauralEncoder.h"
#include "sofa/ResourceFiles.h"

#include <juce_events/juce_events.h>
#include <cmath>
namespace orbisona
{

namespace
{
using FVO = juce::FloatVectorOperations;

// Inverse of the convention used in computeEarPositions. A zero-length vector maps to all zeros,
// and z / r is clamped so rounding cannot push asin outside its domain.
Point3Spherical<double> toSpherical (double x, double y, double z) noexcept
{
    const double r = std::sqrt (x * x + y * y + z * z);
    if (r <= 0.0)
        return { 0.0, 0.0, 0.0 };
    return { std::atan2 (y, x), std::asin (juce::jlimit (-1.0, 1.0, z / r)), r };
}
} // namespace

// The ITD model's callback forces an update at the newest requested position. With two or more
// HRIR files listed, the second is the initial choice.
BinauralEncoder::BinauralEncoder()
    : itdModel ([this] (int) { forceUpdateAtNewestPosition(); })
{
    const auto files = getHrirFileList();
    if (files.size() >= 2)
        hrirFile = files[1];
}

void BinauralEncoder::prepareToPlay (double newSampleRate, int newBlockSize)
{
    if (newSampleRate == sampleRate && newBlockSize == blockSize)
        return;

    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    itdCrossfadeBuffer.setSize (2, newBlockSize, false, true, false);
    hrirSofa.setSampleRate (newSampleRate);
    itdModel.prepareToPlay (newSampleRate, newBlockSize);
    loadSofaHrir (hrirFile);
    delayLine.prepare (newSampleRate, newBlockSize);
    for (auto& c : hrirConvolvers)
        c.prepare (newSampleRate, newBlockSize);
    kernelBuilder.prepare (hrirConvolvers[0].getPartitionSize());

    // Kernels built for the previous partition size are of no use now, and
    // delays computed for the previous rate neither: the next update is forced.
    // Nothing has been played at the new settings, so the first delays are
    // taken without a crossfade, as after a reset.
    for (auto& k : builtKernels)
        k.reset();
    builtDelays = false;
    forceUpdate = true;
    delaysInitialised.store (false);
}

void BinauralEncoder::loadSofaHrir (juce::File file)
{
    hrirFile = file;
    // Before prepareToPlay only the file is remembered, and prepareToPlay loads it. The completion
    // callback forces an update at the newest position.
    if (sampleRate != 0.0)
        hrirSofa.load (hrirFile, [this] (int) { forceUpdateAtNewestPosition(); });
}

bool BinauralEncoder::updateLoads()
{
    // Both stores are updated before the results are combined, so the ITD store progresses even
    // when the HRIR store reports work.
    const bool a = hrirSofa.update();
    const bool b = itdModel.itdSofa.update();
    return a || b;
}

void BinauralEncoder::setCrossfadeDuration (double seconds)
{
    irCrossfadeDuration = seconds;
    for (auto& c : hrirConvolvers)
        c.setCrossfadeDuration (seconds);
}

void BinauralEncoder::setPosition (double azimuth, double elevation, double distance, bool force)
{
    const Point3Spherical<double> p { azimuth, elevation, distance };
    if (! std::isfinite (azimuth) || ! std::isfinite (elevation) || ! std::isfinite (distance))
        return;

    requestedPosition = p;
    // A force requested from another thread is consumed by exactly one setPosition.
    if (forcePending.exchange (false))
        force = true;
    updateFilters (p, force);
}

void BinauralEncoder::forceUpdateAtNewestPosition()
{
    forcePending.store (false);
    updateFilters (requestedPosition, true);
}

double BinauralEncoder::lookupRadius() const noexcept
{
    // Returns the HRIR set's smallest measurement radius when it is positive, else 1.95 m.
    // Parallax lookups are made on a sphere of this radius.
    return hrirSofa.hasData() && hrirSofa.getRadiusMin() > 0.0f ? (double) hrirSofa.getRadiusMin() : 1.95;
}

double BinauralEncoder::headRadius() const noexcept
{
    // Converts head circumference in millimetres to a radius in metres: 560 mm gives 0.56 / 2π ≈
    // 0.089 m.
    return ((double) itdModel.headCircumference.load() / 1000.0) / (2.0 * juce::MathConstants<double>::pi);
}

bool BinauralEncoder::isCrossfading() const noexcept
{
    return hrirConvolvers[0].isCrossfading() || hrirConvolvers[1].isCrossfading();
}

void BinauralEncoder::buildKernels (const SofaIr& head, bool parallax)
{
    // A negative filter length counts as empty. The scratch vectors take the head-centred length,
    // are zero-filled, and are reused between calls.
    const int length = juce::jmax (0, head.filterLength);
    for (auto& v : irScratch)
        v.assign ((size_t) length, 0.0f);

    // With parallax, each ear takes its own channel from its own lookup: the left channel at the
    // left-ear point and the right channel at the right-ear point. Each is truncated or
    // zero-padded to the head-centred length.
    if (parallax)
    {
        const auto l = hrirSofa.getIr (leftEarPosition);
        if (length > 0 && l.left != nullptr)
            std::copy (l.left, l.left + juce::jmin (length, l.filterLength), irScratch[0].begin());
        const auto r = hrirSofa.getIr (rightEarPosition);
        if (length > 0 && r.right != nullptr)
            std::copy (r.right, r.right + juce::jmin (length, r.filterLength), irScratch[1].begin());
    }
    else if (length > 0)
    {
        std::copy (head.left, head.left + length, irScratch[0].begin());
        std::copy (head.right, head.right + length, irScratch[1].begin());
    }

    for (int ear = 0; ear < 2; ++ear)
        builtKernels[ear] = kernelBuilder.build (irScratch[ear].data(), length);
    kernelsStale = false;
}

void BinauralEncoder::rebuildDeferredKernels()
{
    if (! kernelsStale || sampleRate == 0.0 || bypassHrir.load() || isCrossfading())
        return;

    // Re-derives the ear points from the newest position, since the position may have changed
    // after the build was deferred.
    const bool parallax = parallaxEnabled.load() && ! bypassItd.load();
    if (parallax)
        computeEarPositions (position, lookupRadius(), headRadius(), leftEarPosition, rightEarPosition);
    buildKernels (hrirSofa.getIr (position), parallax);
}

void BinauralEncoder::takeUpdates (orbisona::DirectPathSet& set)
{
    for (int ear = 0; ear < 2; ++ear)
        if (builtKernels[ear] != nullptr)
        {
            // The convolver's history is sized for this kernel here on the worker, before the
            // kernel reaches the audio thread through install.
            hrirConvolvers[ear].ensureHistory (builtKernels[ear]->numPartitions);
            set.hrir[ear] = std::move (builtKernels[ear]);
        }
    if (builtDelays)
    {
        set.hasDelays = true;
        std::copy (builtModelDelays, builtModelDelays + 2, set.modelDelays);
        std::copy (builtCustomDelays, builtCustomDelays + 2, set.customDelays);
        builtDelays = false;
    }
}

void BinauralEncoder::collectRetired()
{
    for (auto& c : hrirConvolvers)
        c.collectRetired();
}

void BinauralEncoder::install (orbisona::DirectPathSet& set) noexcept
{
    for (int ear = 0; ear < 2; ++ear)
        if (set.hrir[ear] != nullptr)
            hrirConvolvers[ear].install (set.hrir[ear].release());
    if (set.hasDelays)
    {
        std::copy (set.modelDelays, set.modelDelays + 2, newModelDelays);
        std::copy (set.customDelays, set.customDelays + 2, newCustomDelays);
        // Marks the pair pending, so the next process crossfades from the applied delays to it.
        delaysApplied = false;
    }
}

void BinauralEncoder::computeEarPositions (const Point3Spherical<double>& source, double R, double r,
                                           Point3Spherical<double>& left, Point3Spherical<double>& right)
{
    const double az = source.azimuth, el = source.elevation, d = source.distance;
    const double x = d * std::cos (el) * std::cos (az);
    const double y = d * std::cos (el) * std::sin (az);
    const double z = d * std::sin (el);

    // Example: a source straight ahead at 1 m, with r = 0.09 and R = 1.95. The left ear (e =
    // -0.09) sees it at atan2(0.09, 1) ≈ 0.090 rad. The point 1.95 m away in that direction is
    // (1.942, 0.085, 0) from the head centre, so the lookup is azimuth ≈ 0.044 rad at ≈ 1.944 m.
    for (int ear = 0; ear < 2; ++ear)
    {
        const double e = ear == 0 ? -r : r;
        const double ly = y - e;
        const double len = std::sqrt (x * x + ly * ly + z * z);
        double azE = az, elE = el; // a source at the ear itself keeps the head-centred direction
        if (len > 1.0e-9)
        {
            azE = std::atan2 (ly, x);
            elE = std::asin (juce::jlimit (-1.0, 1.0, z / len));
        }
        const double px = R * std::cos (elE) * std::cos (azE);
        const double py = R * std::cos (elE) * std::sin (azE) + e;
        const double pz = R * std::sin (elE);
        (ear == 0 ? left : right) = toSpherical (px, py, pz);
    }
}

void BinauralEncoder::clampDelays (float* delays) const noexcept
{
    // The delay line holds one second; keep reads inside its history.
    const float maxDelay = juce::jmax (0.0f, (float) (sampleRate - 2.0 * blockSize - 2.0));
    // The read range is the one-second history less two blocks and two samples. At 48 kHz with
    // 512-sample blocks, delays lie in [0, 46974]; NaN or infinite delays become 0.
    for (int i = 0; i < 2; ++i)
        delays[i] = std::isfinite (delays[i]) ? juce::jlimit (0.0f, maxDelay, delays[i]) : 0.0f;
}

void BinauralEncoder::updateFilters (const Point3Spherical<double>& target, bool force)
{
    // The newest target is kept even before preparation, so deferred rebuilds use it.
    position = target;
    if (sampleRate == 0.0)
        return;

    const bool moved = std::abs (target.azimuth - lastPosition.azimuth) > angleThreshold
                    || std::abs (target.elevation - lastPosition.elevation) > angleThreshold
                    || std::abs (target.distance - lastPosition.distance) > distanceThreshold;
    // A move past the angle or distance threshold, or a pending forceUpdate, moves the reference
    // lastPosition. A forced call without a move rebuilds but keeps the reference, so small drifts
    // still add up against it.
    if (forceUpdate || moved)
    {
        lastPosition = target;
        forceUpdate = false;
    }
    else if (! force)
    {
        return;
    }

    const bool noItd = bypassItd.load(), noHrir = bypassHrir.load();
    const auto ir = hrirSofa.getIr (position);
    float newModel[2] = { ir.delayLeft, ir.delayRight };

    // Ear points are needed as long as either the HRIR path or the delay path is active.
    const bool parallax = parallaxEnabled.load() && ! (noItd && noHrir);
    if (parallax)
        computeEarPositions (position, lookupRadius(), headRadius(), leftEarPosition, rightEarPosition);

    // While a response crossfade runs, a new kernel would only wait for its
    // end and be replaced by the next move's: the kernels are built when the
    // crossfade is over (the audio thread wakes the worker then).
    if (! noHrir)
    {
        if (! force && isCrossfading())
        {
            kernelsStale = true;
            kernelsDeferred.store (true);
            // The crossfade may have ended between the check and the store,
            // after the audio thread last looked at the flag: then no one
            // would wake the worker, so it wakes itself.
            if (! isCrossfading() && wakeUpdateWorker)
                wakeUpdateWorker();
        }
        else
        {
            buildKernels (ir, parallax);
        }
    }

    // Starts from the last built custom pair, so with individualisation off or ITD bypassed the
    // previous custom delays are republished unchanged.
    float newCustom[2] = { builtCustomDelays[0], builtCustomDelays[1] };
    if (! noItd && itdIndividualization.load())
    {
        // Each ear's custom delay comes from that ear's own lookup point; the other output of each
        // call is discarded.
        if (parallax)
        {
            float unused = 0.0f;
            itdModel.customDelays (leftEarPosition, newCustom[0], unused);
            itdModel.customDelays (rightEarPosition, unused, newCustom[1]);
        }
        else
        {
            itdModel.customDelays (position, newCustom[0], newCustom[1]);
        }
    }

    clampDelays (newModel);
    clampDelays (newCustom);
    std::copy (newModel, newModel + 2, builtModelDelays);
    std::copy (newCustom, newCustom + 2, builtCustomDelays);
    builtDelays = true;
}

void BinauralEncoder::process (const float* source, juce::AudioBuffer<float>& direct, int n)
{
    if (n <= 0)
        return;

    // Read once at the block start; install, on this same thread, is what clears it.
    const bool pending = ! delaysApplied;
    const float* newModel = newModelDelays;
    const float* newCustom = newCustomDelays;

    // After prepare or reset, the applied delays jump to the newest pair, so a pending crossfade
    // below fades between equal delays.
    if (! delaysInitialised.load())
    {
        std::copy (newCustom, newCustom + 2, appliedCustomDelays);
        std::copy (newModel, newModel + 2, appliedModelDelays);
        delaysInitialised.store (true);
    }

    // Written before any read, so a delay of 0 returns this very block.
    delayLine.writeBlock (source, n);

    const bool custom = itdIndividualization.load();
    const float* applied = custom ? appliedCustomDelays : appliedModelDelays;
    const float* target = custom ? newCustom : newModel;
    const bool noItd = bypassItd.load(), noHrir = bypassHrir.load();

    for (int ear = 0; ear < 2; ++ear)
    {
        float* out = direct.getWritePointer (ear);
        if (noItd)
        {
            FVO::copy (out, source, n);
        }
        else
        {
            delayLine.fillBufferWithDelayedChunk (direct, ear, applied[ear], (float) n);
            if (pending)
            {
                delayLine.fillBufferWithDelayedChunk (itdCrossfadeBuffer, ear, target[ear], (float) n);
                const float* in = itdCrossfadeBuffer.getReadPointer (ear);
                // Linear fade over the block. With n = 4, the old delay's weights are 1, 0.75,
                // 0.5, 0.25 and the new delay's are 0, 0.25, 0.5, 0.75. The following block reads
                // the new delay alone.
                const float step = 1.0f / (float) n;
                float fadeOut = 1.0f, fadeIn = 0.0f;
                for (int i = 0; i < n; ++i)
                {
                    out[i] = out[i] * fadeOut + in[i] * fadeIn;
                    fadeOut -= step;
                    fadeIn += step;
                }
            }
        }
        if (! noHrir)
            hrirConvolvers[ear].process (out, n);
    }

    if (pending)
    {
        std::copy (newCustom, newCustom + 2, appliedCustomDelays);
        std::copy (newModel, newModel + 2, appliedModelDelays);
        delaysApplied = true;
    }
    // Advanced only after every read of this block, since reads are taken relative to the write
    // index.
    delayLine.advance (n);

    // Kernels were held back during the crossfade that has just ended.
    // (Sequentially consistent with the worker's store of the flag and its
    // reading of the crossfade state, so one of the two always sees the other.)
    if (kernelsDeferred.load() && ! isCrossfading())
    {
        kernelsDeferred.store (false);
        if (wakeUpdateWorker)
            wakeUpdateWorker();
    }
}

void BinauralEncoder::reset()
{
    for (auto& c : hrirConvolvers)
        c.reset();
    delaysInitialised.store (false);
}

float BinauralEncoder::appliedDelay (int ear) const noexcept
{
    return itdIndividualization.load() ? appliedCustomDelays[ear] : appliedModelDelays[ear];
}
} // namespace orbisona
