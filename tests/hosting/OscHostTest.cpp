// The built Orbisona.vst3 hosted as a DAW hosts it, with a real OSC peer
// (liblo's oscsend and oscdump): the HRIR-file query on 127.0.0.1:3860 and its
// reply on 3861, and the micro oscillations as the rendered output shows them.
// These tests bind the fixed OSC ports: they run serially.

#include "ItdMeasure.h"
#include "OscPeer.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace
{
using namespace hosting::osc;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480; // 10 ms

juce::File bundle() { return juce::File (ORBISONA_VST3_BUNDLE); }

/** HRIR set names of the bundle's resource folder in the order "HRTF ID"
    counts them: every *.sofa that is not a room ("room_") or model
    ("orbisona_") file, by path ignoring case (the shipped names differ
    before any run of digits longer than one, so this is the natural order). */
std::vector<std::string> hrirNames()
{
    std::vector<std::pair<std::string, std::string>> found;
    const auto folder = bundle().getChildFile ("Contents/Resources").getFullPathName().toStdString();
    for (const auto& e : std::filesystem::recursive_directory_iterator (folder))
    {
        const auto name = e.path().filename().string();
        if (e.path().extension() != ".sofa" || name.rfind ("room_", 0) == 0 || name.rfind ("orbisona_", 0) == 0)
            continue;
        auto key = e.path().string();
        std::transform (key.begin(), key.end(), key.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        found.emplace_back (key, name);
    }
    std::sort (found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& f : found)
        names.push_back (f.second);
    return names;
}

struct Plugin
{
    Plugin()
    {
        juce::String error;
        instance = orbisona::host::loadVst3 (bundle(), sampleRate, blockSize, error);
        if (instance == nullptr)
        {
            ADD_FAILURE() << error;
            return;
        }
        instance->enableAllBuses();
        instance->prepareToPlay (sampleRate, blockSize);
    }

    juce::AudioProcessorParameter& param (const juce::String& name)
    {
        for (auto* p : instance->getParameters())
            if (p->getName (100) == name)
                return *p;
        throw std::runtime_error ("no parameter " + name.toStdString());
    }

    void setHrtf (int id)
    {
        auto& p = param ("HRTF ID");
        p.setValue (p.getValueForText (juce::String (id)));
    }
    void setAzimuth (double degrees) { param ("Azimuth").setValue ((float) ((degrees + 180.0) / 360.0)); }
    void setSwitch (const juce::String& name, bool on) { param (name).setValue (on ? 1.0f : 0.0f); }

    /** Renders `input` (both input channels) in 10 ms blocks, no faster than
        real time, appending the two ears to `left` and `right`. */
    void renderPaced (const std::vector<float>& input, std::vector<float>& left, std::vector<float>& right)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto start = std::chrono::steady_clock::now();
        for (size_t pos = 0; pos + blockSize <= input.size(); pos += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input.data() + pos, blockSize);
            instance->processBlock (buffer, midi);
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
            right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + blockSize);
            std::this_thread::sleep_until (start + std::chrono::microseconds ((long long) ((pos + blockSize) * 1.0e6 / sampleRate)));
        }
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
};

std::vector<float> noise (double seconds, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-0.25f, 0.25f);
    std::vector<float> x ((size_t) (seconds * sampleRate));
    for (auto& v : x)
        v = d (rng);
    return x;
}

/** Replies that arrive within `ms` after a request that must not be answered. */
std::vector<std::string> repliesWithin (const ReplyListener& peer, size_t before, int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
    auto r = peer.replies();
    return std::vector<std::string> (r.begin() + (long) std::min (before, r.size()), r.end());
}
} // namespace

