#pragma once

#include <juce_core/juce_core.h>
namespace orbisona
{

/** Discovery of the SOFA data files that ship beside the plug-in module.

    Resource folder: "orbisona_plugin_data" in the folder of the plug-in's own
    module (Unity module, tests, tools), else "Resources" in that folder's parent
    (Orbisona.vst3/Contents/x86_64-linux/Orbisona.so -> Orbisona.vst3/Contents/Resources).

    These functions keep no state, walk the disk on every call and allocate:
    message thread or loader threads only, never the audio thread. */

/** The resource folder. When neither candidate exists, raises the asynchronous
    "OS resource path not defined" warning and returns the second candidate. */
juce::File getResourceDirFile();

/** Every file below `folder` (recursively, hidden ones included) whose name
    matches `pattern` (case-insensitive), sorted by natural comparison of the
    full paths (digit runs by value, letter case ignored). */
juce::Array<juce::File> getSortedFileList (juce::File folder, const juce::String& pattern);

/** The HRIR sets: "*.sofa" files whose names begin neither with "orbisona_" nor "room_". */
juce::Array<juce::File> getHrirFileList();

/** The studio room responses: "*.sofa" files whose names begin with "room_". */
juce::Array<juce::File> getRoomFileList();
} // namespace orbisona
