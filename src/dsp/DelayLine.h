#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
namespace orbisona
{

/** Circular history of a mono signal with fractional-delay reads, used for the
    per-ear interaural time delays.

    Per block the owner writes the new samples (writeBlock), reads any number of
    delayed copies relative to that block (fillBufferWithDelayedChunk: a delay of
    0 returns the block itself), then moves on (advance). A fractional delay d is
    read as linear interpolation between the two neighbouring integer delays:
    y[i] = f x s[i - ceil(d)] + (1 - f) x s[i - floor(d)], f = d - floor(d).

    The history is one second long (sampleRate samples). A lower sample rate
    shrinks it later, at a block boundary on the audio thread (advance), keeping
    the memory: the shrink never allocates.

    Units: delays and lengths in samples. Threads: prepare on the message thread
    with the audio stopped (allocates); everything else on the audio thread (no
    allocation). */
class DelayLine
{
public:
    DelayLine() = default;

    /** Clears the history and makes it one second long: growing happens now,
        shrinking is deferred to advance (and only to a length of at least
        `blockSize`). Message thread. */
    void prepare (double sampleRate, int blockSize);

    /** Copies `n` source samples into the history from the write index,
        wrapping at the end. The write index itself does not move (see advance).
        Audio thread. */
    void writeBlock (const float* source, int n) noexcept;

    /** Writes into channel `destChannel` of `dest` the last block delayed by
        `delay` samples (fractional, clamped to [0, history length]), for
        `numSamples` samples (truncated to an integer and to the size of `dest`).
        Audio thread. */
    void fillBufferWithDelayedChunk (juce::AudioBuffer<float>& dest, int destChannel,
                                     float delay, float numSamples) noexcept;

    /** Copies `n` samples of the history, delayed by the integer `delay`, into
        channel 0 of `chunk`. The read starts at writeIndex - delay; a start
        before the history's beginning wraps to the end, and a delay longer
        than the history is clamped (the read then starts at index 0).
        Audio thread. */
    void _fillBufferWithDelayedChunk (juce::AudioBuffer<float>& chunk, int delay, int n) noexcept;

    /** Applies a pending shrink once the write index has passed the new length,
        then moves the write index on by `n` samples (modulo the length).
        Audio thread. */
    void advance (int n) noexcept;

    int getLength() const noexcept { return buffer.getNumSamples(); }
    int getWriteIndex() const noexcept { return writeIndex; }
    /** Length a deferred shrink will switch to, 0 when none is pending. */
    int getPendingLength() const noexcept { return pendingLength; }

private:
    /** Reads `n` samples delayed by `delay` starting `offset` samples into the
        last written block. */
    void readDelayed (float* dest, int delay, int offset, int n) const noexcept;

    /** History index of the sample `delay` samples behind the one `offset`
        samples into the last written block (history not empty). */
    int startIndex (int delay, int offset) const noexcept;

    int writeIndex = 0;
    int pendingLength = 0;
    int blockSize = 0;
    juce::AudioBuffer<float> buffer;

    JUCE_LEAK_DETECTOR (DelayLine)
};
} // namespace orbisona
