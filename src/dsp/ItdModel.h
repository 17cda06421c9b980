#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>

#include "sofa/SofaHandler.h"
namespace orbisona
{

/** The personalised ITD model: per-direction, per-ear delays read from
    "orbisona_itd_model.sofa" and the listener's head circumference.

    A model value v becomes a delay of v x k / 1000 seconds, with
    k = 0.0223 x C / 1000 + 0.002942 for a head circumference C in millimetres
    (`customDelayScale` returns the factor in samples at the current rate).

    Threads: constructor on the message thread; prepareToPlay, the load
    callback and customDelays on the update worker (prepareToPlay with the
    worker paused); `headCircumference` is written by the parameter dispatch
    (any thread) and read by the owning stage's position update. */
class ItdModel
{
public:
    /** `onLoaded` is called on the message thread after each completed load with
        the filter length of the loaded data (0 when the open failed). */
    explicit ItdModel (std::function<void (int)> onLoaded);

    /** Stores the rate and requests the model file, resampled to `sampleRate`. */
    void prepareToPlay (double sampleRate, int blockSize);

    /** Samples (at the prepared rate) per model unit for the current head
        circumference: sampleRate x k / 1000. */
    float customDelayScale() const noexcept;

    /** Model delays for one lookup point, in samples at the prepared rate, for
        the current head circumference (0 until a file with a delay per
        direction has loaded; a file without is reported with the loading
        alert, code MYSOFA_INVALID_FORMAT). The store's rescaling of delays by
        hostRate / fileRate on resampling is undone first, so the delay in
        seconds does not depend on the host rate. */
    void customDelays (const Point3Spherical<double>& position, float& left, float& right);

    double sampleRate = 0.0;
    std::atomic<float> headCircumference { 575.0f };
    juce::File itdFile;
    SofaHandler itdSofa;

private:
    std::function<void (int)> onLoaded;
    bool usable = false; // worker: the loaded file has a delay per direction
};
} // namespace orbisona
