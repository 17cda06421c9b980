#pragma once

#include "Renderer.h"

/** Checks of the renderer's files before anything is rendered or written:
    the rates it accepts, and that the output never lands on a file it reads.
    Main thread; each failure throws Failure with one line. */
namespace orbisona::render
{
/** The sample rates the renderer runs the plug-in at, Hz (inclusive). */
constexpr double minimumSampleRate = 8000.0;
constexpr double maximumSampleRate = 384000.0;

/** Throws unless `rate` (Hz), the rate of the input file `input`, is within
    the range above. */
void checkInputSampleRate (double rate, const juce::File& input);

/** Throws when writing `output` would overwrite or remove something the render
    reads: the input file (compared as files: device and inode, so a symbolic
    or hard link to it counts as the same file), through the output itself or
    through its hidden temporary sibling, or anything inside the plug-in
    bundle. `input` may be juce::File() (the test signal). */
void checkOutputAgainstInputs (const juce::File& output, const juce::File& input, const juce::File& plugin);

/** The hidden sibling of `output` that the render is written to before it is
    moved into place. A stale file or link of that name (an interrupted run) is
    removed, never followed, so the render starts an empty file. */
juce::File freshTemporaryOutput (const juce::File& output);
} // namespace orbisona::render
