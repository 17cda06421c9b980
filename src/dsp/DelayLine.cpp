/*
 * Keeps a one-channel circular history of the input for the interaural delays. prepare sizes it to
 * one second of samples. For each block, writeBlock stores samples at writeIndex without moving
 * it, delayed copies are read relative to that block, and advance then moves writeIndex on and
 * applies any deferred shrink. Reads turn a delay into a history index through startIndex and wrap
 * at the end of the buffer.
 */
#include "dsp/DelayLine.h"

#include <algorithm>
#include <cmath>
namespace orbisona
{

void DelayLine::prepare (double sampleRate, int newBlockSize)
{
    blockSize = std::max (1, newBlockSize);
    if (! buffer.hasBeenCleared())
        buffer.clear();

    if (buffer.getNumChannels() != 1)
        buffer.setSize (1, buffer.getNumSamples(), true, true);

    // Non-finite rates give an empty history. A shrink is only scheduled when the new length still
    // holds a block, and growing cancels any scheduled one.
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
    // Example: length 100, writeIndex 10, n = 250. The last 100 source samples are written from
    // index (10 + 150) % 100 = 60: 40 of them to indices 60..99 and 60 to indices 0..59.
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

int DelayLine::startIndex (int delay, int offset) const noexcept
{
    const int length = buffer.getNumSamples();
    long long start = (long long) writeIndex + offset - delay;
    // Example with length 100 and writeIndex 10: delay 30 starts at index 80, while delay 150
    // gives -140, which is clamped to index 0.
    if (start < 0)
        start = std::max (length + start, 0LL);
    return (int) (start % length);
}

void DelayLine::readDelayed (float* dest, int delay, int offset, int n) const noexcept
{
    const int length = buffer.getNumSamples();
    if (length == 0)
    {
        juce::FloatVectorOperations::clear (dest, n);
        return;
    }

    const float* data = buffer.getReadPointer (0);
    int pos = startIndex (delay, offset);
    while (n > 0)
    {
        const int count = std::min (n, length - pos);
        juce::FloatVectorOperations::copy (dest, data + pos, count);
        dest += count;
        n -= count;
        // After the first copy, the read continues from the start of the history; a request longer
        // than the history wraps again.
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
    const int length = buffer.getNumSamples();
    const float maxDelay = (float) length;
    if (! (delay >= 0.0f)) // negative or NaN
        delay = 0.0f;
    delay = std::min (delay, maxDelay);

    // Example: delay 2.25 reads floor tap 2 and ceil tap 3 with f = 0.25, so y = 0.25 × s[i-3] +
    // 0.75 × s[i-2].
    const float below = std::floor (delay);
    const int floorDelay = (int) below;
    const int ceilDelay = (int) std::ceil (delay);
    const float f = delay - below;

    float* out = dest.getWritePointer (destChannel);

    if (f == 0.0f || length == 0)
    {
        // Integer delay: an exact copy (the other read would be scaled by 0).
        readDelayed (out, floorDelay, 0, n);
        return;
    }

    // Both taps straight from the history in one pass, split only where either
    // read wraps at the end of the circular buffer. Per sample the arithmetic
    // is that of the definition: ceil tap x f + floor tap x (1 - f).
    const float* data = buffer.getReadPointer (0);
    const float g = 1.0f - f;
    int ceilPos = startIndex (ceilDelay, 0);
    int floorPos = startIndex (floorDelay, 0);
    int done = 0;
    while (done < n)
    {
        // Each pass runs up to whichever tap reaches the buffer end first, so the inner loop needs
        // no index wrapping. The ceil tap sits one index behind the floor tap, modulo the length.
        const int m = std::min (n - done, std::min (length - ceilPos, length - floorPos));
        const float* __restrict c = data + ceilPos;
        const float* __restrict fl = data + floorPos;
        float* __restrict o = out + done;
        for (int i = 0; i < m; ++i)
            o[i] = c[i] * f + fl[i] * g;

        done += m;
        ceilPos += m;
        floorPos += m;
        if (ceilPos == length)
            ceilPos = 0;
        if (floorPos == length)
            floorPos = 0;
    }
}

void DelayLine::advance (int n) noexcept
{
    // The shrink waits for the first advance that finds writeIndex at or past the new length, and
    // the modulo below brings it back in range. For a new length of 44100, writeIndex 44500 and n
    // = 512, the result is 912.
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
} // namespace orbisona
