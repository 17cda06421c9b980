// Changes a host makes while Orbisona plays, seen through the built
// Orbisona.vst3 (and orbisona-render) as a host sees them: file choices made
// faster than files load, a sample-rate round trip, data files on which
// libmysofa never returns, switches automated during playback, a source that
// moves every block, exact offline renders at 192 kHz, and a host that
// destroys the plug-in and unloads its module while loads are in flight.
//
// References are fresh instances configured directly. An offline render
// waits for every change and load, so it is the same every time and two of
// them agree to float noise.
//
// Parameters reach the plug-in with the next processed block (VST3).

#include "ChildRun.h"
#include "PluginHost.h"

#include <gtest/gtest.h>
#include <mysofa.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace
{
const juce::File originalBundle (ORBISONA_VST3_BUNDLE);
const juce::File hangingFixture (ORBISONA_HANGING_SOFA); // libmysofa never returns from reading it
const juce::File renderTool (ORBISONA_RENDER_TOOL);

// Name under which the hanging file joins the HRIR sets: it sorts after every
// shipped set, so it is the last "HRTF ID" and the others keep their numbers.
const juce::String hangingHrirName = "hrtf_zzz_hangs.sofa";

// Longest a load may take before the plug-in gives it up and reports it (ms),
// and the slack allowed on top for a busy machine.
constexpr double loadLimitMs = 5000.0, slackMs = 2500.0;

// Two renders of the same thing through different instances: float noise.
constexpr float sameTolerance = 1.0e-5f;

std::vector<float> noise (int n, float amplitude, int seed)
{
    juce::Random r (seed);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = amplitude * (2.0f * r.nextFloat() - 1.0f);
    return x;
}

std::vector<float> silence (int n) { return std::vector<float> ((size_t) n, 0.0f); }

/** Largest |a - b| over both channels in [start, end) (end < 0: to the end). */
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start = 0, int end = -1)
{
    if (end < 0)
        end = std::min (a.getNumSamples(), b.getNumSamples());
    float m = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = start; i < end; ++i)
            m = std::max (m, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return m;
}

/** Index of the first block where a and b differ by more than `tolerance`; -1 if none. */
int firstDifferentBlock (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int block, float tolerance)
{
    const int n = std::min (a.getNumSamples(), b.getNumSamples());
    for (int s = 0; s < n; s += block)
        if (maxDifference (a, b, s, std::min (n, s + block)) > tolerance)
            return s / block;
    return -1;
}

double milliseconds() { return juce::Time::getMillisecondCounterHiRes(); }

//==============================================================================
/** A copy of the bundle in a temporary folder: its own copy of the module (a
    module of its own, whose resource folder is the copy's), links to the
    shipped data files, and `replacements` (file name in Contents/Resources ->
    file copied there, replacing a shipped one or added). */
class BundleCopy
{
public:
    BundleCopy (const juce::String& tag, const std::map<juce::String, juce::File>& replacements)
    {
        // The host finds the module by the bundle's name: keep it, in a folder of its own.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orbisona-" + tag, {}, false);
        root = folder.getChildFile (originalBundle.getFileName());
        const auto fromBinary = originalBundle.getChildFile ("Contents/x86_64-linux");
        const auto fromResources = originalBundle.getChildFile ("Contents/Resources");
        const auto binary = root.getChildFile ("Contents/x86_64-linux");
        const auto resources = root.getChildFile ("Contents/Resources");
        binary.createDirectory();
        resources.createDirectory();

        for (const auto& f : fromBinary.findChildFiles (juce::File::findFiles, false))
            f.copyFileTo (binary.getChildFile (f.getFileName()));
        for (const auto& f : fromResources.findChildFiles (juce::File::findFiles, false))
            if (replacements.count (f.getFileName()) == 0)
                f.createSymbolicLink (resources.getChildFile (f.getFileName()), false);
        for (const auto& [name, source] : replacements)
            source.copyFileTo (resources.getChildFile (name));
    }

    ~BundleCopy() { folder.deleteRecursively(); }

