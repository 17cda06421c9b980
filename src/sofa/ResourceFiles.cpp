/*
 * Finds the resource folder beside the module, lists the SOFA files below it in natural order and
 * splits them by name prefix into HRIR sets and room responses. Each list call resolves the folder
 * and walks the disk again.
 */
#include "sofa/ResourceFiles.h"
#include "sofa/UserAlert.h"
namespace orbisona
{

juce::File getResourceDirFile()
{
    const auto moduleFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();

    const auto candidate1 = moduleFolder.getChildFile ("orbisona_plugin_data");
    if (candidate1.getFullPathName().isNotEmpty() && candidate1.exists())
        return candidate1;

    const auto candidate2 = moduleFolder.getParentDirectory().getChildFile ("Resources");
    if (candidate2.exists())
        return candidate2;

    // Neither folder exists: the warning is only queued, and the second candidate is still
    // returned, so getSortedFileList later finds no directory and returns an empty list.
    orbisona::showWarningAsync ("OS resource path not defined", {});
    return candidate2;
}

juce::Array<juce::File> getSortedFileList (juce::File folder, const juce::String& pattern)
{
    juce::Array<juce::File> files;
    if (! folder.isDirectory())
        return files;

    // Matching and ordering ignore letter case on every platform.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().matchesWildcard (pattern, true))
            files.add (entry.getFile());

    if (files.size() >= 2)
    {
        struct CaseInsensitiveNaturalComparator
        {
            int compareElements (const juce::File& a, const juce::File& b) const
            {
                // Whole paths are compared, with digit runs by value: "set2.sofa" sorts before
                // "set10.sofa" in the same folder.
                return a.getFullPathName().compareNatural (b.getFullPathName(), false);
            }
        } comparator;
        files.sort (comparator);
    }
    return files;
}

namespace
{
juce::Array<juce::File> filterByName (const juce::Array<juce::File>& files, bool wantRooms)
{
    juce::Array<juce::File> kept;
    for (const auto& f : files)
    {
        const auto name = f.getFileName();
        const bool isRoom = name.startsWith ("room_");
        const bool isModel = name.startsWith ("orbisona_");
        // Rooms need the "room_" prefix, and HRIR sets need neither prefix, so "orbisona_" files
        // land in neither list. These prefix checks are case-sensitive, unlike the "*.sofa" match.
        if (wantRooms ? isRoom : (! isRoom && ! isModel))
            kept.add (f);
    }
    return kept;
}
} // namespace

juce::Array<juce::File> getHrirFileList()
{
    return filterByName (getSortedFileList (getResourceDirFile(), "*.sofa"), false);
}

juce::Array<juce::File> getRoomFileList()
{
    return filterByName (getSortedFileList (getResourceDirFile(), "*.sofa"), true);
}
} // namespace orbisona
