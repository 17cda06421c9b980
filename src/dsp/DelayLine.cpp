#include "dsp/DelayLine.h"

#include <algorithm>
#include <cmath>

void DelayLine::prepare (double sampleRate, int newBlockSize)
{
    blockSize = std::max (1, newBlockSize);
    if (! buffer.hasBeenCleared())
        buffer.clear();

    chunkCeil.setSize (1, blockSize);
    chunkFloor.setSize (1, blockSize);

    if (buffer.getNumChannels() != 1)
        buffer.setSize (1, buffer.getNumSamples(), true, true);

    const int length = (int) juce::jlimit (0.0, 10.0e6, std::isfinite (sampleRate) ? sampleRate : 0.0);
    const int current = buffer.getNumSamples();

    if (current < length)
    {
        buffer.setSize (1, length, true, true);
        pendingLength = 0; // an older pending shrink no longer applies
    }
    else if (length < current && length >= blockSize)
    {
        pendingLength = length;
    }
    else if (length == current)
    {
        pendingLength = 0;
    }

    if (writeIndex >= buffer.getNumSamples())
        writeIndex = 0;
}

void DelayLine::writeBlock (const float* source, int n) noexcept
{
    const int length = buffer.getNumSamples();
    if (source == nullptr || n <= 0 || length == 0)
        return;

    int start = writeIndex;
    if (n > length) // only the newest `length` samples fit
    {
        start = (int) (((long long) writeIndex + n - length) % length);
        source += n - length;
        n = length;
    }

    auto* data = buffer.getWritePointer (0);
    const int first = std::min (n, length - start);
    juce::FloatVectorOperations::copy (data + start, source, first);
    if (first < n)
        juce::FloatVectorOperations::copy (data, source + first, n - first);
}

void DelayLine::readDelayed (float* dest, int delay, int offset, int n) const noexcept
{
    const int length = buffer.getNumSamples();
    if (length == 0)
    {
        juce::FloatVectorOperations::clear (dest, n);
        return;
    }

    long long start = (long long) writeIndex + offset - delay;
    if (start < 0)
        start = std::max (length + start, 0LL);
    start %= length;

    const float* data = buffer.getReadPointer (0);
    int pos = (int) start;
    while (n > 0)
    {
        const int count = std::min (n, length - pos);
        juce::FloatVectorOperations::copy (dest, data + pos, count);
        dest += count;
        n -= count;
        pos = 0;
    }
}

void DelayLine::_fillBufferWithDelayedChunk (juce::AudioBuffer<float>& chunk, int delay, int n) noexcept
{
    n = std::min (n, chunk.getNumSamples());
    if (n <= 0 || chunk.getNumChannels() < 1)
        return;
    readDelayed (chunk.getWritePointer (0), std::max (0, delay), 0, n);
}

void DelayLine::fillBufferWithDelayedChunk (juce::AudioBuffer<float>& dest, int destChannel,
                                            float delay, float numSamples) noexcept
{
    if (destChannel < 0 || destChannel >= dest.getNumChannels() || ! (numSamples >= 1.0f))
        return;

    const int n = (int) std::min ((float) dest.getNumSamples(), numSamples);
    const float maxDelay = (float) buffer.getNumSamples();
    if (! (delay >= 0.0f)) // negative or NaN
        delay = 0.0f;
    delay = std::min (delay, maxDelay);

    const float below = std::floor (delay);
    const int floorDelay = (int) below;
    const int ceilDelay = (int) std::ceil (delay);
    const float f = delay - below;

    float* out = dest.getWritePointer (destChannel);
    const int step = std::max (1, std::min (blockSize, chunkCeil.getNumSamples()));

    for (int offset = 0; offset < n; offset += step)
    {
        const int m = std::min (step, n - offset);

        if (f == 0.0f)
        {
            // Integer delay: an exact copy (the other read would be scaled by 0).
            readDelayed (out + offset, floorDelay, offset, m);
            continue;
        }

        float* c = chunkCeil.getWritePointer (0);
        float* fl = chunkFloor.getWritePointer (0);
        readDelayed (c, ceilDelay, offset, m);
        readDelayed (fl, floorDelay, offset, m);
        juce::FloatVectorOperations::multiply (c, f, m);
        juce::FloatVectorOperations::multiply (fl, 1.0f - f, m);
        juce::FloatVectorOperations::add (out + offset, c, fl, m);
    }
}

void DelayLine::advance (int n) noexcept
{
    if (pendingLength > 0 && writeIndex >= pendingLength)
    {
        // Keeps the first pendingLength samples and the larger memory.
        buffer.setSize (1, pendingLength, true, false, true);
        pendingLength = 0;
    }

    const int length = buffer.getNumSamples();
    if (length == 0 || n <= 0)
        return;
    writeIndex = (int) (((long long) writeIndex + n) % length);
}
