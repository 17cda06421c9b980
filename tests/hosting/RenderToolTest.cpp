// Runs the orbisona-render tool as a user would and checks the files it writes
// and the way it refuses bad input.

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

namespace
{
// Path of the tool under test, taken from a build definition; run() puts it in front of every
// argument list as the program to start.
const juce::File tool (ORBISONA_RENDER_TOOL);

// Result of one run: exitCode stays -1 when the process could not be started, and out holds
// whichever streams were asked for.
struct Run
{
    int exitCode = -1;
    juce::String out;
};

// Starts the tool with the given arguments and collects only the requested streams: stdout by
// default, while the refusal tests pass wantStdErr so that out holds the error line.
Run run (juce::StringArray args, int streams = juce::ChildProcess::wantStdOut)
{
    args.insert (0, tool.getFullPathName());
    juce::ChildProcess p;
    Run r;
    // A start failure returns the untouched Run, exit code -1 and empty output.
    if (! p.start (args, streams))
        return r;
    // All output is read before waiting, so the child cannot stall on a full pipe while this side
    // waits; the wait then allows up to 120 s.
    r.out = p.readAllProcessOutput();
    p.waitForProcessToFinish (120000);
    r.exitCode = (int) p.getExitCode();
    return r;
}

// A fresh directory per test: createTempFile yields an unused name in the system temp folder, the
// member is initialised before the constructor body turns it into a directory, and the destructor
// removes it with everything inside.
struct TempDir
{
    TempDir() { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
    // Builds a path inside the directory without creating anything.
    juce::File operator/ (const char* name) const { return dir.getChildFile (name); }
    juce::File dir = juce::File::createTempFile ("orbisona-render-test");
};

// Writes a buffer in any JUCE audio format; ASSERTs inside a void function end it early on
// failure.
template <typename Format>
void writeFile (const juce::File& f, const juce::AudioBuffer<float>& b, double rate, int bits)
{
    Format format;
    // createOutputStream appends to an existing file, so the old file is deleted first to start
    // from an empty one.
    f.deleteFile();
    auto stream = f.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (stream.get(), rate, (unsigned int) b.getNumChannels(), bits, {}, 0));
    ASSERT_NE (w, nullptr);
    // Ownership passes to the writer only once it exists; if the writer could not be made, the
    // unique_ptr still deletes the stream.
    stream.release();
    // The header is completed when w goes out of scope at the end of the function.
    ASSERT_TRUE (w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples()));
}

// Decodes any basic format; an unreadable file gives an empty buffer and leaves `rate` as the
// caller set it.
juce::AudioBuffer<float> readFile (const juce::File& f, double& rate)
{
    juce::AudioFormatManager m;
    m.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> r (m.createReaderFor (f));
    if (r == nullptr)
        return {};
    rate = r->sampleRate;
    juce::AudioBuffer<float> b ((int) r->numChannels, (int) r->lengthInSamples);
    // With both channel flags true, a mono file's single channel is read into the buffer's first
    // channel.
    r->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

// Channel c holds a 0.3 amplitude sine at 300 + 500c Hz, so channel 0 is 300 Hz and channel 1 is
// 800 Hz, which keeps the channels distinguishable.
juce::AudioBuffer<float> signal (int channels, int n, double rate)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (300.0 + 500.0 * c) * i / rate)));
    return b;
}

// Every argument list starts from this flag.
const juce::StringArray quick { "-q" };
} // namespace

