// A Unity-like host: loads audioplugin_Orbisona.so with dlopen and drives it
// through the Unity native audio plug-in interface the way the Unity engine
// does: read the effect definitions, create an instance with a filled state,
// set parameters, process interleaved buffers on an audio thread, release.

#include "ChildRun.h"
#include "ExpectedParameters.h"
#include "UnityInstance.h"
#include "UnityInterface.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace
{
//==============================================================================
using namespace hosting::unity;
using TicksFunction = std::uint64_t (*)();

//==============================================================================
constexpr std::uint32_t sampleRate = 48000;
constexpr std::uint32_t dspBufferSize = 1024;

/** The module, loaded once per process and never unloaded (as Unity does). */
void* module()
{
    static void* handle = dlopen (ORBISONA_UNITY_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

UnityAudioEffectDefinition& definition()
{
    auto* get = reinterpret_cast<GetDefinitionsFunction> (dlsym (module(), "UnityGetAudioEffectDefinitions"));
    if (get == nullptr)
        throw std::runtime_error ("UnityGetAudioEffectDefinitions not exported");
    UnityAudioEffectDefinition** definitions = nullptr;
    if (get (&definitions) != 1 || definitions == nullptr || definitions[0] == nullptr)
        throw std::runtime_error ("no effect definition");
    return *definitions[0];
}

std::uint64_t ticks()
{
    auto* f = reinterpret_cast<TicksFunction> (dlsym (module(), "orbisona_debug_message_thread_ticks"));
    return f != nullptr ? f() : 0;
}

/** One effect instance as the Unity mixer holds it. */
struct Instance : EffectInstance
{
    explicit Instance (UnityAudioEffectDefinition& d) : EffectInstance (d, sampleRate, dspBufferSize) {}

    /** Processes interleaved stereo on a separate thread, as Unity's mixer does. */
    std::vector<float> process (const std::vector<float>& in)
    {
        std::vector<float> out (in.size(), -99.0f);
        auto input = in;
        std::thread audio ([&] { def.process (&state, input.data(), out.data(), (unsigned int) (in.size() / 2), 2, 2); });
        audio.join();
        return out;
    }
};

int indexOf (const char* name)
{
    const auto& table = hosting::expectedParameters();
    for (size_t i = 0; i < table.size(); ++i)
        if (std::string (table[i].name) == name)
            return (int) i;
    return -1;
}

std::vector<float> interleavedTestSignal (unsigned int frames)
{
    std::vector<float> s (frames * 2);
    for (unsigned int i = 0; i < frames; ++i)
    {
        s[2 * i] = 0.4f * (float) std::sin (0.0575 * i);
        s[2 * i + 1] = 0.3f * (float) std::sin (0.1636 * i + 0.5);
    }
    return s;
}

/** Waits until `done` holds, at most `limit`; true when it held. */
template <typename Fn>
bool waitFor (Fn done, std::chrono::milliseconds limit = std::chrono::seconds (10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}
} // namespace

//==============================================================================
TEST (UnityHost, EffectDefinition)
{
    ASSERT_NE (module(), nullptr) << dlerror();
    const auto& d = definition();
    EXPECT_STREQ (d.name, "audioplugin_Orbisona");
    EXPECT_EQ (d.structSize, sizeof (UnityAudioEffectDefinition));
    EXPECT_EQ (d.parameterStructSize, sizeof (UnityAudioParameterDefinition));
    EXPECT_EQ (d.apiVersion, apiVersion);
    EXPECT_EQ (d.pluginVersion, 0x905u);
    EXPECT_EQ (d.channels, 0u) << "an effect, not a sound generator";
    ASSERT_NE (d.create, nullptr);
    ASSERT_NE (d.release, nullptr);
    ASSERT_NE (d.process, nullptr);

    const std::string dataFolder = std::string (ORBISONA_UNITY_MODULE_PATH).substr (0, std::string (ORBISONA_UNITY_MODULE_PATH).rfind ('/'))
                                   + "/orbisona_plugin_data";
    const auto counts = hosting::countDataFiles (dataFolder);
    EXPECT_GE (counts.hrirFiles, 1) << "the module's data folder carries at least one HRIR set";
    const auto expected = hosting::expectedParametersFor (counts);

    ASSERT_EQ (d.numParameters, expected.size());
    ASSERT_NE (d.parameterDefinitions, nullptr);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        const auto& p = d.parameterDefinitions[i];
        SCOPED_TRACE (e.name);
        const std::string shortName = std::string (e.name).substr (0, 15);
        EXPECT_EQ (std::string (p.name), shortName);
        EXPECT_EQ (std::string (p.unit), e.label);
        ASSERT_NE (p.description, nullptr);
        EXPECT_EQ (std::string (p.description), shortName);
        EXPECT_EQ (p.min, 0.0f);
        EXPECT_EQ (p.max, 1.0f);
        EXPECT_EQ (p.displayScale, 1.0f);
        EXPECT_EQ (p.displayExponent, 1.0f);
        EXPECT_FLOAT_EQ (p.defaultVal, hosting::normalisedDefault (e));
    }

    // Examples worked out by hand.
    EXPECT_FLOAT_EQ (d.parameterDefinitions[indexOf ("Azimuth")].defaultVal, 0.5f);
    EXPECT_FLOAT_EQ (d.parameterDefinitions[indexOf ("Distance")].defaultVal, (0.3f - 0.1f) / 9.9f);
    EXPECT_EQ (d.parameterDefinitions[indexOf ("HRTF ID")].defaultVal, 0.0f);
    EXPECT_STREQ (d.parameterDefinitions[indexOf ("Channel Mapping Configuration")].name, "Channel Mapping");
    EXPECT_STREQ (d.parameterDefinitions[indexOf ("Ir Crossfade Duration")].name, "Ir Crossfade Du");

    // All 33 short names stay distinct.
    for (size_t i = 0; i < expected.size(); ++i)
        for (size_t j = i + 1; j < expected.size(); ++j)
            EXPECT_STRNE (d.parameterDefinitions[i].name, d.parameterDefinitions[j].name);
}

TEST (UnityHost, InstanceParametersAndAudio)
{
    ASSERT_NE (module(), nullptr) << dlerror();
    auto& d = definition();
    Instance fx (d);
    ASSERT_TRUE (fx.created);
    ASSERT_NE (fx.state.effectData, nullptr);

    // No plug-in window under Unity: the generic parameter list is used.
    float editor = -1.0f;
    d.getFloatBuffer (&fx.state, "Editor", &editor, 1);
    EXPECT_EQ (editor, 0.0f);

    // Parameters are exchanged normalised, with the plug-in's text.
    const int azimuth = indexOf ("Azimuth");
    float value = -1.0f;
    char text[64] = {};
    d.getFloatParameter (&fx.state, azimuth, &value, text);
    EXPECT_FLOAT_EQ (value, 0.5f);
    EXPECT_STREQ (text, "0.00");
    d.setFloatParameter (&fx.state, azimuth, 0.75f);
    d.getFloatParameter (&fx.state, azimuth, &value, text);
    EXPECT_FLOAT_EQ (value, 0.75f);
    EXPECT_STREQ (text, "90.00");
    d.setFloatParameter (&fx.state, indexOf ("Reverb Order"), 0.5f);
    d.getFloatParameter (&fx.state, indexOf ("Reverb Order"), &value, text);
    EXPECT_STREQ (text, "2");

    // Defaults: a finite, bounded, non-silent output. Two DSP buffers at once
    // (the wrapper splits them into its block size).
    const auto in = interleavedTestSignal (2 * dspBufferSize);
    {
        const auto out = fx.process (in);
        float peak = 0.0f;
        for (float x : out)
        {
            ASSERT_TRUE (std::isfinite (x) && std::abs (x) <= 1.0f);
            peak = std::max (peak, std::abs (x));
        }
        EXPECT_GT (peak, 0.0f);
    }

    // "Wet" at 0: the raw input, sample for sample.
    d.setFloatParameter (&fx.state, indexOf ("Wet"), 0.0f);
    EXPECT_EQ (fx.process (in), in);

    // "Bypass" on: the input bit for bit, even when it would clip.
    d.setFloatParameter (&fx.state, indexOf ("Wet"), 1.0f);
    d.setFloatParameter (&fx.state, indexOf ("Bypass"), 1.0f);
    auto loud = in;
    for (auto& x : loud)
        x *= 3.0f;
    EXPECT_EQ (fx.process (loud), loud);

    EXPECT_EQ (d.reset (&fx.state), 0);
}

TEST (UnityHost, TheStudioRoomRingsOnAfterTheSourceStops)
{
    ASSERT_NE (module(), nullptr) << dlerror();
    auto& d = definition();
    Instance fx (d);
    ASSERT_TRUE (fx.created);
    d.setFloatParameter (&fx.state, indexOf ("Reverb Only"), 1.0f);

    // A 20 ms burst then silence, over and over while the room loads in the
    // background (Unity plays live): once it is in, the studio output goes
    // on for a room's decay after the burst. The direct sound is cleared.
    const size_t burst = sampleRate / 50, frames = sampleRate / 5;
    std::vector<float> in (2 * frames, 0.0f);
    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-0.3f, 0.3f);
    for (size_t i = 0; i < 2 * burst; ++i)
        in[i] = uniform (random);

    double tail = 0.0;
    for (int attempt = 0; attempt < 100 && tail < 1.0e-6; ++attempt)
    {
        const auto out = fx.process (in);
        tail = 0.0;
        for (size_t i = 2 * (burst + sampleRate / 20); i < out.size(); ++i) // from 50 ms after the burst
            tail += (double) out[i] * out[i];
        tail /= (double) (out.size() - 2 * (burst + sampleRate / 20));
        if (tail < 1.0e-6)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    std::printf ("studio tail after the burst: %.1f dB\n", 10.0 * std::log10 (tail + 1e-30));
    EXPECT_GT (tail, 1.0e-6) << "no room response after 5 s";

    // With "Bypass Reverb" on, "Reverb Only" does nothing: the output is the
    // direct path, whose response to the burst is over within 50 ms.
    d.setFloatParameter (&fx.state, indexOf ("Bypass Reverb"), 1.0f);
    fx.process (in);
    const auto out = fx.process (in);
    double quiet = 0.0;
    for (size_t i = 2 * (burst + sampleRate / 20); i < out.size(); ++i)
        quiet += (double) out[i] * out[i];
    EXPECT_LT (quiet, 1.0e-12);
}

TEST (UnityHost, MessageThreadRunsTimersWhileInstancesLive)
{
    ASSERT_NE (module(), nullptr) << dlerror();
    ASSERT_NE (dlsym (module(), "orbisona_debug_message_thread_ticks"), nullptr);
    auto& d = definition();

    // Reading the definition creates and drops a temporary processor: no
    // instance is alive now, so no timer runs.
    const auto idle = ticks();
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_EQ (ticks(), idle);

    auto first = std::make_unique<Instance> (d);
    ASSERT_TRUE (first->created);
    const auto start = ticks();
    EXPECT_TRUE (waitFor ([&] { return ticks() >= start + 3; })) << "no JUCE timer fires inside the host";

    {
        Instance second (d);
        ASSERT_TRUE (second.created);
        first.reset(); // the second instance keeps the thread alive
        const auto now = ticks();
        EXPECT_TRUE (waitFor ([&] { return ticks() >= now + 3; }));
    }

    // The last instance is gone: the thread and its timers have stopped.
    const auto stopped = ticks();
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_EQ (ticks(), stopped);
}

TEST (UnityHost, EditorScriptCallsTheModuleByItsName)
{
    // Unity resolves the C# script's native calls by library name.
    const std::string path = ORBISONA_UNITY_MODULE_PATH;
    std::ifstream script (path.substr (0, path.rfind ('/')) + "/audioplugin_Orbisona_UnityScript.cs");
    ASSERT_TRUE (script.good());
    const std::string text ((std::istreambuf_iterator<char> (script)), std::istreambuf_iterator<char>());
    int imports = 0;
    for (size_t at = text.find ("DllImport("); at != std::string::npos; at = text.find ("DllImport(", at + 1))
    {
        EXPECT_EQ (text.compare (at, 33, "DllImport(\"audioplugin_Orbisona\")"), 0);
        ++imports;
    }
    EXPECT_GT (imports, 0);
}

TEST (UnityHost, ReleaseAndUnloadWithLoadsInFlightReturnPromptly)
{
    // A copy of the module with its data folder, plus a file on which
    // libmysofa never returns as the last HRIR set.
    namespace fs = std::filesystem;
    const fs::path hanging = ORBISONA_HANGING_SOFA;
    ASSERT_TRUE (fs::is_regular_file (hanging)) << hanging;
    const fs::path original = ORBISONA_UNITY_MODULE_PATH;
    const fs::path folder = fs::temp_directory_path() / ("orbisona-unity-unload-" + std::to_string (getpid()));
    fs::create_directories (folder / "orbisona_plugin_data");
    fs::copy_file (original, folder / original.filename());
    for (const auto& entry : fs::directory_iterator (original.parent_path() / "orbisona_plugin_data"))
        fs::create_symlink (entry.path(), folder / "orbisona_plugin_data" / entry.path().filename());
    fs::copy_file (hanging, folder / "orbisona_plugin_data" / "hrtf_zzz_hangs.sofa");

    // 20 host sessions, each in its own process: create at 192 kHz (the
    // default set, the ITD model and the ILD model start loading), choose the
    // hanging set, play, release, dlclose, exit.
    for (int run = 0; run < 20; ++run)
    {
        SCOPED_TRACE ("run " + std::to_string (run));
        const auto r = hosting::runChild ({ ORBISONA_UNITY_UNLOAD_CYCLE, (folder / original.filename()).string(), "192000" }, 10000.0);
        std::printf ("run %2d: %s after %.2f s: %s", run, r.describe().c_str(), r.wallMs / 1000.0, r.output.c_str());
        EXPECT_TRUE (r.exitedCleanly()) << r.describe() << "; output:\n" << r.output;
        double releaseMs = -1.0, unloadMs = -1.0;
        const auto at = r.output.find ("release ");
        if (at != std::string::npos)
            std::sscanf (r.output.c_str() + at, "release %lf ms, dlclose %lf ms", &releaseMs, &unloadMs);
        EXPECT_GE (releaseMs, 0.0) << r.output;
        // Milliseconds on a quiet machine; the bound leaves room for a CI
        // machine whose two cores are busy with other tests.
        EXPECT_LT (releaseMs, 500.0) << "release blocked the host's thread";
        EXPECT_LT (unloadMs, 500.0) << "dlclose blocked the host's thread";
    }
    fs::remove_all (folder);
}
