/*
 * Implements the command-line renderer. parseCommandLine turns arguments into Options and checks
 * the files. render reads the input or builds the test signal and loads the VST3 through the host
 * helpers. It turns --set and --sweep texts into normalised values through the plug-in's own text
 * conversion, runs processBlock block by block into a buffer in memory, then writes a WAV file to
 * a temporary sibling and moves it into place. listParameters uses the same loading and parameter
 * description. Every setting is checked before any audio runs, and the values are set before
 * prepareToPlay.
 */
#include "Renderer.h"
#include "PluginHost.h"
#include "FileChecks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace orbisona::render
{
namespace
{
//==============================================================================
// Command line helpers

double parseNumber (const juce::String& text, const juce::String& what)
{
    const auto t = text.trim();
    char* end = nullptr;
    // strtod stops at the first character it cannot parse, so "12abc" leaves end on 'a' and fails
    // the check below.
    const double v = std::strtod (t.toRawUTF8(), &end);
    // An empty string leaves end on its terminator, so isEmpty is what rejects it; isfinite
    // rejects "inf" and "nan", which strtod accepts.
    if (t.isEmpty() || end == nullptr || *end != '\0' || ! std::isfinite (v))
        throw Failure ("invalid " + what + ": \"" + text + "\"", true);
    return v;
}

int parseInt (const juce::String& text, const juce::String& what, int lo, int hi)
{
    const double v = parseNumber (text, what);
    // The range is checked before the cast, so the cast cannot overflow; "2.5" is refused, while
    // "1e3" passes as 1000.
    if (v != std::floor (v) || v < lo || v > hi)
        throw Failure ("invalid " + what + ": \"" + text + "\" (a whole number from " + juce::String (lo) + " to " + juce::String (hi) + ")", true);
    return (int) v;
}

juce::File defaultPlugin()
{
    // The compiled-in bundle path is preferred when it is a folder, then ~/.vst3/Orbisona.vst3;
    // when neither exists, the built path is returned so the load error names it.
    const juce::File built (ORBISONA_DEFAULT_VST3);
    if (built.isDirectory())
        return built;
    const auto installed = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Orbisona.vst3");
    return installed.isDirectory() ? installed : built;
}

//==============================================================================
// The plug-in's parameters as the host sees them

struct HostedParameter
{
    // Points into the instance's parameter list, so it is valid only while that instance lives;
    // index is the host's parameter index.
    juce::AudioProcessorParameter* param = nullptr;
    int index = 0;
    juce::String id, name;
    double minimum = 0, maximum = 1;   // in the parameter's unit (from the texts of 0 and 1)
    bool isSwitch = false, isInteger = false;
    juce::Array<juce::File> files;     // the choices of "HRTF ID" and "Room ID"
};

/** The sorted SOFA files of the bundle's resource folder, as the plug-in lists them. */
juce::Array<juce::File> sofaFiles (const juce::File& bundle, bool rooms)
{
    // The Linux bundle's data folder is tried first, then Contents/Resources.
    auto folder = bundle.getChildFile ("Contents/x86_64-linux/orbisona_plugin_data");
    if (! folder.exists())
        folder = bundle.getChildFile ("Contents/Resources");
    juce::Array<juce::File> all;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.sofa", juce::File::findFiles))
        all.add (entry.getFile());
    // Natural order, so numbers in names sort by value: "s2.sofa" comes before "s10.sofa".
    juce::File::NaturalFileComparator comparator { false };
    all.sort (comparator);
    juce::Array<juce::File> result;
    for (const auto& f : all)
    {
        const auto name = f.getFileName();
        const bool isRoom = name.startsWith ("room_");
        // Rooms are the files named "room_..."; HRTF choices are all the others except those named
        // "orbisona_...". A file's position in this list plus one is the value normalisedValue
        // gives it.
        if (rooms ? isRoom : (! isRoom && ! name.startsWith ("orbisona_")))
            result.add (f);
    }
    return result;
}

std::vector<HostedParameter> describeParameters (juce::AudioPluginInstance& instance, const juce::File& bundle)
{
    const auto ids = orbisona::host::parameterIdentifiers (instance);
    std::vector<HostedParameter> result;
    const auto& params = instance.getParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        // parameterIdentifiers leaves an empty string at every index that is not one of the
        // plug-in's own parameters.
        if (ids[i].isEmpty())
            continue; // the wrapper's own host bypass
        HostedParameter h;
        h.param = params[i];
        h.index = i;
        h.id = ids[i];
        h.name = params[i]->getName (128);
        // The range comes from the texts at normalised 0 and 1: texts "-180" and "180" give
        // minimum -180 and maximum 180.
        const auto lo = params[i]->getText (0.0f, 64), hi = params[i]->getText (1.0f, 64);
        // A switch needs exactly two steps and end texts of exactly "Off" and "On".
        h.isSwitch = params[i]->getNumSteps() == 2 && lo == "Off" && hi == "On";
        h.minimum = h.isSwitch ? 0.0 : lo.getDoubleValue();
        h.maximum = h.isSwitch ? 1.0 : hi.getDoubleValue();
        // Whole numbers are assumed when neither end text has a decimal point: "0" and "10"
        // qualify, "0.00" and "1.50" do not.
        h.isInteger = ! h.isSwitch && ! lo.containsChar ('.') && ! hi.containsChar ('.');
        if (h.name == "HRTF ID") h.files = sofaFiles (bundle, false);
        if (h.name == "Room ID") h.files = sofaFiles (bundle, true);
        result.push_back (h);
    }
    return result;
}

HostedParameter& findParameter (std::vector<HostedParameter>& params, const juce::String& key)
{
    // Precedence is exact id, then exact name, then either one ignoring case; the first match in
    // that order wins.
    for (auto& p : params) if (p.id == key) return p;
    for (auto& p : params) if (p.name == key) return p;
    for (auto& p : params) if (p.name.equalsIgnoreCase (key) || p.id.equalsIgnoreCase (key)) return p;
    throw Failure ("unknown parameter \"" + key + "\" (see --list-params)", true);
}

juce::String rangeText (const HostedParameter& p)
{
    if (p.isSwitch)
        return "off/on";
    return p.param->getText (0.0f, 64) + ".." + p.param->getText (1.0f, 64);
}

/** Normalised value of `text`, a value in the parameter's unit (on/off for a
    switch, a file name or number for a file choice). Throws Failure. */
float normalisedValue (const HostedParameter& p, const juce::String& text)
{
    const auto t = text.trim();
    if (p.isSwitch)
    {
        const auto l = t.toLowerCase();
        if (l == "on" || l == "true" || l == "yes" || l == "1") return 1.0f;
        if (l == "off" || l == "false" || l == "no" || l == "0") return 0.0f;
        throw Failure ("\"" + p.name + "\" is a switch: use on or off, not \"" + text + "\"", true);
    }

    double v;
    // Text made only of digits, signs and points is read as a number even for a file choice, so
    // "3" picks the third file, while "subject_3" is looked up by name.
    if (p.files.size() > 0 && ! t.containsOnly ("0123456789.-+"))
    {
        int found = -1;
        // The loop does not stop at a match, so when several files share a name the last one wins.
        for (int i = 0; i < p.files.size(); ++i)
            if (p.files[i].getFileName().equalsIgnoreCase (t) || p.files[i].getFileNameWithoutExtension().equalsIgnoreCase (t))
                found = i;
        if (found < 0)
        {
            juce::StringArray names;
            for (const auto& f : p.files) names.add (f.getFileName());
            throw Failure ("no file \"" + text + "\" for \"" + p.name + "\" (available: " + names.joinIntoString (", ") + ")", true);
        }
        // Choices count from 1: the first file in the list is value 1.
        v = found + 1;
    }
    else
    {
        v = parseNumber (t, "value for \"" + p.name + "\"");
    }

    // The tolerance scales with the span: a span of 360 allows 3.6e-7, spans under 1 allow 1e-9,
    // so values at the rounded end texts still pass.
    const double tolerance = 1.0e-9 * juce::jmax (1.0, std::abs (p.maximum - p.minimum));
    if (v < p.minimum - tolerance || v > p.maximum + tolerance)
        throw Failure ("value " + t + " is outside the range " + rangeText (p) + " of \"" + p.name + "\"", true);
    // Checked after the range, so an out-of-range fraction reports the range first.
    if (p.isInteger && v != std::floor (v))
        throw Failure ("\"" + p.name + "\" takes whole numbers, not " + t, true);

    // The plug-in's own text-to-value conversion.
    return juce::jlimit (0.0f, 1.0f, p.param->getValueForText (juce::String (v, p.isInteger ? 0 : 6)));
}

std::pair<juce::String, juce::String> splitAssignment (const juce::String& text, const juce::String& option)
{
    // The last '=' splits, so "Bypass ITD=on" gives ("Bypass ITD", "on"); an empty name (eq 0) or
    // an empty value (a trailing '=') is refused.
    const int eq = text.lastIndexOfChar ('=');
    if (eq <= 0 || eq == text.length() - 1)
        throw Failure (option + " expects Param=value, not \"" + text + "\"", true);
    return { text.substring (0, eq).trim(), text.substring (eq + 1).trim() };
}

//==============================================================================
// Audio

/** Short noise bursts (250 ms on, 250 ms off, 5 ms fades), the same on both
    channels; easy to localise. */
juce::AudioBuffer<float> testSignal (double seconds, double rate)
{
    // At least one sample, even for very short lengths.
    const int n = juce::jmax (1, (int) std::lround (seconds * rate));
    juce::AudioBuffer<float> b (2, n);
    // A fixed seed makes the test signal identical on every run.
    juce::Random random (0x0b15);
    // At 48000 Hz: period 24000, on 12000, fade 240 samples.
    const int period = (int) (0.5 * rate), on = (int) (0.25 * rate), fade = juce::jmax (1, (int) (0.005 * rate));
    for (int i = 0; i < n; ++i)
    {
        const int k = i % period;
        float env = 0.0f;
        if (k < on)
            env = juce::jmin (1.0f, juce::jmin ((float) k / (float) fade, (float) (on - 1 - k) / (float) fade));
        // Uniform noise in -1..1 scaled by 0.25, so the peak stays at or below 0.25.
        const float x = 0.25f * env * (random.nextFloat() * 2.0f - 1.0f);
        b.setSample (0, i, x);
        b.setSample (1, i, x);
    }
    return b;
}

juce::AudioBuffer<float> readInput (const juce::File& file, double& rate)
{
    if (! file.existsAsFile())
        throw Failure ("input file not found: " + file.getFullPathName());
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        throw Failure ("cannot read " + file.getFullPathName() + " (not a readable WAV, AIFF, FLAC or Ogg file)");
    // An empty file, a zero rate or no channels is refused before the rate check.
    if (reader->lengthInSamples <= 0 || reader->sampleRate <= 0.0 || reader->numChannels == 0)
        throw Failure ("no audio in " + file.getFullPathName());
    checkInputSampleRate (reader->sampleRate, file);
    // This bound also keeps the render's total in int: even with the longest tail, 600 s at 384
    // kHz (230,400,000 samples), the sum stays below the int maximum.
    if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() / 2)
        throw Failure ("input file too long: " + file.getFullPathName());
    rate = reader->sampleRate;
    const int n = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> b (2, n);
    // A mono file feeds both input channels; beyond two channels the first two are used.
    if (! reader->read (&b, 0, n, 0, true, reader->numChannels > 1))
        throw Failure ("cannot read " + file.getFullPathName());
    // A mono read fills only channel 0, which is copied to channel 1.
    if (reader->numChannels == 1)
        b.copyFrom (1, 0, b, 0, 0, n);
    return b;
}

