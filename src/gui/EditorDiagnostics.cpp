// C entry point of the VST3 module for hosts that inspect the open editors
// (the hosting tests do). The module is linked with every symbol of the static
// library hidden, so this file is compiled into the VST3 module target itself
// (ORBISONA_VST3_MODULE is defined only there; in the static library this file
// is empty). See EditorModule.cmake.
#if defined(ORBISONA_VST3_MODULE)

#include <juce_gui_basics/juce_gui_basics.h>
#include <cstring>

#include "gui/CustomLookAndFeel.h"
#include "gui/PluginEditor.h"

/** Writes a description of the module's open editors into `buffer` (UTF-8,
    NUL-terminated, cut to `capacity` bytes) and returns the length of the whole
    description. Lines:
        editors <count>
        lookAndFeel <custom | other>      the process-wide default of the module
        editor <x> <y> <w> <h>            per open editor, followed by
        <component ID> <x> <y> <w> <h>    one line per child, in editor coordinates
    Any thread: it holds the module's message thread while it reads. */
extern "C" __attribute__ ((visibility ("default"))) int orbisona_describeOpenEditors (char* buffer, int capacity)
{
    const juce::MessageManagerLock messageThreadHeld;

    const auto editors = orbisona::PluginEditor::getOpenEditors();
    const bool custom = dynamic_cast<orbisona::CustomLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr;

    juce::String text;
    text << "editors " << editors.size() << "\n"
         << "lookAndFeel " << (custom ? "custom" : "other") << "\n";
    for (auto* e : editors)
    {
        const auto b = e->getBounds();
        text << "editor " << b.getX() << " " << b.getY() << " " << b.getWidth() << " " << b.getHeight() << "\n"
             << e->describeLayout() << "\n";
    }

    const auto utf8 = text.toStdString();
    if (buffer != nullptr && capacity > 0)
    {
        const auto n = std::min ((size_t) capacity - 1, utf8.size());
        std::memcpy (buffer, utf8.data(), n);
        buffer[n] = 0;
    }
    return (int) utf8.size();
}

#endif
