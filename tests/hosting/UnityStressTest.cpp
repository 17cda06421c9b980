// The Unity module under a hostile Unity-like host: every buffer a random
// value for each of the 33 parameters (file choices included, so data files
// load while audio runs; now and then a value that is not a number), buffers
// of 1 sample to 4096 and longer than the DSP buffer size, instances created
// at one rate and re-created at another (Unity re-creates its effects when the
// output rate changes), the mixer's mute and pause flags, and the module
// unloaded with dlclose between rounds. The output must stay finite and
// within the clip limit and no process call may allocate. In the first
// rounds the loads are let finish before the instances are released, and
// dlclose must then really unmap the module (under LeakSanitizer, whatever an
// unloaded module left behind is reported at the exit of this test); in the
// last rounds instances are released with loads in flight (a file read still
// inside the library then keeps the module mapped for good, by design).

#include "AllocationTrap.h"
#include "UnityInstance.h"
#include "UnityInterface.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace hosting::unity;

constexpr std::uint32_t stateIsPaused = 2;
constexpr std::uint32_t stateIsMuted = 8;

struct Outcome
{
    long allocations = 0;
    long calls = 0;
    long badSamples = 0;
    std::string firstProblem;
    std::string firstStack;
};

using Instance = EffectInstance;

/** Buffers of random sizes with random parameter values, on this thread
    (the mixer thread). */
void hammer (Instance& fx, int numBuffers, std::mt19937& random, Outcome& outcome)
{
    const unsigned sizes[] = { 1, 2, 3, 64, 413, 4096, 2 * fx.state.dspBufferSize + 7 };
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::vector<float> in (2 * 4096 * 3), out (in.size());
    auto& def = fx.def;

    for (int k = 0; k < numBuffers; ++k)
    {
        const unsigned frames = sizes[random() % 7];
        for (unsigned i = 0; i < def.numParameters; ++i)
            def.setFloatParameter (&fx.state, (int) i, random() % 40 == 0 ? std::numeric_limits<float>::quiet_NaN() : unit (random));
        // Mostly playing; now and then muted or paused.
        const auto flags = random() % 10;
        fx.state.flags = flags == 0 ? (stateIsPlaying | stateIsMuted) : flags == 1 ? (stateIsPlaying | stateIsPaused) : stateIsPlaying;

        for (unsigned i = 0; i < 2 * frames; ++i)
            in[i] = 0.5f * (2.0f * unit (random) - 1.0f);

        allocationtrap::arm();
        def.process (&fx.state, in.data(), out.data(), frames, 2, 2);
        const long allocated = allocationtrap::disarm();
        ++outcome.calls;
        if (allocated > 0 && outcome.allocations == 0)
            outcome.firstStack = allocationtrap::firstAllocationStack();
        outcome.allocations += allocated;

        for (unsigned i = 0; i < 2 * frames; ++i)
            if ((! std::isfinite (out[i]) || std::abs (out[i]) > 1.0f) && outcome.badSamples++ == 0)
                outcome.firstProblem = "sample " + std::to_string (out[i]) + " in a buffer of " + std::to_string (frames);
    }
}

} // namespace

TEST (UnityStress, RandomAutomationOddBuffersNewRatesAndModuleUnloadedBetweenRounds)
{
    const std::uint32_t rates[] = { 22050, 44100, 48000, 88200, 96000, 192000 };
    const std::uint32_t bufferSizes[] = { 256, 512, 1024 };
    std::mt19937 random (20261213);
    Outcome outcome;

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        const bool settle = round < 2;
        void* module = dlopen (ORBISONA_UNITY_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();
        auto* get = reinterpret_cast<GetDefinitionsFunction> (dlsym (module, "UnityGetAudioEffectDefinitions"));
        ASSERT_NE (get, nullptr);
        UnityAudioEffectDefinition** definitions = nullptr;
        ASSERT_EQ (get (&definitions), 1);
        auto& def = *definitions[0];

        // The default files again, and time for their loads to end.
        auto settleLoads = [&] (Instance& fx) {
            for (unsigned i = 0; i < def.numParameters; ++i)
                def.setFloatParameter (&fx.state, (int) i, def.parameterDefinitions[i].defaultVal);
            std::this_thread::sleep_for (std::chrono::seconds (3));
        };

        {
            std::vector<std::unique_ptr<Instance>> instances;
            for (int i = 0; i < 2; ++i)
            {
                instances.push_back (std::make_unique<Instance> (def, rates[random() % 6], bufferSizes[random() % 3]));
                ASSERT_TRUE (instances.back()->created);
            }

            for (int change = 0; change < 2; ++change)
                for (auto& fx : instances)
                {
                    // The output rate changed: Unity releases the effect and
                    // creates it again with the new rate.
                    if (change > 0)
                    {
                        if (settle)
                            settleLoads (*fx);
                        fx = std::make_unique<Instance> (def, rates[random() % 6], bufferSizes[random() % 3]);
                        ASSERT_TRUE (fx->created);
                    }
                    std::thread mixer ([&] { hammer (*fx, 100, random, outcome); });
                    mixer.join();
                }

            if (settle)
                for (auto& fx : instances)
                    settleLoads (*fx);
        } // released

        ASSERT_EQ (dlclose (module), 0);
        if (settle)
        {
            void* still = dlopen (ORBISONA_UNITY_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
            EXPECT_EQ (still, nullptr) << "dlclose left the module loaded though no load was in flight";
            if (still != nullptr)
                dlclose (still);
        }
    }

    EXPECT_EQ (outcome.badSamples, 0) << outcome.firstProblem;
    if (allocationtrap::available())
        EXPECT_EQ (outcome.allocations, 0) << "in " << outcome.calls << " calls; the first from\n" << outcome.firstStack;
}