//==============================================================================
TEST (OscHost, AnswersTheQueryWithTheSelectedFileOnTheLoopbackOnly)
{
    const auto names = hrirNames();
    ASSERT_GE (names.size(), 2u);
    ReplyListener peer;
    ASSERT_TRUE (peer.running()) << "oscdump could not listen on " << replyPort;

    Plugin plugin;
    ASSERT_NE (plugin.instance, nullptr);

    // Bound to the loopback interface only.
    EXPECT_EQ (listeningAddresses (requestPort), std::vector<std::string> { "127.0.0.1:3860" });

    // What is answered and what is not, in order. Every reply names the file
    // "HRTF ID" selects.
    struct Case { std::string address; std::vector<std::string> args; bool answered; };
    const Case cases[] = {
        { "/get/hrtfFile", {}, true },
        { "/get/hrtfFile", { "s", "which", "i", "3" }, true }, // arguments are ignored
        { "/get/hrtfFile/", {}, true },
        { "//get//hrtfFile", {}, true },
        { "/get/HrtfFile", {}, false },
        { "/GET/hrtfFile", {}, false },
        { "/get/hrtfFile/now", {}, false },
        { "/get", {}, false },
        { "/get/*", {}, false },
        { "/get/hrtf?ile", {}, false },
    };
    size_t expected = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        ASSERT_TRUE (sendRequest (c.address, c.args));
        if (c.answered)
        {
            const auto r = peer.waitForReplies (++expected, 3000);
            ASSERT_EQ (r.size(), expected);
            EXPECT_EQ (r.back(), names[0]);
        }
        EXPECT_TRUE (repliesWithin (peer, expected, 250).empty());
    }

    // A request inside a bundle, and malformed datagrams: no reply, no harm.
    const std::string truncated = oscString ("/get/hrtfFile") + oscString (",s"); // the string argument is missing
    for (const auto& datagram : { bundledRequest(), truncated, std::string ("\x01\x02\x03\x04garbage!", 12), std::string (65000, '/') })
        ASSERT_TRUE (sendDatagram (datagram));
    EXPECT_TRUE (repliesWithin (peer, expected, 400).empty());

    // The receiver still listens, and a new "HRTF ID" is named at once (its
    // file may still be loading).
    plugin.setHrtf (2);
    ASSERT_TRUE (sendDatagram (requestMessage()));
    const auto r = peer.waitForReplies (++expected, 3000);
    ASSERT_EQ (r.size(), expected);
    EXPECT_EQ (r.back(), names[1]);

    // Unloading releases the port.
    plugin.instance.reset();
    const int s = holdPort (requestPort);
    EXPECT_GE (s, 0) << "port 3860 still held after the instance was destroyed";
    if (s >= 0)
        close (s);
}

TEST (OscHost, AnInstanceWithoutThePortNeverAnswers)
{
    ReplyListener peer;
    ASSERT_TRUE (peer.running());
    const auto names = hrirNames();

    // Another program holds the port: the request reaches it, and nobody replies.
    {
        const int held = holdPort (requestPort);
        ASSERT_GE (held, 0) << "port 3860 is taken before the test";
        Plugin plugin;
        ASSERT_NE (plugin.instance, nullptr);
        ASSERT_TRUE (sendRequest ("/get/hrtfFile"));
        EXPECT_GT (receiveOn (held, 2000), 0) << "the request did not reach the program holding the port";
        EXPECT_TRUE (repliesWithin (peer, 0, 500).empty());
        close (held);
    }

    // Two instances: the first one keeps the port, the second stays silent,
    // also after the first is gone (it never retries).
    auto first = std::make_unique<Plugin>();
    Plugin second;
    second.setHrtf (2);
    ASSERT_TRUE (sendRequest ("/get/hrtfFile"));
    peer.waitForReplies (1, 3000);
    EXPECT_EQ (repliesWithin (peer, 0, 500), std::vector<std::string> { names[0] });

    first.reset();
    ASSERT_TRUE (sendRequest ("/get/hrtfFile"));
    EXPECT_TRUE (repliesWithin (peer, 1, 600).empty());
    EXPECT_TRUE (listeningAddresses (requestPort).empty());
}

//==============================================================================
// Micro oscillations, rendered at real-time pace: the interaural delay of the
// output, measured over successive 50 ms windows, follows +-1.5 degrees of
// azimuth around the set 30 degrees with a period of about 600 ms.