// With the dry signal only, the output must repeat the input sample for sample, always in two
// channels, followed by silence of the requested tail length.
TEST (RenderTool, WetZeroWritesTheInputAtItsRateFollowedByTheTail)
{
    TempDir tmp;
    struct Case { const char* name; double rate; int channels; bool flac; };
    for (const auto& c : { Case { "stereo 44.1 kHz WAV", 44100.0, 2, false },
                           Case { "mono 48 kHz WAV", 48000.0, 1, false },
                           Case { "stereo 96 kHz FLAC", 96000.0, 2, true } })
    {
        SCOPED_TRACE (c.name);
        const int n = 3000;
        const auto in = signal (c.channels, n, c.rate);
        const auto inFile = tmp / (c.flac ? "in.flac" : "in.wav");
        if (c.flac)
            writeFile<juce::FlacAudioFormat> (inFile, in, c.rate, 24);
        else
            writeFile<juce::WavAudioFormat> (inFile, in, c.rate, 32);
        double inRate = 0;
        // Comparing with the decoded file rather than `in` makes the exact check hold despite the
        // quantisation of each file format.
        const auto decoded = readFile (inFile, inRate); // what the tool reads

        const auto outFile = tmp / "out.wav";
        auto args = quick;
        args.addArray ({ inFile.getFullPathName(), "--set", "Wet=0", "--bits", "32", "--block", "256", "--tail", "0.01", "-o", outFile.getFullPathName() });
        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << r.out;
        // Even with -q, stdout names the file written.
        EXPECT_TRUE (r.out.contains (outFile.getFullPathName()));

        double rate = 0;
        const auto out = readFile (outFile, rate);
        EXPECT_EQ (rate, c.rate);
        ASSERT_EQ (out.getNumChannels(), 2);
        // The tail is rounded to whole samples: 0.01 s gives 441 extra samples at 44100 Hz, 480 at
        // 48000 Hz and 960 at 96000 Hz.
        ASSERT_EQ (out.getNumSamples(), n + (int) std::lround (0.01 * c.rate));
        for (int ch = 0; ch < 2; ++ch)
        {
            // A mono input is expected on both output channels: src is 0 for both when channels is
            // 1.
            const int src = juce::jmin (ch, c.channels - 1);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (out.getSample (ch, i), decoded.getSample (src, i)) << "channel " << ch << " sample " << i;
            // Magnitude over the tail only, from sample n to the end, must be exactly zero.
            EXPECT_EQ (out.getMagnitude (ch, n, out.getNumSamples() - n), 0.0f);
        }
    }
}

// Without an input file the tool renders its own signal for --seconds at --rate; no --tail is
// given, so the default tail applies.
TEST (RenderTool, TestSignalWithTheDefaultTail)
{
    TempDir tmp;
    const auto outFile = tmp / "test-signal.wav";
    auto args = quick;
    args.addArray ({ "--seconds", "1", "--rate", "32000", "-o", outFile.getFullPathName() });
    const auto r = run (args);
    ASSERT_EQ (r.exitCode, 0) << r.out;

    double rate = 0;
    const auto out = readFile (outFile, rate);
    EXPECT_EQ (rate, 32000.0);
    ASSERT_EQ (out.getNumChannels(), 2);
    // 32000 samples of signal plus 64000 of tail make 96000.
    EXPECT_EQ (out.getNumSamples(), 32000 + 2 * 32000); // one second, then the plug-in's 2 s tail
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_GT (out.getMagnitude (c, 0, 32000), 0.0f);
        // Over the whole file, tail included, no sample may exceed full scale.
        EXPECT_LE (out.getMagnitude (c, 0, out.getNumSamples()), 1.0f);
    }
}

