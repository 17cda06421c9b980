/*
 * Checks run before any rendering: the input's sample rate must lie within the accepted range, and
 * the output must not reach the input file or anything inside the plug-in bundle. The input is
 * compared both with the output and with the hidden ".part" sibling the render is written to
 * first, by path and by device and inode. The sibling's name comes from one helper, so the check
 * and freshTemporaryOutput always agree on the file they mean.
 */
#include "FileChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace orbisona::render
{
namespace
{
juce::File temporarySibling (const juce::File& output)
{
    // For "/tmp/out.wav" this gives "/tmp/.out.wav.part", a hidden file in the same folder as the
    // output.
    return output.getSiblingFile ("." + output.getFileName() + ".part");
}

/** True when both paths name one existing file (links followed). */
bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    // A path that does not exist yet, such as a new output, fails stat and counts as a different
    // file; stat follows symbolic links, so a link to the input compares equal.
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) != 0 || ::stat (b.getFullPathName().toRawUTF8(), &sb) != 0)
        return false;
    // Device plus inode identifies one file, so hard links to the input match as well.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

/** The path with every link of its folders resolved (the last component too
    when it exists); the path itself when the folder does not resolve. */
juce::String resolvedPath (const juce::File& f)
{
    char buffer[PATH_MAX];
    // realpath fails when the last component does not exist, which is the usual case for a new
    // output.
    if (::realpath (f.getFullPathName().toRawUTF8(), buffer) != nullptr)
        return juce::String::fromUTF8 (buffer);
    // The folder is resolved and the name appended, so "/link/out.wav" still resolves inside the
    // bundle when /link points into it.
    if (::realpath (f.getParentDirectory().getFullPathName().toRawUTF8(), buffer) != nullptr)
        return juce::File (juce::String::fromUTF8 (buffer)).getChildFile (f.getFileName()).getFullPathName();
    return f.getFullPathName();
}
} // namespace

void checkInputSampleRate (double rate, const juce::File& input)
{
    // The range is negated rather than split into two comparisons, so a NaN rate fails as well:
    // every comparison with NaN is false.
    if (! (rate >= minimumSampleRate && rate <= maximumSampleRate))
        throw Failure ("unsupported sample rate " + juce::String (rate) + " Hz in " + input.getFullPathName()
                       + " (" + juce::String ((int) minimumSampleRate) + " to " + juce::String ((int) maximumSampleRate) + " Hz)");
}

void checkOutputAgainstInputs (const juce::File& output, const juce::File& input, const juce::File& plugin)
{
    // A default File means no input file (the test signal), so only the bundle check below
    // applies.
    if (input != juce::File())
    {
        if (output == input || sameFile (output, input))
            throw Failure ("output and input are the same file: " + output.getFullPathName(), true);
        const auto temp = temporarySibling (output);
        if (temp == input || sameFile (temp, input))
            throw Failure ("the input " + input.getFullPathName() + " is the file the output is written to first ("
                           + temp.getFileName() + "): rename it or choose another output", true);
    }

    const auto bundle = resolvedPath (plugin);
    const auto target = resolvedPath (output);
    // The appended "/" keeps a sibling such as "Orbisona.vst3x" from matching the bundle by
    // prefix.
    if (target == bundle || target.startsWith (bundle + "/"))
        throw Failure ("output inside the plug-in: " + output.getFullPathName(), true);
}

juce::File freshTemporaryOutput (const juce::File& output)
{
    const auto temp = temporarySibling (output);
    ::unlink (temp.getFullPathName().toRawUTF8());
    return temp;
}
} // namespace orbisona::render
