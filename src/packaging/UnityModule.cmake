# Settings of the Unity deliverable beyond juce_add_plugin.
#
# 1. The module's own C exports (UnityModuleExports.cpp), compiled into the
#    module target because the static library's symbols are hidden there.
# 2. JUCE 7.0.5's Unity wrapper leaves each parameter's `description` pointing
#    into a temporary that it frees before returning the effect definition.
#    Its entry point is compiled under another name, and the module exports
#    UnityGetAudioEffectDefinitions from UnityModuleExports.cpp instead, which
#    calls it and points the descriptions at storage that lives as long as
#    the module.
target_sources(Orbisona_Unity PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UnityModuleExports.cpp)
target_compile_definitions(Orbisona_Unity PRIVATE ORBISONA_UNITY_MODULE=1)

get_target_property(_orbisona_client_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(_orbisona_unity_wrapper "${_orbisona_client_path}/juce_audio_plugin_client/juce_audio_plugin_client_Unity.cpp")
if(NOT EXISTS "${_orbisona_unity_wrapper}")
    message(FATAL_ERROR "JUCE's Unity wrapper source not found: ${_orbisona_unity_wrapper}")
endif()
set_source_files_properties("${_orbisona_unity_wrapper}" PROPERTIES
    COMPILE_DEFINITIONS "UnityGetAudioEffectDefinitions=orbisona_juce_UnityGetAudioEffectDefinitions")

# 3. JUCE names the generated C# script's DllImport after the product
#    ("Orbisona"), but the Unity module is audioplugin_Orbisona.so: keep the
#    script in step with the module name.
get_target_property(_orbisona_generated Orbisona JUCE_GENERATED_SOURCES_DIRECTORY)
set(_orbisona_cs "${_orbisona_generated}/audioplugin_Orbisona_UnityScript.cs")
if(EXISTS "${_orbisona_cs}")
    file(READ "${_orbisona_cs}" _orbisona_cs_text)
    string(REPLACE "DllImport(\"Orbisona\")" "DllImport(\"audioplugin_Orbisona\")" _orbisona_cs_text "${_orbisona_cs_text}")
    file(WRITE "${_orbisona_cs}" "${_orbisona_cs_text}")
else()
    message(FATAL_ERROR "JUCE's generated Unity script not found: ${_orbisona_cs}")
endif()