// Draws a 40-character bar on stderr, redrawn only when the whole percentage changes. The
// destructor calls finish, so a render that throws still ends the line.
class ProgressBar
{
public:
    ProgressBar (bool show) : enabled (show) {}
    ~ProgressBar() { finish(); }

    void update (double fraction)
    {
        if (! enabled)
            return;
        // Fraction 0.537 gives 53% and 21 filled characters.
        const int percent = (int) (fraction * 100.0);
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        constexpr int width = 40;
        const int filled = (int) (fraction * width);
        std::string bar (width, ' ');
        for (int i = 0; i < filled; ++i) bar[(size_t) i] = '#';
        std::fprintf (stderr, "\rRendering [%s] %3d%%", bar.c_str(), percent);
        std::fflush (stderr);
    }

    void finish()
    {
        // A lastPercent of -1 means nothing was drawn, so no newline is printed.
        if (enabled && lastPercent >= 0)
            std::fprintf (stderr, "\n");
        // Disabling makes any later update or finish a no-op, so the newline is printed once.
        enabled = false;
    }

private:
    bool enabled;
    int lastPercent = -1;
};

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const Options& o, double rate)
{
    juce::String error;
    auto instance = orbisona::host::loadVst3 (o.plugin, rate, o.blockSize, error);
    if (instance == nullptr)
        throw Failure ("cannot load the plug-in: " + (error.isNotEmpty() ? error : o.plugin.getFullPathName()));
    // render copies exactly two channels in and out, so any other layout is refused.
    if (! instance->enableAllBuses() || instance->getTotalNumInputChannels() != 2 || instance->getTotalNumOutputChannels() != 2)
        throw Failure ("the plug-in does not offer stereo in and out: " + o.plugin.getFullPathName());
    return instance;
}
} // namespace

