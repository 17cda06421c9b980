#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <map>

#include "core/PluginProcessor.h"
#include "gui/PluginEditor.h"
#include "sofa/ResourceFiles.h"
#include "support/MessagePump.h"

using namespace orbisona;

namespace guitest
{
/** A mouse event at `pos` (component coordinates of `c`), as JUCE's own mouse
    handling would deliver it to `c`. */
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods = {},
                                 juce::Point<float> downPos = { -1.0f, -1.0f }, int clicks = 1, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    if (downPos.x < 0.0f)
        downPos = pos;
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos,
                             mods.withFlags (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, downPos, now, clicks, dragged);
}

/** Counts what the host would see: gesture begins and ends, and value changes,
    per parameter index. */
struct HostObserver : juce::AudioProcessorListener
{
    explicit HostObserver (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostObserver() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }

    void clear() { changes.clear(); begins.clear(); ends.clear(); }
    int totalChanges() const { int n = 0; for (auto& c : changes) n += c.second; return n; }

    juce::AudioProcessor& processor;
    std::map<int, int> changes, begins, ends;
};

/** The editor with its calls into the processor's bool and int dispatch counted. */
struct ObservedEditor : PluginEditor
{
    using PluginEditor::PluginEditor;
    void notifyProcessor (juce::AudioParameterBool* p) override { ++boolNotifications[p]; PluginEditor::notifyProcessor (p); }
    void notifyProcessor (CustomAudioParamInt* p) override { ++intNotifications[p]; PluginEditor::notifyProcessor (p); }
    std::map<juce::AudioParameterBool*, int> boolNotifications;
    std::map<CustomAudioParamInt*, int> intNotifications;
};

inline bool isOn (juce::AudioParameterBool* p) { return static_cast<juce::AudioProcessorParameter*> (p)->getValue() >= 0.5f; }

/** Sets a float parameter the way a host does (normalised, no editor involved). */
inline void hostSet (AudioParameterFloat2* p, float value) { p->setValue ((value - p->minimum) / (p->maximum - p->minimum)); }
inline void hostSet (juce::AudioParameterBool* p, bool on) { static_cast<juce::AudioProcessorParameter*> (p)->setValue (on ? 1.0f : 0.0f); }
inline void hostSet (CustomAudioParamInt* p, int value) { p->setValue ((float) (value - p->minimum) / (float) p->span); }

/** Lets pending asynchronous messages of the editor arrive. */
inline void settle() { testsupport::pumpMessages (30); }
} // namespace guitest