    juce::File resource (const juce::String& name) const { return root.getChildFile ("Contents/Resources").getChildFile (name); }

    juce::File folder, root;
};

/** Bundle copies with the hanging file in one slot each: as an extra HRIR set,
    as the ITD model, as the ILD model at 48 and 192 kHz. Made once. */
const BundleCopy& hangingHrirBundle()
{
    static const BundleCopy copy ("hangs-hrir", { { hangingHrirName, hangingFixture } });
    return copy;
}

const BundleCopy& hangingItdBundle()
{
    static const BundleCopy copy ("hangs-itd", { { "orbisona_itd_model.sofa", hangingFixture } });
    return copy;
}

const BundleCopy& hangingIldBundle()
{
    static const BundleCopy copy ("hangs-ild", { { "orbisona_ild_model_48000.sofa", hangingFixture },
                                                  { "orbisona_ild_model_192000.sofa", hangingFixture } });
    return copy;
}

//==============================================================================
/** Redirects the process's standard error to a file while it lives, so that
    what the plug-in module prints there can be read back. */
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush (stderr);
        saved = dup (STDERR_FILENO);
        const int fd = open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2 (fd, STDERR_FILENO);
        close (fd);
    }

    ~StderrCapture()
    {
        std::fflush (stderr);
        dup2 (saved, STDERR_FILENO);
        close (saved);
        std::printf ("--- standard error of the host process:\n%s---\n", text().toRawUTF8());
        file.deleteFile();
    }

    juce::String text() const { return file.loadFileAsString(); }

private:
    juce::File file = juce::File::createTempFile ("stderr");
    int saved = -1;
};

/** The loading alert for `path` as the module prints it to standard error
    ("Orbisona: failed to load file (err N): PATH"), or an empty string. */
juce::String alertLineFor (const juce::String& text, const juce::File& path)
{
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.startsWith ("Orbisona: failed to load file (err ") && line.endsWith ("): " + path.getFullPathName()))
            return line;
    return {};
}

//==============================================================================
/** One hosted instance. Message (main) thread; processBlock is called from it
    too, as an offline bounce does. */
class Plugin
{
public:
    Plugin (const juce::File& bundle, double sampleRate, int blockSize, bool offline = true)
        : block (blockSize)
    {
        juce::String error;
        instance = orbisona::host::loadVst3 (bundle, sampleRate, blockSize, error);
        if (instance == nullptr)
        {
            ADD_FAILURE() << error;
            return;
        }
        instance->enableAllBuses();
        instance->setNonRealtime (offline);
        // These checks are about the direct path's files and switches: the
        // studio room would only add its own response to every comparison.
        setSwitch ("Bypass Reverb", true);
        prepare (sampleRate);
    }

    bool ok() const { return instance != nullptr; }

    juce::AudioProcessorParameter& param (const juce::String& name)
    {
        for (auto* p : instance->getParameters())
            if (p->getName (100) == name)
                return *p;
        ADD_FAILURE() << "no parameter " << name;
        static juce::AudioParameterBool dummy ({ "dummy", 1 }, "dummy", false);
        return dummy;
    }

    /** A parameter in its unit, through the plug-in's own text conversion. */
    void set (const juce::String& name, double value)
    {
        auto& p = param (name);
        p.setValue (p.getValueForText (juce::String (value, 6)));
    }

    void setHrtf (int id)
    {
        auto& p = param ("HRTF ID");
        p.setValue (p.getValueForText (juce::String (id)));
    }

    /** Azimuth in degrees, normalised over its range -180 .. 180 (fast enough for every block). */
    void setAzimuth (double degrees) { param ("Azimuth").setValue ((float) ((degrees + 180.0) / 360.0)); }

    void setSwitch (const juce::String& name, bool on) { param (name).setValue (on ? 1.0f : 0.0f); }

    void prepare (double sampleRate)
    {
        rate = sampleRate;
        instance->releaseResources();
        instance->prepareToPlay (rate, block);
    }

    /** Non-real-time (offline bounce) or live processing, from the next block on. */
    void setOffline (bool offline) { instance->setNonRealtime (offline); }