//==============================================================================
juce::String usageText()
{
    return "Usage: orbisona-render [options] [INPUT] -o OUTPUT.wav\n"
           "\n"
           "Renders INPUT (WAV, AIFF, FLAC or Ogg; mono or stereo) through the Orbisona VST3\n"
           "plug-in at the file's sample rate and writes a stereo WAV file. Without INPUT a\n"
           "test signal of noise bursts is rendered.\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE      the WAV file to write (required)\n"
           "  --set PARAM=VALUE      set a parameter, by identifier or name, in its unit:\n"
           "                         --set Azimuth=90 --set F9=1.5 --set \"Bypass ITD=on\"\n"
           "                         \"HRTF ID\" and \"Room ID\" also take a file name\n"
           "  --sweep PARAM=A:B      move a parameter linearly from A to B over the render\n"
           "                         (--sweep Azimuth=-180:180)\n"
           "  --block N              block size in samples (default 512)\n"
           "  --tail SECONDS         silence rendered after the input (default: the\n"
           "                         plug-in's tail, 2 s)\n"
           "  --seconds S            length of the test signal (default 6)\n"
           "  --rate HZ              sample rate of the test signal (default 48000)\n"
           "  --bits 16|24|32        output sample format; 32 is float (default 24)\n"
           "  --realtime             render as a live host plays: blocks no faster than\n"
           "                         real time, and the plug-in never waits for its\n"
           "                         data files (by default the render is offline: it\n"
           "                         carries the loaded files from the first block and\n"
           "                         is the same every time)\n"
           "  --plugin PATH          the Orbisona.vst3 bundle (default: the one built\n"
           "                         with this tool, else ~/.vst3/Orbisona.vst3)\n"
           "  --list-params          print the parameter table the host sees and exit\n"
           "  -q, --quiet            no progress bar\n"
           "  -h, --help             this text\n";
}

