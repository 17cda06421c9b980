/*
 * Renders the studio room as one binaural filter pair for the source position. When the room, the
 * decoder filters or the channel count change, `startFold` and `continueFold` fold every measured
 * direction with the decoder filters, a time slice per worker pass. `buildPair` then sums the
 * folded pairs with the store's weights for `lookupPosition`. `takeUpdates` moves that pair into a
 * `StudioPathSet`, and `install` hands it to the convolver on the audio thread. `pairDeferred`
 * links `update` and `process`, so no pair is built while a crossfade runs.
 */
#include "dsp/AmbiRoomReverb.h"
#include "sofa/ResourceFiles.h"

#include <algorithm>
#include <cmath>
namespace orbisona
{

AmbiRoomReverb::AmbiRoomReverb()
{
    const auto files = getRoomFileList();
    // The third listed room is the default; with fewer files `roomFile` stays default-constructed.
    if (files.size() >= 3)
        roomFile = files[2];
}

void AmbiRoomReverb::prepareToPlay (double newSampleRate, int newBlockSize)
{
    newBlockSize = std::max (1, newBlockSize);
    // A rate change reloads the room, and its load callback forces a new fold and lookup.
    if (newSampleRate == sampleRate && newBlockSize == blockSize)
        return;
    sampleRate = newSampleRate;
    blockSize = newBlockSize;

    roomSofa.setSampleRate (sampleRate);
    loadSofaRoom (getRoomFile());
    convolver.prepare (sampleRate, blockSize);
    builder.prepare (blockSize);

    // Pairs folded for another rate or partition scheme are of no use now.
    directionPairs.clear();
    builtPair.reset();
    foldStale = true;
    forceUpdate = true;
    lookupPending = true;
}

void AmbiRoomReverb::loadSofaRoom (juce::File file)
{
    {
        // `getRoomFile` may run on any thread, so the path is copied under the lock.
        const juce::SpinLock::ScopedLockType l (roomFileLock);
        roomFile = file;
    }
    // Unprepared, the file is only recorded; `prepareToPlay` loads it.
    if (sampleRate != 0.0)
        roomSofa.load (file, [this] (int) {
            roomChanged = true;
            // Forced, so the new room is looked up even if the source has not moved.
            setPosition (position.azimuth, position.elevation, position.distance, true);
        });
}

juce::File AmbiRoomReverb::getRoomFile() const
{
    const juce::SpinLock::ScopedLockType l (roomFileLock);
    return roomFile;
}

bool AmbiRoomReverb::updateLoads()
{
    return roomSofa.update();
}

void AmbiRoomReverb::setNumChannels (int count) noexcept
{
    // Rounds up to a supported count: 2 becomes 3, 5 to 8 become 9, 0 becomes 1, above 9 becomes
    // 9.
    const int n = count <= 1 ? 1 : count <= 3 ? 3 : count <= 4 ? 4 : 9;
    numChannels.store (n);
}

void AmbiRoomReverb::setPosition (double azimuth, double elevation, double distance, bool force)
{
    position = { azimuth, elevation, distance };
    if (sampleRate == 0.0)
        return;
    if (forcePending.exchange (false))
        forceUpdate = true;

    // Distances are measured from the last looked-up position, so slow motion adds up: with 0.6
    // degree steps, every second call looks up.
    if (forceUpdate
        || std::abs (azimuth - lastPosition.azimuth) > (double) angleThreshold
        || std::abs (elevation - lastPosition.elevation) > (double) angleThreshold
        || std::abs (distance - lastPosition.distance) > (double) distanceThreshold)
    {
        lastPosition = position;
        forceUpdate = false;
    }
    else if (! force)
    {
        // Unforced small moves are dropped; a forced one is looked up without moving
        // `lastPosition`.
        return;
    }
    lookupPosition = position;
    lookupPending = true;
}

void AmbiRoomReverb::update (const DecoderFilters& decoder)
{
    if (sampleRate == 0.0)
        return;

    // A fold still in progress is discarded and started over.
    if (roomChanged || foldStale || decoder.generation != foldedGeneration || numChannels.load() != foldedChannels)
        startFold (decoder);

    if (folding)
    {
        if (! continueFold())
        {
            // The old `directionPairs` keep serving until the new set is complete.
            requestAnotherPass();
            return;
        }
        // The finished set needs a pair at the newest looked-up position.
        lookupPending = true;
    }

    if (! lookupPending)
        return;

    // A pair built now would only be replaced by the next one: while the
    // convolver crossfades, wait for the audio thread to say it is over.
    // The flag is set before the crossfade is checked and the audio thread
    // clears the crossfade before it reads the flag (both sequentially
    // consistent), so one of the two always sees the other.
    pairDeferred.store (true);
    if (convolver.isCrossfading())
        return;
    pairDeferred.store (false);
    buildPair();
    lookupPending = false;
}

void AmbiRoomReverb::startFold (const DecoderFilters& decoder)
{
    roomChanged = false;
    foldStale = false;
    foldedGeneration = decoder.generation;
    foldedChannels = numChannels.load();
    foldingPairs.clear();
    folding = true;

    // Only data opened at the prepared rate is folded; until the room and
    // the decoder filters are there, the studio signal is silent.
    const bool roomReady = roomSofa.hasData() && roomSofa.getDataSampleRate() == sampleRate;
    // For example, L = 4608 gives segments of 512. With L below 9, or no room at this rate,
    // `foldLength` stays 0 and an empty set is folded.
    const int L = roomReady ? roomSofa.getFilterLength() : 0;
    segmentLength = L / 9;
    foldLength = 0;
    if (segmentLength <= 0 || decoder.length <= 0)
        return;

    fold.setDecoder (decoder.data.data(), decoder.length, foldedChannels, segmentLength);
    foldLength = fold.getFoldedLength();
    foldLeft.assign ((size_t) foldLength, 0.0f);
    foldRight.assign ((size_t) foldLength, 0.0f);
}

bool AmbiRoomReverb::continueFold()
{
    const auto& data = roomSofa.getDataSet();
    // With nothing to fold the loop is skipped, and an empty set replaces the old one, so
    // `buildPair` makes the empty pair.
    const int M = foldLength > 0 ? data.getNumMeasurements() : 0;
    const double start = juce::Time::getMillisecondCounterHiRes();
    while ((int) foldingPairs.size() < M)
    {
        const float* room = data.getMeasurement ((int) foldingPairs.size(), 0);
        if (room == nullptr)
        {
            // An empty kernel keeps each pair's index equal to its measurement number, which
            // `buildPair`'s weights rely on.
            foldingPairs.push_back (builder.build (nullptr, nullptr, 0));
            continue;
        }
        fold.fold (room, foldLeft.data(), foldRight.data());
        foldingPairs.push_back (builder.build (foldLeft.data(), foldRight.data(), foldLength));
        ++numFolds;
        // At least one direction is folded per call, so every pass makes progress.
        if (juce::Time::getMillisecondCounterHiRes() - start >= foldSliceMs && (int) foldingPairs.size() < M)
            return false;
    }
    directionPairs = std::move (foldingPairs);
    foldingPairs.clear();
    folding = false;
    return true;
}

void AmbiRoomReverb::requestAnotherPass()
{
    if (wakeUpdateWorker)
        wakeUpdateWorker();
}

void AmbiRoomReverb::buildPair()
{
    constexpr int maxTerms = 16;
    int indices[maxTerms];
    float weights[maxTerms];
    const PairKernel* kernels[maxTerms];

    // Indices beyond the folded set are dropped and the remaining weights compacted, without
    // rescaling.
    int count = directionPairs.empty() ? 0 : roomSofa.getWeights (lookupPosition, indices, weights, maxTerms);
    int used = 0;
    for (int i = 0; i < count; ++i)
        if (indices[i] >= 0 && indices[i] < (int) directionPairs.size())
        {
            kernels[used] = directionPairs[(size_t) indices[i]].get();
            weights[used] = weights[i];
            ++used;
        }

    builtPair = used > 0 ? builder.weightedSum (kernels, weights, used) : builder.build (nullptr, nullptr, 0);
    pairLength = builtPair != nullptr ? builtPair->length : 0;
    // The convolver's capacity is grown here on the worker, before the pair reaches the audio
    // thread.
    convolver.ensureCapacity (pairLength);
}

void AmbiRoomReverb::takeUpdates (StudioPathSet& set)
{
    // Without a new pair, `set.pair` is left as it was.
    if (builtPair != nullptr)
        set.pair = std::move (builtPair);
}

void AmbiRoomReverb::install (StudioPathSet& set) noexcept
{
    if (set.pair != nullptr)
        convolver.install (set.pair.release());
}

void AmbiRoomReverb::process (const float* input, float* left, float* right, int n) noexcept
{
    convolver.process (input, left, right, n);
    // The plain load skips the exchange in the usual case; the exchange lets only one caller wake
    // the worker per deferral.
    if (! convolver.isCrossfading() && pairDeferred.load() && pairDeferred.exchange (false) && wakeUpdateWorker)
        wakeUpdateWorker();
}
} // namespace orbisona
