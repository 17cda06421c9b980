// A Unity-like host (dlopen, the native audio plug-in interface, no JUCE) with
// a real OSC peer: the instance Unity creates answers the HRIR-file query,
// after the temporary instance of the effect definition bound and released
// the port, and its micro oscillations move the output at real-time pace.
// Binds the fixed OSC ports: runs serially.

#include "ExpectedParameters.h"
#include "ItdMeasure.h"
#include "OscPeer.h"
#include "UnityInstance.h"
#include "UnityInterface.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace
{
using namespace hosting::unity;
using namespace hosting::osc;

constexpr std::uint32_t sampleRate = 48000;
constexpr std::uint32_t frames = 1024;

void* module()
{
    static void* handle = dlopen (ORBISONA_UNITY_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

UnityAudioEffectDefinition& definition()
{
    auto* get = reinterpret_cast<GetDefinitionsFunction> (dlsym (module(), "UnityGetAudioEffectDefinitions"));
    UnityAudioEffectDefinition** definitions = nullptr;
    if (get == nullptr || get (&definitions) != 1 || definitions == nullptr || definitions[0] == nullptr)
        throw std::runtime_error ("no effect definition");
    return *definitions[0];
}

int indexOf (const char* name)
{
    const auto& table = hosting::expectedParameters();
    for (size_t i = 0; i < table.size(); ++i)
        if (std::string (table[i].name) == name)
            return (int) i;
    return -1;
}

/** The first HRIR set of the module's data folder ("HRTF ID" 1). */
std::string firstHrirName()
{
    const auto folder = std::filesystem::path (ORBISONA_UNITY_MODULE_PATH).parent_path() / "orbisona_plugin_data";
    std::vector<std::pair<std::string, std::string>> found;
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
    return found.empty() ? std::string() : found.front().second;
}

struct Instance : EffectInstance
{
    explicit Instance (UnityAudioEffectDefinition& d) : EffectInstance (d, sampleRate, frames) {}

    void set (const char* name, float value) { def.setFloatParameter (&state, indexOf (name), value); }

    /** Mono `input` on both channels, processed in buffers of `frames` on an
        audio thread no faster than real time; appends the ears. */
    void renderPaced (const std::vector<float>& input, std::vector<float>& left, std::vector<float>& right)
    {
        std::thread audio ([&] {
            std::vector<float> in (2 * frames), out (2 * frames);
            const auto start = std::chrono::steady_clock::now();
            for (size_t pos = 0; pos + frames <= input.size(); pos += frames)
            {
                for (size_t i = 0; i < frames; ++i)
                    in[2 * i] = in[2 * i + 1] = input[pos + i];
                def.process (&state, in.data(), out.data(), frames, 2, 2);
                for (size_t i = 0; i < frames; ++i)
                {
                    left.push_back (out[2 * i]);
                    right.push_back (out[2 * i + 1]);
                }
                std::this_thread::sleep_until (start + std::chrono::microseconds ((long long) ((pos + frames) * 1.0e6 / sampleRate)));
            }
        });
        audio.join();
    }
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
} // namespace

TEST (UnityOsc, AnInstanceAnswersTheQueryAndOscillates)
{
    ASSERT_NE (module(), nullptr) << dlerror();
    ReplyListener peer;
    ASSERT_TRUE (peer.running());

    // Reading the definition creates and destroys a temporary instance: it
    // leaves the port free for the instance that plays.
    auto& d = definition();
    Instance fx (d);
    ASSERT_TRUE (fx.created);
    EXPECT_EQ (listeningAddresses (requestPort), std::vector<std::string> { "127.0.0.1:3860" });

    ASSERT_TRUE (sendRequest ("/get/hrtfFile"));
    EXPECT_EQ (peer.waitForReplies (1, 3000), std::vector<std::string> { firstHrirName() });

    // Reading the definition again while the instance lives leaves it answering.
    definition();
    ASSERT_TRUE (sendRequest ("/get/hrtfFile"));
    EXPECT_EQ (peer.waitForReplies (2, 3000).size(), 2u);

    // The interaural delay (50 ms windows) of a source at 30 degrees: still at
    // 28.5 and 31.5 degrees, then oscillating around 30. The direct path alone.
    fx.set ("Bypass Reverb", 1.0f);
    const size_t window = sampleRate / 20;
    auto stillLag = [&] (double azimuth) {
        fx.set ("Azimuth", (float) ((azimuth + 180.0) / 360.0));
        std::vector<float> l, r;
        fx.renderPaced (noise (0.6, 7), l, r);
        const auto lags = hosting::windowedLags (l, r, window);
        return lags[lags.size() - 2];
    };
    const double swing = std::abs (stillLag (31.5) - stillLag (28.5));
    stillLag (30.0);
    fx.set ("Micro Oscillations", 1.0f);
    std::vector<float> l, r;
    fx.renderPaced (noise (2.5, 8), l, r);
    auto lags = hosting::windowedLags (l, r, window);
    lags.erase (lags.begin(), lags.begin() + 2);
    const auto [lo, hi] = std::minmax_element (lags.begin(), lags.end());
    std::printf ("still swing %.3f samples, oscillating %.3f .. %.3f\n", swing, *lo, *hi);
    EXPECT_GT (swing, 0.3);
    EXPECT_NEAR (*hi - *lo, swing, 0.35 * swing);
}