Options parseCommandLine (const juce::StringArray& args)
{
    Options o;
    // Set before parsing so that --plugin replaces it.
    o.plugin = defaultPlugin();
    bool haveInput = false, haveOutput = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Consumes the next argument by advancing i; throws when the option is the last argument.
        auto value = [&]() -> juce::String {
            if (i + 1 >= args.size())
                throw Failure ("option " + a + " needs a value", true);
            return args[++i];
        };

        if (a == "-h" || a == "--help") o.help = true;
        else if (a == "--list-params") o.listParams = true;
        else if (a == "--realtime") o.realtime = true;
        else if (a == "-q" || a == "--quiet") o.quiet = true;
        else if (a == "-o" || a == "--output") { o.output = juce::File::getCurrentWorkingDirectory().getChildFile (value()); haveOutput = true; }
        else if (a == "--plugin") o.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (value());
        else if (a == "--set") o.sets.add (value());
        else if (a == "--sweep") o.sweeps.add (value());
        else if (a == "--block") o.blockSize = parseInt (value(), "block size", 1, 65536);
        else if (a == "--bits")
        {
            // parseInt limits the value to 16..32; only three values in that range are formats.
            o.bitsPerSample = parseInt (value(), "sample format", 16, 32);
            if (o.bitsPerSample != 16 && o.bitsPerSample != 24 && o.bitsPerSample != 32)
                throw Failure ("invalid sample format: " + juce::String (o.bitsPerSample) + " (16, 24 or 32)", true);
        }
        else if (a == "--tail")
        {
            o.tailSeconds = parseNumber (value(), "tail");
            if (o.tailSeconds < 0.0 || o.tailSeconds > 600.0)
                throw Failure ("invalid tail: " + juce::String (o.tailSeconds) + " (0 to 600 seconds)", true);
        }
        else if (a == "--seconds")
        {
            o.testSignalSeconds = parseNumber (value(), "test signal length");
            if (o.testSignalSeconds <= 0.0 || o.testSignalSeconds > 3600.0)
                throw Failure ("invalid test signal length: " + juce::String (o.testSignalSeconds) + " (above 0, at most 3600 seconds)", true);
        }
        else if (a == "--rate")
        {
            o.testSignalRate = parseNumber (value(), "sample rate");
            if (o.testSignalRate < minimumSampleRate || o.testSignalRate > maximumSampleRate)
                throw Failure ("invalid sample rate: " + juce::String (o.testSignalRate) + " (8000 to 384000 Hz)", true);
        }
        else if (a.startsWith ("-") && a.length() > 1)
            throw Failure ("unknown option " + a + " (see --help)", true);
        else if (! haveInput)
        {
            o.input = juce::File::getCurrentWorkingDirectory().getChildFile (a);
            haveInput = true;
        }
        else
            throw Failure ("more than one input file: " + a, true);
    }

    // Only the shape is checked here, so malformed assignments fail before the plug-in loads;
    // names and values are checked in render, once the parameters are known.
    for (const auto& s : o.sets)
        splitAssignment (s, "--set");
    for (const auto& s : o.sweeps)
        if (! splitAssignment (s, "--sweep").second.containsChar (':'))
            throw Failure ("--sweep expects Param=from:to, not \"" + s + "\"", true);

    // --help and --list-params write no file, so the output checks are skipped.
    if (! o.help && ! o.listParams)
    {
        if (! haveOutput)
            throw Failure ("no output file: give -o OUTPUT.wav (see --help)", true);
        if (o.output.isDirectory())
            throw Failure ("output is a folder: " + o.output.getFullPathName(), true);
        if (! o.output.getParentDirectory().isDirectory())
            throw Failure ("output folder does not exist: " + o.output.getParentDirectory().getFullPathName(), true);
        checkOutputAgainstInputs (o.output, haveInput ? o.input : juce::File(), o.plugin);
    }
    return o;
}