    /** Processes `input` (on both input channels) block by block and returns the
        two ears. `beforeBlock` (block index) may change parameters. `paced`:
        blocks no faster than real time, as a live host plays. */
    juce::AudioBuffer<float> render (const std::vector<float>& input, const std::function<void (int)>& beforeBlock = {},
                                     bool paced = false)
    {
        const int total = (int) input.size();
        juce::AudioBuffer<float> out (2, total), buffer (2, block);
        juce::MidiBuffer midi;
        const double start = milliseconds();
        for (int pos = 0; pos < total; pos += block)
        {
            const int n = std::min (block, total - pos);
            if (beforeBlock)
                beforeBlock (pos / block);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
            for (int c = 0; c < 2; ++c)
                view.copyFrom (c, 0, input.data() + pos, n);
            instance->processBlock (view, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, pos, view, c, 0, n);
            if (paced)
            {
                const double due = start + 1000.0 * (pos + n) / rate;
                while (milliseconds() < due)
                    juce::Thread::sleep (1);
            }
        }
        return out;
    }

    /** Brings the instance to rest: offline blocks of silence (each waits for
        every change and load made before it) long enough for every response
        fade to end, then a reset. Leaves the instance offline. */
    void settle()
    {
        setOffline (true);
        render (silence ((int) (0.25 * rate)));
        instance->reset();
    }

    juce::AudioBuffer<float> renderFromRest (const std::vector<float>& input, const std::function<void (int)>& beforeBlock = {})
    {
        settle();
        return render (input, beforeBlock);
    }

