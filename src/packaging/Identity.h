#pragma once

/** Identity of the plug-in, shared by the VST3 and the Unity deliverables.
    The build (CMakeLists.txt) passes the same values to JUCE's plug-in wrappers. */
namespace orbisona::identity
{
inline constexpr const char* pluginName = "Orbisona";
inline constexpr const char* manufacturerName = "VORN";
inline constexpr const char* manufacturerCode = "VORN";
inline constexpr const char* pluginCode = "orbi";
inline constexpr const char* versionString = "0.9.5";
inline constexpr int versionCode = 0x905;
inline constexpr double tailLengthSeconds = 2.0;
} // namespace orbisona::identity
