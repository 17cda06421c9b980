#pragma once

#include <mysofa.h>

#include <atomic>
#include <vector>
namespace orbisona
{

/** One SOFA data set as a SofaHandler uses it: libmysofa's opened handle plus
    everything needed to answer lookups without allocating.

    Built on a SOFA loader thread (or, for the empty sets, on the message
    thread), then handed to one SofaHandler, which alone calls lookup().
    Construction and destruction allocate and free; lookup() does not.

    Repairs made at construction, so that no lookup can crash or return wrong
    delays:
    - a file without delay data gets zero delays (libmysofa would read a null
      array on every lookup);
    - delays stored once per receiver, shaped (I,R), are repeated for every
      measurement (libmysofa interpolates them as if they were per measurement
      and returns wrongly scaled values between measured directions).
    The substitute array is owned here; the library's own pointer is put back
    before mysofa_close, so the library frees only what it allocated.

    Lookup results are double-buffered: a lookup writes into the back pair and
    becomes the front only when every sample and both delays are finite. A
    lookup that yields NaN or infinity (libmysofa does at the origin) leaves
    the previous valid result in front; before the first valid lookup that is
    a unit impulse with zero delays. */
class SofaDataSet
{
public:
    /** A set without data: a unit impulse of `impulseLength` samples (1.0 then
        zeros; no samples for 0) and zero delays for both ears. A store uses
        length 1 before any load and length 0 after a failed open. */
    explicit SofaDataSet (int impulseLength);

    /** Takes ownership of `easy` (not null), opened with `filterLength`
        samples per response. `nativeSampleRate` is the file's own rate before
        libmysofa resampled it (Hz, 0 if unknown). */
    SofaDataSet (MYSOFA_EASY* easy, int filterLength, double nativeSampleRate);

    ~SofaDataSet();

    SofaDataSet (const SofaDataSet&) = delete;
    SofaDataSet& operator= (const SofaDataSet&) = delete;

    /** Looks up the responses at the Cartesian point (metres, SOFA axes: x
        front, y left, z up), interpolated unless `nearestOnly`. Returns true
        when a new finite result is now in front; false when the set has no
        handle, the point is not finite (no library call then) or the library
        returned NaN or infinity (the previous result stays). `libraryCalled`
        tells whether libmysofa was asked. Never allocates. */
    bool lookup (float x, float y, float z, bool nearestOnly, bool& libraryCalled) noexcept;

    /** The measured responses that the lookup at the same point combines:
        libmysofa's interpolated (or, with `nearestOnly`, nearest) response
        there equals sum_k weights[k] x measurement(indices[k]). Writes at
        most `maxTerms` terms (an interpolated lookup combines at most seven)
        and returns how many; 0 without a handle or for a non-finite point.
        The weights are libmysofa's own: they are read from the same
        interpolation run on a probe set whose measurement m is a unit
        impulse at sample m. The first call allocates the probe (M x R x M
        floats: meant for sets with few measurements, such as rooms);
        owner thread. */
    int lookupWeights (float x, float y, float z, bool nearestOnly, int* indices, float* weights, int maxTerms);

    /** Number of measurements M (0 without a handle). */
    int getNumMeasurements() const noexcept { return easy != nullptr && easy->hrtf != nullptr ? (int) easy->hrtf->M : 0; }

    /** Response of measurement `m` at receiver `receiver` (0 left, 1 right):
        getFilterLength() samples, as opened (resampled); null when out of range. */
    const float* getMeasurement (int m, int receiver) const noexcept;

    MYSOFA_EASY* getHandle() const noexcept { return easy; }
    bool hasHandle() const noexcept { return easy != nullptr; }

    /** Samples per impulse response (after resampling). */
    int getFilterLength() const noexcept { return filterLength; }

    /** Front result: `filterLength` samples per ear (null when 0). */
    const float* getLeft() const noexcept { return filterLength > 0 ? irs[front][0].data() : nullptr; }
    const float* getRight() const noexcept { return filterLength > 0 ? irs[front][1].data() : nullptr; }
    float getDelayLeft() const noexcept { return delays[front][0]; }
    float getDelayRight() const noexcept { return delays[front][1]; }

    /** Sampling rate of the data after opening (the rate libmysofa resampled
        to), Hz; 0 without a handle. */
    double getSampleRate() const noexcept { return sampleRate; }

    /** The file's own sampling rate, read before libmysofa resampled it, Hz;
        0 if unknown. libmysofa multiplies every delay by
        getSampleRate() / getNativeSampleRate() when it resamples. */
    double getNativeSampleRate() const noexcept { return nativeSampleRate; }

    /** Smallest source distance of the data (libmysofa's lookup radius_min),
        metres; 0 without a handle. */
    float getRadiusMin() const noexcept { return radiusMin; }

    /** True when the file gives one delay per measurement and receiver (what
        an ITD model needs); false for no delays or one per receiver only. */
    bool hasDelaysPerMeasurement() const noexcept { return perMeasurementDelays; }

    /** Largest finite value of the delay data (samples at the opened rate, as
        libmysofa scaled them); 0 when there are none. */
    float getMaxDelay() const noexcept { return maxDelay; }

    /** Data sets alive in the process (diagnostics and tests: every opened
        handle is closed when its set is destroyed). */
    static int getNumAlive() noexcept;

private:
    void fillUnitImpulses();

    MYSOFA_EASY* easy = nullptr;
    int filterLength = 0;
    double sampleRate = 0.0;
    double nativeSampleRate = 0.0;
    float radiusMin = 0.0f;
    float maxDelay = 0.0f;

    std::vector<float> substituteDelays;
    float* libraryDelays = nullptr;
    unsigned int libraryDelayElements = 0;
    bool delaysSubstituted = false;
    bool perMeasurementDelays = false;

    // Probe set for lookupWeights: the handle's description with unit
    // impulses as data (built on first use).
    MYSOFA_HRTF probe {};
    std::vector<float> probeIr, probeDelays, probeOut;
    bool probeReady = false;

    std::vector<float> irs[2][2]; // [buffer][ear]
    float delays[2][2] {};        // [buffer][ear]
    int front = 0;

};
} // namespace orbisona