TEST (RenderTool, SweepMovesAParameterLinearlyBlockByBlock)
{
    TempDir tmp;
    // A constant input, every stage bypassed and the left channel as source:
    // the output is the input times the general gain of each block.
    const double rate = 32000.0;
    const int n = 16000, block = 400;
    juce::AudioBuffer<float> in (2, n);
    in.clear();
    for (int i = 0; i < n; ++i)
        in.setSample (0, i, 0.1f);
    const auto inFile = tmp / "dc.wav";
    writeFile<juce::WavAudioFormat> (inFile, in, rate, 32);

    const auto outFile = tmp / "sweep.wav";
    auto args = quick;
    // Each stage named here is switched off through --set, so that only the swept gain acts on the
    // constant input.
    args.addArray ({ inFile.getFullPathName(), "--block", juce::String (block), "--bits", "32", "--tail", "0",
                     "--set", "B1=on", "--set", "Bypass ITD=on", "--set", "Bypass HRIR=on", "--set", "bypass reverb=on",
                     "--set", "Bypass DistGain=on", "--set", "Channel Mapping Configuration=1",
                     "--sweep", "Gain=-20:10", "-o", outFile.getFullPathName() });
    const auto r = run (args);
    ASSERT_EQ (r.exitCode, 0) << r.out;

    double outRate = 0;
    const auto out = readFile (outFile, outRate);
    ASSERT_EQ (out.getNumSamples(), n);
    for (int pos = 0; pos < n; pos += block)
    {
        // Linear in dB over the render, read at the start of each block.
        const double gainDb = -20.0 + 30.0 * (double) pos / (double) (n - 1);
        const float expected = (float) (0.1 * std::pow (10.0, gainDb / 20.0));
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_NEAR (out.getSample (c, pos), expected, 1.0e-4f * expected) << "block at " << pos;
            // The last sample of a block equals its first, so the gain is held for the whole block
            // and changes only between blocks.
            EXPECT_EQ (out.getSample (c, pos + block - 1), out.getSample (c, pos)) << "block at " << pos;
        }
    }
}

// Each case must fail with a nonzero exit, exactly one stderr line starting with the tool's name,
// and no file left behind; the final case has no -o at all.
TEST (RenderTool, BadInputFailsWithOneLineAndWritesNothing)
{
    TempDir tmp;
    const auto outFile = tmp / "never.wav";
    const auto notAudio = tmp / "text.wav";
    notAudio.replaceWithText ("not audio");
    const auto o = outFile.getFullPathName();
    const std::vector<juce::StringArray> cases {
        { (tmp / "missing.wav").getFullPathName(), "-o", o },
        { notAudio.getFullPathName(), "-o", o },
        { "--set", "NoSuchParam=1", "-o", o },
        { "--set", "Azimuth=181", "-o", o },
        { "--set", "F9=0.05", "-o", o },
        { "--set", "Bypass=maybe", "-o", o },
        { "--set", "Reverb Order=4", "-o", o },
        { "--set", "HRTF ID=no_such_file.sofa", "-o", o },
        { "--sweep", "Azimuth=0:400", "-o", o },
        { "--plugin", (tmp / "Nothing.vst3").getFullPathName(), "-o", o },
        { "--block", "0", "-o", o },
        { "--frobnicate", "-o", o },
        { "--seconds", "1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.joinIntoString (" "));
        auto args = quick;
        args.addArray (c);
        const auto r = run (args, juce::ChildProcess::wantStdErr);
        EXPECT_NE (r.exitCode, 0);
        const auto text = r.out.trimEnd();
        EXPECT_TRUE (text.startsWith ("orbisona-render: ")) << text;
        EXPECT_FALSE (text.containsChar ('\n')) << text;
        EXPECT_FALSE (outFile.exists());
        // Files starting with a dot are counted too, since no flag excludes them, so a left-over
        // temporary file would also fail this.
        EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "only the text file";
    }
}

// Rows are recognised by a first token equal to the next expected row number, so header and other
// lines are skipped; 33 rows must appear with these IDs in this order.
TEST (RenderTool, ListParamsPrintsTheHostsTable)
{
    const auto r = run ({ "--list-params" });
    ASSERT_EQ (r.exitCode, 0) << r.out;
    auto lines = juce::StringArray::fromLines (r.out);
    const juce::StringArray ids { "B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "B9", "B10", "B11", "B12",
                                  "I0", "I1", "I2", "I3", "I4", "F2", "F3", "F4", "F5", "F51", "F52", "F53",
                                  "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13" };
    int row = 0;
    for (const auto& line : lines)
    {
        auto tokens = juce::StringArray::fromTokens (line, false);
        tokens.removeEmptyStrings();
        // The row bound keeps ids[row] in range if the tool prints more numbered rows than
        // expected.
        if (tokens.size() >= 3 && tokens[0] == juce::String (row) && row < ids.size())
        {
            EXPECT_EQ (tokens[1], ids[row]);
            ++row;
        }
    }
    EXPECT_EQ (row, 33);
    EXPECT_TRUE (r.out.contains ("Azimuth                        -180.00..180.00    0.00"));
    EXPECT_TRUE (r.out.contains ("hrtf_1_kemar_aligned.sofa"));
}

namespace
{
/** A 16-bit PCM WAV file written byte by byte, so that its header may claim
    any sample rate. */
void writeWavWithRate (const juce::File& f, juce::uint32 rate, int frames)
{
    juce::MemoryOutputStream out;
    // Two 16-bit channels make 4 bytes per frame; 1000 frames give 4000 data bytes and a RIFF size
    // of 4036, the 44-byte header minus the 8 bytes before the size field.
    const auto dataBytes = (juce::uint32) frames * 4;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);                    // PCM
    out.writeShort (2);                    // channels
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * 4));       // bytes per second (wraps for huge rates, as such headers do)
    out.writeShort (4);                    // block align
    out.writeShort (16);                   // bits
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    for (int i = 0; i < frames * 2; ++i)
        out.writeShort ((short) ((i * 37) % 2000 - 1000));
    f.replaceWithData (out.getData(), out.getDataSize());
}

