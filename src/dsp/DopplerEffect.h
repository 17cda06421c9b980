#pragma once

#include <atomic>
#include "dsp/DelayLine.h"
namespace orbisona
{

/** Doppler state of the source. Prepared and kept current (its target delay
    follows the source distance), but no step of the render reads it: the
    plug-in renders no Doppler shift.

    Units: delays in samples, distances in metres, speed in metres per second.
    Threads: prepareToPlay on the message thread; `targetDelay` is written by
    the position update (any thread). */
class DopplerEffect
{
public:
    void prepareToPlay (double sampleRate, int blockSize);

    /** Sets the target delay for `distance` unless a glide towards an earlier
        target is still under way. */
    void updateTarget (double distance);

    double sampleRate = 0.0;
    int blockSize = 0;
    std::atomic<float> targetDelay { -1.0f }; // -1: not set
    float currentDelay = 0.0f;
    const float speed = 30.0f;
    double maxDistance = 10.0;
    DelayLine delayLine;
};
} // namespace orbisona
