// One effect instance as the Unity mixer holds it: the state block the engine
// fills and hands to every call, created and released with the instance.
#pragma once

#include "UnityInterface.h"

namespace hosting::unity
{
struct EffectInstance
{
    EffectInstance (UnityAudioEffectDefinition& d, std::uint32_t rate, std::uint32_t bufferSize) : def (d)
    {
        state.structSize = sizeof (UnityAudioEffectState);
        state.sampleRate = rate;
        state.dspBufferSize = bufferSize;
        state.hostAPIVersion = apiVersion;
        state.internal = &engineSide;
        state.flags = stateIsPlaying;
        created = def.create (&state) == 0;
    }

    ~EffectInstance()
    {
        if (created)
            def.release (&state);
    }

    EffectInstance (const EffectInstance&) = delete;
    EffectInstance& operator= (const EffectInstance&) = delete;

    UnityAudioEffectDefinition& def;
    UnityAudioEffectState state {};
    int engineSide = 0; // what `internal` points at for a real engine
    bool created = false;
};
} // namespace hosting::unity