// An unreadable file yields an empty block, which differs from any written contents.
juce::MemoryBlock contents (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return mb;
}

// The message checks of the bad-input test, without its file checks, which each caller makes
// itself.
void expectRefusal (const Run& r)
{
    EXPECT_NE (r.exitCode, 0);
    const auto text = r.out.trimEnd();
    EXPECT_TRUE (text.startsWith ("orbisona-render: ")) << text;
    EXPECT_FALSE (text.containsChar ('\n')) << text;
}
} // namespace

TEST (RenderTool, NeverWritesOverItsInputThroughAnyName)
{
    TempDir tmp;
    const auto orig = tmp / "orig.wav";
    writeFile<juce::WavAudioFormat> (orig, signal (2, 2000, 44100.0), 44100.0, 16);
    const auto original = contents (orig);
    const auto symlink = tmp / "lnk.wav", hardLink = tmp / "hard.wav";
    ASSERT_TRUE (orig.createSymbolicLink (symlink, true));
    // A hard link is the same file under another name, so it differs from orig in path only.
    ASSERT_EQ (::link (orig.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);
    const auto sub = tmp / "sub";
    sub.createDirectory();
    // An input named like the hidden file the output is written to first.
    const auto part = tmp / ".out.wav.part";
    ASSERT_TRUE (orig.copyFileTo (part));
    // An output path inside the plug-in bundle's resources, which must never be created.
    const auto inBundle = juce::File (ORBISONA_VST3_BUNDLE).getChildFile ("Contents/Resources/out.wav");

    const auto path = [] (const juce::File& f) { return f.getFullPathName(); };
    const std::vector<juce::StringArray> cases {
        { path (symlink), "-o", path (orig) },
        { path (orig), "-o", path (symlink) },
        { path (hardLink), "-o", path (orig) },
        { path (orig), "-o", path (sub) + "/../orig.wav" },
        { path (part), "-o", path (tmp / "out.wav") },
        { path (orig), "-o", path (inBundle) },
    };
    // Counts the links, the copy and the subdirectory, so any extra file a refused run leaves is
    // noticed.
    const int filesBefore = tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.joinIntoString (" "));
        auto args = quick;
        args.addArray (c);
        expectRefusal (run (args, juce::ChildProcess::wantStdErr));
        EXPECT_EQ (contents (orig), original);
        EXPECT_EQ (contents (part), original);
        EXPECT_TRUE (symlink.isSymbolicLink());
        EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), filesBefore);
        EXPECT_FALSE (inBundle.exists());
    }
}

