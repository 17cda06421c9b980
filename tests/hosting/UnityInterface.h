/*
 * A host looks up the module's GetDefinitionsFunction, which fills in a pointer to an array of
 * definition pointers and returns a count (the hosts here expect 1). Each definition carries its
 * callbacks and a parameter table. The host fills one UnityAudioEffectState per instance and
 * passes it to create. It then passes the same state to setFloatParameter and process for each
 * buffer, and finally to release. The spatializer and ambisonic blocks are reached through
 * pointers in that state.
 */
#pragma once

// The Unity native audio plug-in interface (API 1.4.1) as a host sees it:
// the structures the engine and an effect module exchange, written from the
// interface's documented layout. Plain C++, no JUCE.

#include <cstdint>

namespace hosting::unity
{
// Declared ahead so that the callback types below can take a pointer to the state before its
// layout is given.
struct UnityAudioEffectState;
using CreateCallback = int (*) (UnityAudioEffectState*);
using ReleaseCallback = int (*) (UnityAudioEffectState*);
using ResetCallback = int (*) (UnityAudioEffectState*);
using ProcessCallback = int (*) (UnityAudioEffectState*, float* in, float* out, unsigned int frames, int inChannels, int outChannels);
using SetPositionCallback = int (*) (UnityAudioEffectState*, unsigned int);
using SetFloatParameterCallback = int (*) (UnityAudioEffectState*, int index, float value);
using GetFloatParameterCallback = int (*) (UnityAudioEffectState*, int index, float* value, char* valueText);
using GetFloatBufferCallback = int (*) (UnityAudioEffectState*, const char* name, float* buffer, int numSamples);
using DistanceAttenuationCallback = int (*) (UnityAudioEffectState*, float distanceIn, float attenuationIn, float* attenuationOut);

// Packs 1.4.1 with one byte per part, major in the highest byte; hosts copy it into hostAPIVersion
// before create.
constexpr std::uint32_t apiVersion = 0x010401;
// A bit in UnityAudioEffectState::flags; the stress host ORs it with the paused bit (2) or the
// muted bit (8).
constexpr std::uint32_t stateIsPlaying = 1;

struct UnityAudioSpatializerData
{
    float listenerMatrix[16];
    float sourceMatrix[16];
    float spatialBlend, reverbZoneMix, spread, stereoPan;
    DistanceAttenuationCallback attenuationCallback;
    float minDistance, maxDistance;
};

struct UnityAudioAmbisonicData
{
    float listenerMatrix[16];
    float sourceMatrix[16];
    float spatialBlend, reverbZoneMix, spread, stereoPan;
    DistanceAttenuationCallback attenuationCallback;
    int ambisonicOutChannels;
    float volume;
};

struct UnityAudioEffectState
{
    // Hosts set this to sizeof (UnityAudioEffectState) before calling create.
    std::uint32_t structSize;
    std::uint32_t sampleRate;
    std::uint64_t dspCurrentTick;
    std::uint64_t dspPreviousTick;
    float* sidechainBuffer;
    void* effectData;
    std::uint32_t flags;
    void* internal;
    UnityAudioSpatializerData* spatializerData;
    std::uint32_t dspBufferSize;
    std::uint32_t hostAPIVersion;
    UnityAudioAmbisonicData* ambisonicData;
};

struct UnityAudioParameterDefinition
{
    // Hosts compare this with strcmp to find a parameter by name, so it is read up to its
    // terminating zero.
    char name[16];
    char unit[16];
    const char* description;
    float min, max, defaultVal, displayScale, displayExponent;
};

struct UnityAudioEffectDefinition
{
    std::uint32_t structSize;
    std::uint32_t parameterStructSize;
    std::uint32_t apiVersion;
    std::uint32_t pluginVersion;
    std::uint32_t channels;
    std::uint32_t numParameters;
    std::uint64_t flags;
    char name[32];
    CreateCallback create;
    ReleaseCallback release;
    ResetCallback reset;
    ProcessCallback process;
    SetPositionCallback setPosition;
    // Holds numParameters entries. The int index passed to setFloatParameter and getFloatParameter
    // selects one, and hosts reset an instance by setting each entry's defaultVal.
    UnityAudioParameterDefinition* parameterDefinitions;
    SetFloatParameterCallback setFloatParameter;
    GetFloatParameterCallback getFloatParameter;
    GetFloatBufferCallback getFloatBuffer;
};

using GetDefinitionsFunction = int (*) (UnityAudioEffectDefinition***);
} // namespace hosting::unity