    double rate = 0.0;
    int block;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

/** A probe that tells the data in use apart: noise from a source at 60 degrees. */
constexpr double probeAzimuth = 60.0;
std::vector<float> probe (double rate) { return noise ((int) (0.2 * rate), 0.3f, 21); }

/** The probe through a fresh instance with `hrtf` chosen directly, from rest. */
juce::AudioBuffer<float> referenceRender (double rate, int hrtf)
{
    Plugin r (originalBundle, rate, 256);
    if (! r.ok())
        return {};
    r.setAzimuth (probeAzimuth);
    r.setHrtf (hrtf);
    return r.renderFromRest (probe (rate));
}

/** Time the update threads of this process have spent ready to run but
    waiting for a core (ms, from the kernel's scheduler statistics): shows
    how busy the machine was. */
double workerWaitMs()
{
    double total = 0.0;
    for (const auto& t : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (t.getChildFile ("comm").loadFileAsString().trim() == "Orbisona update")
            total += juce::StringArray::fromTokens (t.getChildFile ("schedstat").loadFileAsString(), false)[1].getDoubleValue() / 1.0e6;
    return total;
}

/** Samples per response of an HRIR set opened with libmysofa at `rate`. */
int hrirLength (const juce::File& file, double rate)
{
    int length = 0, err = 0;
    auto* easy = mysofa_open_advanced (file.getFullPathName().toRawUTF8(), (float) rate, &length, &err, false, 0.5f, 0.01f);
    if (easy == nullptr)
        return 0;
    mysofa_close (easy);
    return length;
}
} // namespace

//==============================================================================
TEST (UpdatePath, NewestOfQuickHrirChoicesIsInUse)
{
    const double rate = 48000.0;
    std::map<int, juce::AudioBuffer<float>> reference;
    for (int id : { 1, 2, 3 })
        reference[id] = referenceRender (rate, id);
    // The sets must sound different for the probe to tell which one plays.
    for (auto [a, b] : { std::pair { 1, 2 }, std::pair { 2, 3 }, std::pair { 1, 3 } })
        ASSERT_GT (maxDifference (reference[a], reference[b]), 0.01f) << "sets " << a << " and " << b;

    Plugin p (originalBundle, rate, 256);
    ASSERT_TRUE (p.ok());
    p.setAzimuth (probeAzimuth);
    p.settle(); // set 1, the default, in use

    // Live playback; each choice reaches the plug-in with a block, the next
    // one `gapMs` later, while the previous one may still load.
    struct Case { std::vector<int> choices; int gapMs; };
    const Case cases[] = { { { 2, 1 }, 50 }, { { 2, 1 }, 5 }, { { 2, 3 }, 5 }, { { 1, 3 }, 50 }, { { 2, 1, 2 }, 5 }, { { 1, 2, 3, 1 }, 20 } };
    for (const auto& c : cases)
    {
        juce::String sequence;
        for (int id : c.choices)
            sequence << id << " ";
        SCOPED_TRACE ("choices " + sequence + "every " + juce::String (c.gapMs) + " ms");
        const int expected = c.choices.back();

        p.setOffline (false);
        for (int id : c.choices)
        {
            p.setHrtf (id);
            p.render (silence ((int) (c.gapMs * rate / 1000.0)), {}, true);
        }
        const auto out = p.renderFromRest (probe (rate));
        for (auto& [id, r] : reference)
            std::printf ("choices %s(every %d ms): difference from set %d alone %.2e\n", sequence.toRawUTF8(), c.gapMs, id, (double) maxDifference (out, r));
        EXPECT_LT (maxDifference (out, reference[expected]), sameTolerance) << "set " << expected << " must be in use";
    }
}

TEST (UpdatePath, SampleRateRoundTripLeavesTheLastRatesDataInUse)
{
    const double rate = 48000.0;
    const auto reference = referenceRender (rate, 1);

    Plugin p (originalBundle, rate, 256);
    ASSERT_TRUE (p.ok());
    p.setAzimuth (probeAzimuth);
    p.settle();

    // Live: each preparation followed by one block, in quick succession.
    const std::vector<double> trips[] = { { 44100.0, 48000.0 }, { 44100.0, 48000.0, 44100.0, 48000.0 }, { 96000.0, 44100.0, 48000.0 } };
    for (const auto& trip : trips)
    {
        juce::String rates;
        for (double r : trip)
            rates << r << " ";
        SCOPED_TRACE ("prepared at 48000 then " + rates);
        p.setOffline (false);
        for (double r : trip)
        {
            p.prepare (r);
            p.render (silence (p.block), {}, true);
        }
        const auto out = p.renderFromRest (probe (rate));
        const float d = maxDifference (out, reference);
        std::printf ("rates 48000 %s: difference from a fresh 48 kHz instance %.2e\n", rates.toRawUTF8(), (double) d);
        EXPECT_LT (d, sameTolerance);
    }
}

TEST (UpdatePath, AutomatedSwitchesActFromTheirBlock)
{
    const double rate = 48000.0;
    const int block = 256, blocks = 60, on = 20, off = 40;
    const auto x = noise (blocks * block, 0.3f, 9);
    const int hrirBlocks = (hrirLength (originalBundle.getChildFile ("Contents/Resources/hrtf_1_kemar_aligned.sofa"), rate) + block - 1) / block;
    ASSERT_GT (hrirBlocks, 0);

    // `onLag`, `offLag`: blocks after the switch until the output is that of
    // the new setting alone. A delay change crossfades over the block where
    // it is set; after "Bypass HRIR" goes off the convolution runs on stale
    // input for one response length.
    struct Case { const char* name; std::vector<const char*> fixed; int onLag, offLag; };
    const Case cases[] = {
        { "Bypass HRIR", { "Bypass ILD" }, 0, hrirBlocks + 1 },
        { "ITD Individualization", { "Bypass ILD", "Bypass HRIR" }, 1, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto configure = [&] (Plugin& p) {
            for (auto* name : c.fixed)
                p.setSwitch (name, true);
            p.setAzimuth (probeAzimuth);
        };
        Plugin reference (originalBundle, rate, block);
        ASSERT_TRUE (reference.ok());
        configure (reference);
        const auto offRender = reference.renderFromRest (x);
        reference.setSwitch (c.name, true);
        const auto onRender = reference.renderFromRest (x);
        ASSERT_GT (maxDifference (onRender, offRender, on * block, (on + 1) * block), 1.0e-3f) << "the switch must change the output";

        Plugin p (originalBundle, rate, block);
        ASSERT_TRUE (p.ok());
        configure (p);
        auto automation = [&] (int b) {
            if (b == on || b == off)
                p.setSwitch (c.name, b == on);
        };

        // Offline: exactly from the block where the switch is set.
        {
            SCOPED_TRACE ("offline");
            const auto out = p.renderFromRest (x, automation);
            EXPECT_LT (maxDifference (out, offRender, 0, on * block), sameTolerance);
            EXPECT_GT (maxDifference (out, offRender, on * block, (on + 1) * block), 1.0e-3f);
            EXPECT_LT (maxDifference (out, onRender, (on + c.onLag) * block, off * block), sameTolerance);
            EXPECT_GT (maxDifference (out, onRender, off * block, (off + 1) * block), 1.0e-3f);
            EXPECT_LT (maxDifference (out, offRender, (off + c.offLag) * block), sameTolerance);
        }

        // Live, paced: within a few blocks of the switch.
        {
            SCOPED_TRACE ("real time");
            p.settle();
            p.setOffline (false);
            const auto out = p.render (x, automation, true);
            const int changed = firstDifferentBlock (out, offRender, block, sameTolerance);
            const auto reached = [&] (const juce::AudioBuffer<float>& target, int from, int to) {
                for (int b = from; b < to; ++b)
                    if (maxDifference (out, target, b * block, to * block) < sameTolerance)
                        return b;
                return -1;
            };
            const int onReached = reached (onRender, on, off), offReached = reached (offRender, off, blocks);
            std::printf ("%s live: first changed block %d (set at %d), on-setting alone from block %d, off again from block %d (set at %d)\n",
                         c.name, changed, on, onReached, offReached, off);
            const int liveLag = 4; // blocks (21 ms) for the worker to publish on a busy machine
            EXPECT_GE (changed, on);
            EXPECT_LE (changed, on + liveLag);
            EXPECT_GE (onReached, 0);
            EXPECT_LE (onReached, on + liveLag + c.onLag);
            EXPECT_GE (offReached, 0);
            EXPECT_LE (offReached, off + liveLag + c.offLag);
        }
    }
}

TEST (UpdatePath, AzimuthTurnAutomatedEveryBlockIsFollowed)
{
    // A full turn with the azimuth set at every block, 20 turns in a row,
    // blocks processed back to back. Offline, each block waits for the update
    // worker. Live, nothing waits for it: it must keep installing the newest
    // responses while positions arrive about 100 times faster than real time
    // (a block every 50 microseconds, as a host that renders ahead and does
    // its own work between blocks). That and a live turn of more blocks keep
    // the milliseconds in which a busy machine leaves the worker waiting for
    // a core a small part of the turn.
    const double rate = 48000.0;
    const int block = 256;

    Plugin p (originalBundle, rate, block);
    ASSERT_TRUE (p.ok());
    for (bool offline : { false, true })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        const int blocks = offline ? 1440 : 2880; // 0.25 or 0.125 degree per block
        const auto x = noise (blocks * block, 0.3f, 13);
        auto azimuthOf = [&] (int b) { return -180.0 + 360.0 * b / blocks; };

        p.setAzimuth (azimuthOf (0));
        p.settle();
        p.setOffline (offline);
        const auto waited = workerWaitMs();
        const double start = milliseconds();
        int failedRuns = 0;
        for (int run = 0; run < 20; ++run)
        {
            double due = 0.0;
            const auto out = p.render (x, [&] (int b) {
                if (! offline)
                    while (milliseconds() < due) // the host's own work between blocks
                        std::this_thread::yield();
                due = milliseconds() + 0.05;
                p.setAzimuth (azimuthOf (b));
            });

            // Right minus left ear level (dB) over the blocks whose source
            // lies in each 30-degree sector, from -180 on.
            double energy[12][2] {};
            for (int b = 0; b < blocks; ++b)
            {
                const int sector = std::min (11, (int) ((azimuthOf (b) + 180.0) / 30.0));
                for (int ear = 0; ear < 2; ++ear)
                    for (int i = b * block; i < (b + 1) * block; ++i)
                        energy[sector][ear] += (double) out.getSample (ear, i) * out.getSample (ear, i);
            }
            auto difference = [&] (int from, int to) { // sectors [from, to)
                double l = 0.0, r = 0.0;
                for (int k = from; k < to; ++k)
                {
                    l += energy[k][0];
                    r += energy[k][1];
                }
                return 10.0 * std::log10 (r / l);
            };
            // Source on the right: 30 .. 150 degrees; on the left: -150 .. -30.
            const double rightSide = difference (7, 11), leftSide = difference (1, 5);
            const bool ok = rightSide > 3.0 && leftSide < -3.0;
            if (! ok || run == 0)
            {
                std::printf ("%s run %d: right minus left ear, source right %.1f dB, source left %.1f dB; by 30-degree sector from -180:",
                             offline ? "offline" : "real time", run, rightSide, leftSide);
                for (int k = 0; k < 12; ++k)
                    std::printf (" %.0f", difference (k, k + 1));
                std::printf ("\n");
            }
            EXPECT_GT (rightSide, 3.0) << "run " << run;
            EXPECT_LT (leftSide, -3.0) << "run " << run;
            failedRuns += ok ? 0 : 1;
        }
        std::printf ("%s: 20 turns of %d blocks in %.2f s (update worker runnable but waiting for a core: %.0f ms), %d not followed\n",
                     offline ? "offline" : "real time", blocks, (milliseconds() - start) / 1000.0, workerWaitMs() - waited, failedRuns);
    }
}

TEST (UpdatePath, OfflineRendersAreExactAndCarryTheLoadedSets)
{
    // The session: the source sweeps from -90 to +90 degrees during the first
    // 0.25 s and stays there; "HRTF ID" goes from 1 to 2 at 0.4 s. At 48 kHz
    // and at 192 kHz, where every data file is resampled.
    const double fade = 0.05;
    const int block = 512;
    for (double rate : { 48000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        const int length = (int) (0.7 * rate), sweepBlocks = (int) (0.25 * rate) / block, change = (int) (0.4 * rate) / block;
        const auto x = noise (length, 0.3f, 17);

        auto configure = [&] (Plugin& p, int hrtf) {
            p.set ("Ir Crossfade Duration", fade);
            p.setSwitch ("Bypass DistGain", true); // no gain ramp from silence in a fresh instance
            p.setAzimuth (-90.0);
            p.setHrtf (hrtf);
        };
        auto session = [&] (Plugin& p, bool withChange) {
            return [&p, withChange, sweepBlocks, change] (int b) {
                if (b <= sweepBlocks)
                    p.setAzimuth (-90.0 + 180.0 * b / sweepBlocks);
                if (withChange && b == change)
                    p.setHrtf (2);
            };
        };
        auto coldRender = [&] (int hrtf, bool withChange) {
            Plugin p (originalBundle, rate, block);
            juce::AudioBuffer<float> out (2, length);
            out.clear();
            if (! p.ok())
                return out;
            configure (p, hrtf);
            const double start = milliseconds();
            out = p.render (x, session (p, withChange));
            std::printf ("cold offline render at %.0f Hz (set %d%s): %.2f s\n", rate, hrtf, withChange ? ", then 2" : "", (milliseconds() - start) / 1000.0);
            return out;
        };

        const auto first = coldRender (1, true), second = coldRender (1, true);
        int differing = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                differing += first.getSample (c, i) != second.getSample (c, i) ? 1 : 0;
        EXPECT_EQ (differing, 0) << "two offline renders of the same session differ in " << differing << " samples";

        // From the first block the loaded set plays: as an instance that had
        // loaded it and come to rest before the render started.
        Plugin warm (originalBundle, rate, block);
        ASSERT_TRUE (warm.ok());
        configure (warm, 1);
        warm.settle();
        const auto rested = warm.render (x, session (warm, true));
        std::printf ("cold against rested instance: first block %.2e, whole render %.2e\n",
                     (double) maxDifference (first, rested, 0, block), (double) maxDifference (first, rested));
        // The rested instance's filters went through an earlier update at the
        // same place, so its near-field filters round a little differently
        // (below -80 dB at 192 kHz, where their poles sit close to 1).
        const float restedTolerance = 1.0e-4f;
        EXPECT_LT (maxDifference (first, rested), restedTolerance);
        int agreeFrom = 0;
        while (agreeFrom < change && maxDifference (first, rested, agreeFrom * block, change * block) > sameTolerance)
            ++agreeFrom;
        std::printf ("cold and rested renders agree from block %d (%.3f s)\n", agreeFrom, agreeFrom * block / rate);

        // The new set's response within one crossfade of the change: as a render
        // with set 2 from the start (and different before the change). What is
        // left is the near-field filters' memory of the input before the change,
        // which decays slowly at high rates: far below the difference of the sets.
        const auto withTwo = coldRender (2, false);
        const int reachedBy = change * block + (int) std::lround (fade * rate) + block;
        const float before = maxDifference (first, withTwo, change * block - block, change * block);
        const float after = maxDifference (first, withTwo, reachedBy);
        std::printf ("difference from set 2 alone: just before the change %.2e, after the change + %.2f s + one block %.2e\n",
                     (double) before, fade, (double) after);
        EXPECT_GT (before, 0.01f);
        EXPECT_LT (after, 1.0e-3f * before);
    }
}

//==============================================================================
// The tests below leave loader threads behind that libmysofa never releases
// (they keep a core partly busy until the process ends): they come last.

TEST (UpdatePath, HangingDataFileIsReportedInBoundedTimeAndALaterChoiceTakesOver)
{
    ASSERT_TRUE (hangingFixture.existsAsFile()) << hangingFixture.getFullPathName();
    // The module prints its alerts to standard error when there is no display
    // to show them on (for the rest of this process).
    unsetenv ("DISPLAY");
    const double rate = 48000.0;
    const auto afterHrir = referenceRender (rate, 2);     // later choice in the HRIR and ITD slots: set 2
    const auto afterIld = referenceRender (44100.0, 1);   // in the ILD slot: another rate, whose model loads

    StderrCapture capture;
    struct Slot
    {
        const char* name;
        const BundleCopy& bundle;
        juce::File hanging;          // the path the alert must name
        std::unique_ptr<Plugin> plugin;
        double requested = 0.0, reported = -1.0;
    };
    Slot slots[] = {
        { "HRIR set", hangingHrirBundle(), hangingHrirBundle().resource (hangingHrirName) },
        { "ITD model", hangingItdBundle(), hangingItdBundle().resource ("orbisona_itd_model.sofa") },
        { "ILD model", hangingIldBundle(), hangingIldBundle().resource ("orbisona_ild_model_48000.sofa") },
    };

    // Live instances; the ITD and ILD models are requested by the preparation,
    // the HRIR set by its choice, which reaches the plug-in with a block.
    for (auto& s : slots)
    {
        s.requested = milliseconds();
        s.plugin = std::make_unique<Plugin> (s.bundle.root, rate, 256, false);
        ASSERT_TRUE (s.plugin->ok());
        s.plugin->setAzimuth (probeAzimuth);
        if (s.hanging.getFileName() == hangingHrirName)
        {
            s.requested = milliseconds();
            auto& id = s.plugin->param ("HRTF ID");
            id.setValue (1.0f); // the last set
            ASSERT_EQ (id.getCurrentValueAsText(), "5") << "the hanging file is the fifth set";
        }
        s.plugin->render (silence (256));
    }

    // Each alert, in bounded time, while nothing else happens.
    for (bool waiting = true; waiting;)
    {
        orbisona::host::pumpMessages (20);
        const auto text = capture.text();
        waiting = false;
        for (auto& s : slots)
        {
            if (s.reported < 0.0 && alertLineFor (text, s.hanging).isNotEmpty())
                s.reported = milliseconds();
            waiting = waiting || (s.reported < 0.0 && milliseconds() < s.requested + loadLimitMs + 2.0 * slackMs);
        }
    }
    for (auto& s : slots)
    {
        SCOPED_TRACE (s.name);
        if (s.reported >= 0.0)
            std::printf ("%s: alert %.2f s after the request: %s\n", s.name, (s.reported - s.requested) / 1000.0,
                         alertLineFor (capture.text(), s.hanging).toRawUTF8());
        EXPECT_GE (s.reported, 0.0) << "no alert for " << s.hanging.getFullPathName();
        EXPECT_LT (s.reported - s.requested, loadLimitMs + slackMs);
    }

    // A later choice takes over: another HRIR set, or another rate (its own ILD model).
    slots[0].plugin->setHrtf (2);
    slots[1].plugin->setHrtf (2);
    slots[2].plugin->prepare (44100.0);
    for (auto& s : slots)
    {
        SCOPED_TRACE (s.name);
        const double start = milliseconds();
        const auto out = s.plugin->renderFromRest (probe (s.plugin->rate));
        const float d = maxDifference (out, &s == &slots[2] ? afterIld : afterHrir);
        std::printf ("%s: later choice in use after %.2f s, difference from a fresh instance %.2e\n", s.name,
                     (milliseconds() - start) / 1000.0, (double) d);
        EXPECT_LT (d, sameTolerance);
    }
}

TEST (UpdatePath, HostDestroysAndUnloadsWithLoadsInFlight)
{
    ASSERT_TRUE (hangingFixture.existsAsFile()) << hangingFixture.getFullPathName();
    ASSERT_TRUE (renderTool.existsAsFile());

    // orbisona-render as a live host, 20 times: each exit unloads the module
    // with a 192 kHz load and a hanging load in flight (the hanging file as
    // the ITD model, the ILD model or the chosen HRIR set).
    struct Config { const char* what; const BundleCopy& bundle; juce::StringArray extra; };
    const Config configs[] = {
        { "ITD model hangs, HRIR set at 192 kHz", hangingItdBundle(), {} },
        { "ILD model hangs, HRIR set at 192 kHz", hangingIldBundle(), {} },
        { "HRIR set hangs, ITD model at 192 kHz", hangingHrirBundle(), { "--set", "HRTF ID=" + hangingHrirName } },
    };
    const auto output = juce::File::createTempFile (".wav");
    constexpr double renderSeconds = 0.25, boundMs = 1000.0 * renderSeconds + 5000.0;
    for (int run = 0; run < 20; ++run)
    {
        const auto& c = configs[run % 3];
        SCOPED_TRACE (juce::String ("run ") + juce::String (run) + ": " + c.what);
        std::vector<std::string> args { renderTool.getFullPathName().toStdString(), "--realtime", "-q",
                                        "--plugin", c.bundle.root.getFullPathName().toStdString(),
                                        "--rate", "192000", "--seconds", std::to_string (renderSeconds), "--tail", "0",
                                        "-o", output.getFullPathName().toStdString() };
        for (const auto& a : c.extra)
            args.push_back (a.toStdString());

        const auto r = hosting::runChild (args, boundMs);
        std::printf ("run %2d (%s): %s after %.2f s\n", run, c.what, r.describe().c_str(), r.wallMs / 1000.0);
        EXPECT_TRUE (r.exitedCleanly()) << r.describe() << "; output:\n" << r.output;
    }
    output.deleteFile();

    // In this process, last (the hanging load's thread stays until the process
    // ends): at 192 kHz the default set starts loading with the preparation,
    // then the hanging set is chosen; the instance is destroyed while both
    // are in flight, and the host carries on.
    {
        Plugin p (hangingHrirBundle().root, 192000.0, 512, false);
        ASSERT_TRUE (p.ok());
        p.param ("HRTF ID").setValue (1.0f); // the hanging file
        p.render (noise (8 * 512, 0.3f, 3), {}, true);
        const double start = milliseconds();
        p.instance.reset();
        const double destroyMs = milliseconds() - start;
        std::printf ("destroyed with two loads in flight in %.1f ms\n", destroyMs);
        EXPECT_LT (destroyMs, 500.0); // milliseconds when quiet; room for a busy CI machine
        orbisona::host::pumpMessages (300); // the host goes on; the loader threads too
    }
}
