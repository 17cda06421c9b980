// One session of a Unity-like host that unloads the Orbisona module soon after
// using it: dlopen the module, create an effect instance at RATE, choose the
// last "HRTF ID", process a few DSP buffers on an audio thread, release the
// instance, dlclose the module, exit. Whatever the instance was loading is
// still in flight when it is released.
//
// Usage: orbisona-unity-unload-cycle MODULE RATE
// Prints "release MS ms, dlclose MS ms"; exit status 0 when every call
// returned (a crash ends the process with a signal).

#include "UnityInterface.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace hosting::unity;

namespace
{
double nowMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s MODULE RATE\n", argv[0]);
        return 2;
    }

    void* module = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::fprintf (stderr, "dlopen: %s\n", dlerror());
        return 3;
    }
    auto* get = reinterpret_cast<GetDefinitionsFunction> (dlsym (module, "UnityGetAudioEffectDefinitions"));
    UnityAudioEffectDefinition** definitions = nullptr;
    if (get == nullptr || get (&definitions) != 1 || definitions == nullptr || definitions[0] == nullptr)
    {
        std::fprintf (stderr, "no effect definition\n");
        return 4;
    }
    auto& def = *definitions[0];

    int hrtfIndex = -1;
    for (unsigned i = 0; i < def.numParameters; ++i)
        if (std::strcmp (def.parameterDefinitions[i].name, "HRTF ID") == 0)
            hrtfIndex = (int) i;
    if (hrtfIndex < 0)
    {
        std::fprintf (stderr, "no \"HRTF ID\" parameter\n");
        return 5;
    }

    constexpr unsigned bufferSize = 1024;
    int engineSide = 0;
    UnityAudioEffectState state {};
    state.structSize = sizeof (UnityAudioEffectState);
    state.sampleRate = (std::uint32_t) std::atoi (argv[2]);
    state.dspBufferSize = bufferSize;
    state.hostAPIVersion = apiVersion;
    state.internal = &engineSide;
    state.flags = stateIsPlaying;
    if (def.create (&state) != 0)
    {
        std::fprintf (stderr, "create failed\n");
        return 6;
    }

    // The last set (normalised 1), then a few buffers as Unity's mixer thread plays them.
    def.setFloatParameter (&state, hrtfIndex, 1.0f);
    std::thread audio ([&] {
        std::vector<float> in (2 * bufferSize), out (2 * bufferSize);
        for (unsigned i = 0; i < bufferSize; ++i)
            in[2 * i] = in[2 * i + 1] = 0.3f * (float) ((i * 7919u) % 200u) / 200.0f - 0.15f;
        for (int b = 0; b < 4; ++b)
            def.process (&state, in.data(), out.data(), bufferSize, 2, 2);
    });
    audio.join();

    const double t0 = nowMs();
    def.release (&state);
    const double t1 = nowMs();
    dlclose (module);
    const double t2 = nowMs();
    std::printf ("release %.1f ms, dlclose %.1f ms\n", t1 - t0, t2 - t1);
    std::fflush (stdout);
    return 0;
}