void listParameters (const Options& o)
{
    // Loaded at the test signal rate, since no input is read.
    auto instance = loadPlugin (o, o.testSignalRate);
    auto params = describeParameters (*instance, o.plugin);
    std::printf ("%s %s by %s (%s), %d parameters\n", instance->getName().toRawUTF8(),
                 instance->getPluginDescription().version.toRawUTF8(),
                 instance->getPluginDescription().manufacturerName.toRawUTF8(),
                 o.plugin.getFullPathName().toRawUTF8(), (int) params.size());
    std::printf ("%3s  %-4s %-30s %-18s %-8s %s\n", "#", "ID", "Name", "Range", "Default", "Unit");
    for (const auto& p : params)
    {
        // A switch shows "on" when its default is at least 0.5.
        const auto def = p.isSwitch ? juce::String (p.param->getDefaultValue() >= 0.5f ? "on" : "off")
                                    : p.param->getText (p.param->getDefaultValue(), 64);
        std::printf ("%3d  %-4s %-30s %-18s %-8s %s\n", p.index, p.id.toRawUTF8(), p.name.toRawUTF8(),
                     rangeText (p).toRawUTF8(), def.toRawUTF8(), p.param->getLabel().toRawUTF8());
    }
    for (const auto& p : params)
    {
        if (p.name != "HRTF ID" && p.name != "Room ID")
            continue;
        std::printf ("\n%s choices:%s\n", p.name.toRawUTF8(), p.files.isEmpty() ? " none" : "");
        for (int i = 0; i < p.files.size(); ++i)
            std::printf ("%5d  %s\n", i + 1, p.files[i].getFileName().toRawUTF8());
    }
}

