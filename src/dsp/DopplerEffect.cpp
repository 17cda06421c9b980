#include "dsp/DopplerEffect.h"
namespace orbisona
{

void DopplerEffect::prepareToPlay (double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    maxDistance = 10.0;
    // The delay line holds one second, more than the 10 m / 30 m/s glide needs.
    delayLine.prepare (newSampleRate, newBlockSize);
}

void DopplerEffect::updateTarget (double distance)
{
    const float target = targetDelay.load();
    if (target == -1.0f || target == currentDelay)
        targetDelay.store ((float) (sampleRate * distance / (double) speed));
}
} // namespace orbisona
