#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <vector>

#include "dsp/AmbixEncoder.h"
#include "dsp/ItdModel.h"
#include "shared/Point3Spherical.h"
#include "sofa/SofaHandler.h"
namespace orbisona
{

/** The decoder's binaural filters: for each ambisonic channel j (ACN 0..8)
    one filter per ear, 18 responses of `length` samples (filter 2j left ear,
    2j + 1 right ear, filter i at data[i x length]). Built on the update
    worker, read by the room fold. */
struct DecoderFilters
{
    int length = 0;            // F, samples
    std::vector<float> data;   // 18 x length
    unsigned generation = 0;   // changes with every rebuild

    const float* filter (int i) const noexcept { return data.data() + (size_t) i * (size_t) length; }
};

/** Decodes second-order ambisonics to the two ears through twelve virtual
    loudspeakers rendered with the selected HRIR set and their interaural
    delays. The decoding of the loudspeaker directions is folded into one
    binaural filter per ambisonic channel and ear:

        filter(2j + ear)[D(s, ear) + n] += g(j, s) x HRIR(s, ear)[n]

    summed over the 12 speakers s, with g(j, s) the ambiX gain of channel j in
    the speaker's direction and D(s, ear) the speaker's whole-sample delay:
    the HRIR set's own delay, or with "ITD Individualization" the ITD model's
    delay scaled by the head circumference. No further normalisation.

    The filters do not depend on the source position. They are rebuilt when
    the HRIR set or the ITD model finishes loading, when the ITD switch
    changes, and when the head circumference changes while individualized;
    the room stage folds them with the room responses (it renders the
    decoded signal, so this class has no per-block work of its own).

    Units: angles in radians inside (the speaker table is in degrees),
    distances in metres, delays and lengths in samples at the prepared rate.

    Threads: prepareToPlay on the preparing thread with the update worker
    paused; loadSofaHrir, updateLoads, updateVirtualSpeakerFilters on the
    update worker; requestRebuild, itdIndividualization and the ITD model's
    head circumference from any thread. Every worker call may allocate.
    Never the audio thread. */
class AmbiToBinDecoder
{
public:
    AmbiToBinDecoder();

    /** Stores the rate, asks both stores for their files at this rate (a
        rate change reloads them, and drops the filters of the old rate) and
        asks for a rebuild. Nothing when the
        rate and block size are those of the previous call. */
    void prepareToPlay (double sampleRate, int blockSize);

    /** Chooses the HRIR set; loads it when prepared. A completed load asks
        for a rebuild. Worker. */
    void loadSofaHrir (juce::File file);

    /** Completes the stores' loads. True while one is in flight. Worker. */
    bool updateLoads();

    /** True while one of the stores loads. Any thread. */
    bool isLoading() const noexcept { return hrirSofa.isLoading() || itdModel.itdSofa.isLoading(); }

    /** Asks the next updateVirtualSpeakerFilters to rebuild. Any thread. */
    void requestRebuild() noexcept { rebuildPending.store (true); }

    /** Rebuilds the 18 filters when asked to and both stores hold data at
        the prepared rate (otherwise the previous filters stay; after a rate
        change there are none until both sets are read at the new rate). True
        when it built new filters. Worker. */
    bool updateVirtualSpeakerFilters();

    /** The filters of the last rebuild (length 0 before the first). Worker. */
    const DecoderFilters& getFilters() const noexcept { return filters; }

    double getSampleRate() const noexcept { return sampleRate; }

    struct Speaker
    {
        double azimuth, elevation, distance; // degrees, degrees, metres
    };
    static constexpr int numSpeakers = 12;
    static const Speaker virtualSpeakers[numSpeakers];

    std::atomic<bool> itdIndividualization { false };
    juce::File hrirFile;
    SofaHandler hrirSofa;
    ItdModel itdModel;
    AmbixEncoder encoder;

private:
    double sampleRate = 0.0;
    int blockSize = 0;
    std::atomic<bool> rebuildPending { false };
    DecoderFilters filters;
    std::vector<float> speakerIr[2];
};
} // namespace orbisona