juce::String render (const Options& o)
{
    // 1. The input, and the rate of the whole render.
    double rate = o.testSignalRate;
    // For a file, readInput replaces the rate with the file's own.
    const auto input = o.input == juce::File() ? testSignal (o.testSignalSeconds, rate) : readInput (o.input, rate);

    // 2. The plug-in and the parameter settings (checked before any audio runs).
    auto instance = loadPlugin (o, rate);
    auto params = describeParameters (*instance, o.plugin);

    struct Sweep { juce::AudioProcessorParameter* param; float from, to; };
    std::vector<std::pair<juce::AudioProcessorParameter*, float>> fixed;
    std::vector<Sweep> sweeps;
    for (const auto& s : o.sets)
    {
        const auto [key, value] = splitAssignment (s, "--set");
        // An unknown name throws, so a bad setting stops the run before any audio.
        auto& p = findParameter (params, key);
        fixed.emplace_back (p.param, normalisedValue (p, value));
    }
    for (const auto& s : o.sweeps)
    {
        const auto [key, range] = splitAssignment (s, "--sweep");
        auto& p = findParameter (params, key);
        // Only continuous parameters can be swept; switches and file choices are refused.
        if (p.isSwitch || p.files.size() > 0)
            throw Failure ("\"" + p.name + "\" cannot be swept", true);
        // "a:b", where either may be negative ("-180:180").
        const int colon = range.indexOfChar (1, ':');
        if (colon < 0)
            throw Failure ("--sweep expects Param=from:to, not \"" + s + "\"", true);
        // Both ends pass the range and whole-number checks; the sweep then interpolates between
        // the two normalised values.
        sweeps.push_back ({ p.param, normalisedValue (p, range.substring (0, colon)), normalisedValue (p, range.substring (colon + 1)) });
    }

    // An explicit --tail wins; otherwise the plug-in's tail is clamped to 0..600 s.
    const double tail = o.tailSeconds >= 0.0 ? o.tailSeconds : juce::jlimit (0.0, 600.0, instance->getTailLengthSeconds());
    const int inputLength = input.getNumSamples();
    // 6 s at 48000 Hz with a 2 s tail gives 288000 + 96000 = 384000 samples.
    const int total = inputLength + (int) std::lround (tail * rate);

    // 3. Settings first, then preparation. Values reach the plug-in with its
    // first block. Offline, the plug-in then waits for the data files those
    // settings choose, so the render carries them from its first sample.
    for (auto& [param, v] : fixed) param->setValue (v);
    // Swept parameters start at their "from" value before preparation.
    for (auto& s : sweeps) s.param->setValue (s.from);
    // Set before prepareToPlay, so preparation already sees the offline or live mode.
    instance->setNonRealtime (! o.realtime);
    instance->prepareToPlay (rate, o.blockSize);
    // Allocated once at the full block size; a shorter last block uses a view of it.
    juce::AudioBuffer<float> block (2, o.blockSize);
    juce::MidiBuffer midi;

    // 4. The render, into memory.
    juce::AudioBuffer<float> output (2, total);
    // Shown only when stderr is a terminal and the render is longer than 5 s of audio, or longer
    // than 2 s in real time.
    ProgressBar progress (! o.quiet && isatty (STDERR_FILENO) && (total > (int) (5.0 * rate) || (o.realtime && total > (int) (2.0 * rate))));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (int pos = 0; pos < total; pos += o.blockSize)
    {
        const int n = juce::jmin (o.blockSize, total - pos);
        // Sweep values change once per block, at its first sample: with 384000 samples and blocks
        // of 512, the last block starts at t = 383488 / 383999 ≈ 0.9987.
        const double t = total > 1 ? (double) pos / (double) (total - 1) : 0.0;
        for (auto& s : sweeps)
            s.param->setValue ((float) (s.from + (s.to - s.from) * t));

        // The view wraps the block's channel pointers with n samples, without allocating.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
        // Cleared so that in the tail, and past the input in a partial block, the plug-in receives
        // silence.
        view.clear();
        // The input samples left for this block, 0 in the tail: input length 1000 at pos 512 with
        // n 512 gives 488.
        const int fromInput = juce::jlimit (0, n, inputLength - pos);
        for (int c = 0; c < 2 && fromInput > 0; ++c)
            view.copyFrom (c, 0, input, c, pos, fromInput);
        // Processed in place, so the view then holds the output; the MIDI buffer stays empty.
        instance->processBlock (view, midi);
        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, pos, view, c, 0, n);

        if (o.realtime)
        {
            // Each block is due at its end time counted from the start; the loop sleeps only when
            // ahead, so a slow block is not made up by later ones.
            const double due = start + 1000.0 * (double) (pos + n) / rate;
            const double now = juce::Time::getMillisecondCounterHiRes();
            if (due > now)
                juce::Thread::sleep ((int) (due - now));
        }
        progress.update ((double) (pos + n) / (double) total);
    }
    progress.finish();
    instance->releaseResources();

    // 5. The file: written beside the target and moved into place only when complete.
    const auto temp = freshTemporaryOutput (o.output);
    {
        // The temporary file was just removed, so this stream starts an empty file.
        std::unique_ptr<juce::OutputStream> stream (temp.createOutputStream());
        if (stream == nullptr)
            throw Failure ("cannot write " + o.output.getFullPathName());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, o.bitsPerSample, {}, 0));
        if (writer == nullptr)
        {
            // When creating the writer fails, the stream is still owned here; it is closed before
            // the partial file is deleted.
            stream.reset();
            temp.deleteFile();
            throw Failure ("cannot write a WAV file at " + juce::String (rate) + " Hz, " + juce::String (o.bitsPerSample) + " bits");
        }
        // The writer took the stream, so ownership is released here to avoid a second delete.
        stream.release(); // the writer owns it now
        const bool ok = writer->writeFromAudioSampleBuffer (output, 0, total) && writer->flush();
        // Destroying the writer closes the file before it is deleted or moved.
        writer.reset();
        if (! ok)
        {
            temp.deleteFile();
            throw Failure ("cannot write " + o.output.getFullPathName());
        }
    }
    // The output appears only as a finished file; a failed move removes the temporary file, so
    // nothing is left behind.
    if (! temp.moveFileTo (o.output))
    {
        temp.deleteFile();
        throw Failure ("cannot write " + o.output.getFullPathName());
    }

    // 384000 samples at 48000 Hz read "8.00 s".
    return "wrote " + o.output.getFullPathName() + " (" + juce::String ((double) total / rate, 2) + " s, "
           + juce::String ((int) rate) + " Hz, stereo, " + juce::String (o.bitsPerSample) + (o.bitsPerSample == 32 ? "-bit float)" : "-bit)");
}
} // namespace orbisona::render
