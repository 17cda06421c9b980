// C entry points of the Unity module besides those of JUCE's Unity wrapper.
//
// The module is linked with every symbol of the static library hidden, so this
// file is compiled into the Unity module target itself (ORBISONA_UNITY_MODULE
// is defined only there; in the static library this file is empty). See
// UnityModule.cmake.
#if defined(ORBISONA_UNITY_MODULE)

#include <juce_core/juce_core.h>
#include <juce_audio_plugin_client/Unity/juce_UnityPluginInterface.h>

#include "packaging/UnityMessageThread.h"

// JUCE's own entry point, compiled under this name (UnityModule.cmake).
extern "C" int orbisona_juce_UnityGetAudioEffectDefinitions (UnityAudioEffectDefinition*** definitionsPtr);

/** The Unity engine's entry point: JUCE's effect definitions, with each
    parameter's description pointed at the parameter's own name field. JUCE
    fills the descriptions with pointers into a temporary string list that is
    freed before the definition is returned; the name field holds the same
    text (the first 15 characters of the name) and lives as long as the module.
    Called by the engine on its main thread. */
extern "C" UNITY_INTERFACE_EXPORT int UNITY_INTERFACE_API UnityGetAudioEffectDefinitions (UnityAudioEffectDefinition*** definitionsPtr)
{
    const int count = orbisona_juce_UnityGetAudioEffectDefinitions (definitionsPtr);

    for (int d = 0; d < count; ++d)
    {
        auto* definition = (*definitionsPtr)[d];
        for (juce::uint32 i = 0; i < definition->numParameters; ++i)
        {
            auto& parameter = definition->parameterDefintions[i];
            parameter.description = parameter.name;
        }
    }
    return count;
}

/** Debug seam for Unity-like hosts: the ticks of the heartbeat timer that runs
    on the module's own message thread (UnityMessageThread::heartbeatTicks).
    A host finds it with dlsym; a count that grows while an effect instance is
    alive shows that JUCE timers fire inside the host. Any thread; never blocks. */
extern "C" UNITY_INTERFACE_EXPORT std::uint64_t orbisona_debug_message_thread_ticks()
{
    return orbisona::UnityMessageThread::heartbeatTicks();
}

#endif