TEST (OscHost, MicroOscillationsMoveTheRenderedPosition)
{
    Plugin plugin;
    ASSERT_NE (plugin.instance, nullptr);
    plugin.setSwitch ("Bypass Reverb", true); // the direct path's delays alone
    const size_t window = (size_t) (0.05 * sampleRate);

    // The interaural delay of a still source at `azimuth`, after settling.
    auto stillLag = [&] (double azimuth) {
        plugin.setAzimuth (azimuth);
        std::vector<float> l, r;
        plugin.renderPaced (noise (0.5, 3), l, r);
        const std::vector<float> tailL (l.end() - (long) (4 * window), l.end()), tailR (r.end() - (long) (4 * window), r.end());
        const auto lags = hosting::windowedLags (tailL, tailR, window);
        return (lags[0] + lags[1] + lags[2]) / 3.0;
    };
    const double lagLow = stillLag (28.5), lagHigh = stillLag (31.5), lagCentre = stillLag (30.0);
    const double swing = std::abs (lagHigh - lagLow); // what +-1.5 degrees implies
    ASSERT_GT (swing, 0.3) << "the still positions do not tell 1.5 degrees apart";

    // On: 3.6 s (six periods) of noise.
    plugin.setSwitch ("Micro Oscillations", true);
    std::vector<float> left, right;
    plugin.renderPaced (noise (3.7, 4), left, right);
    auto lags = hosting::windowedLags (left, right, window);
    lags.erase (lags.begin(), lags.begin() + 2); // the first tick comes after the switch
    const auto [lo, hi] = std::minmax_element (lags.begin(), lags.end());
    std::printf ("still lags %.3f / %.3f / %.3f samples; oscillating %.3f .. %.3f\n", lagLow, lagCentre, lagHigh, *lo, *hi);
    EXPECT_NEAR (*hi - *lo, swing, 0.3 * swing);
    EXPECT_GT (*lo, std::min (lagLow, lagHigh) - 0.25 * swing);
    EXPECT_LT (*hi, std::max (lagLow, lagHigh) + 0.25 * swing);

    const double periodMs = 50.0 * hosting::dominantPeriod (lags, 6.0, 20.0);
    std::printf ("oscillation period %.0f ms\n", periodMs);
    EXPECT_GT (periodMs, 540.0);
    EXPECT_LT (periodMs, 720.0);

    // No clicks: a sine's second difference stays that of a sine (a step or
    // a jump between responses shows as a spike far above it). The first
    // 300 ms of each run hold the change of input and are not looked at.
    std::vector<float> sine ((size_t) (1.5 * sampleRate));
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.3f * (float) std::sin (2.0 * M_PI * 400.0 * (double) i / sampleRate);
    const double w = 2.0 * M_PI * 400.0 / sampleRate;
    auto curvatureRatio = [&] {
        std::vector<float> l, r;
        plugin.renderPaced (sine, l, r);
        double peak = 0.0, curvature = 0.0;
        for (const auto* x : { &l, &r })
            for (size_t i = 6 * window; i + 1 < x->size(); ++i)
            {
                peak = std::max (peak, (double) std::abs ((*x)[i]));
                curvature = std::max (curvature, (double) std::abs ((*x)[i + 1] - 2.0f * (*x)[i] + (*x)[i - 1]));
            }
        return curvature / (peak * w * w); // 1 for a pure sine
    };
    // The responses and delays move without a click.
    plugin.setSwitch ("Bypass ILD", true);
    const double withoutIld = curvatureRatio();
    EXPECT_LT (withoutIld, 1.3) << "a click in the oscillating output";
    // The near-field level filters hand over to their new coefficients with a
    // one-block crossfade, their state included: no step either.
    plugin.setSwitch ("Bypass ILD", false);
    const double withIld = curvatureRatio();
    std::printf ("second difference over a sine's: %.2f (level filters bypassed), %.2f (with them)\n", withoutIld, withIld);
    EXPECT_LT (withIld, 1.3) << "a click in the oscillating output";

    // Off: back to the still position, and it stays there.
    plugin.setSwitch ("Micro Oscillations", false);
    std::vector<float> ol, orr;
    plugin.renderPaced (noise (0.8, 5), ol, orr);
    const auto after = hosting::windowedLags (ol, orr, window);
    for (size_t i = 4; i < after.size(); ++i)
        EXPECT_NEAR (after[i], lagCentre, 0.08 * swing) << "window " << i;
}