// A file already at the temporary output name, once as a symlink to another file and once as
// leftover text, must be replaced by the render and must not have been written through.
TEST (RenderTool, StaleTemporaryFilesAreReplacedNeverFollowed)
{
    TempDir tmp;
    const auto in = tmp / "in.wav", precious = tmp / "precious.wav", out = tmp / "out.wav";
    const int n = 1000;
    writeFile<juce::WavAudioFormat> (in, signal (2, n, 32000.0), 32000.0, 16);
    writeFile<juce::WavAudioFormat> (precious, signal (1, 500, 32000.0), 32000.0, 16);
    const auto original = contents (precious);
    const auto part = tmp / ".out.wav.part";

    for (const bool asLink : { true, false })
    {
        SCOPED_TRACE (asLink ? "a link to another file" : "a file left by an interrupted run");
        part.deleteFile();
        if (asLink)
            ASSERT_TRUE (precious.createSymbolicLink (part, true));
        else
            ASSERT_TRUE (part.replaceWithText (juce::String::repeatedString ("stale ", 1000)));
        auto args = quick;
        args.addArray ({ in.getFullPathName(), "--tail", "0", "-o", out.getFullPathName() });
        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << r.out;
        EXPECT_EQ (contents (precious), original);
        // exists() follows a link, so isSymbolicLink() is checked as well to catch a left-over
        // link.
        EXPECT_FALSE (part.exists() || part.isSymbolicLink());
        double rate = 0;
        const auto rendered = readFile (out, rate);
        EXPECT_EQ (rate, 32000.0);
        EXPECT_EQ (rendered.getNumSamples(), n);
        // If the stale bytes had been kept in front of the render, the file would not start with
        // its header.
        EXPECT_TRUE (contents (out).toString().startsWith ("RIFF")); // nothing before the header
    }
}

TEST (RenderTool, InputFileRatesOutsideTheRenderRangeAreRefused)
{
    TempDir tmp;
    const auto out = tmp / "out.wav";
    // Rates just outside 8000..384000 and the largest 32-bit signed value, for which the
    // bytes-per-second field wraps, must all be refused with a message about the sample rate.
    for (const juce::uint32 rate : { 1u, 7999u, 384001u, 2147483647u })
    {
        SCOPED_TRACE (rate);
        const auto in = tmp / "odd.wav";
        writeWavWithRate (in, rate, 1000);
        auto args = quick;
        args.addArray ({ in.getFullPathName(), "-o", out.getFullPathName() });
        const auto r = run (args, juce::ChildProcess::wantStdErr);
        expectRefusal (r);
        EXPECT_TRUE (r.out.contains ("sample rate")) << r.out;
        EXPECT_FALSE (out.exists());
    }
    // The lower bound itself passes this check (whatever the plug-in then makes
    // of such a rate), and a common rate renders.
    for (const juce::uint32 rate : { 8000u, 22050u })
    {
        SCOPED_TRACE (rate);
        const auto in = tmp / "edge.wav";
        writeWavWithRate (in, rate, 800);
        auto args = quick;
        args.addArray ({ in.getFullPathName(), "--tail", "0", "-o", out.getFullPathName() });
        // Both streams are read, so a sample-rate message is caught wherever the tool prints it.
        const auto r = run (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        EXPECT_FALSE (r.out.contains ("sample rate")) << r.out;
        // Only 22050 Hz must render; at 8000 Hz the run may still fail for other reasons.
        if (rate == 22050u)
        {
            ASSERT_EQ (r.exitCode, 0) << r.out;
            double outRate = 0;
            EXPECT_EQ (readFile (out, outRate).getNumSamples(), 800);
            EXPECT_EQ (outRate, 22050.0);
        }
    }
}
