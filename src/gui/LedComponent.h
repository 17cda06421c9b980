#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
namespace orbisona
{

class PluginProcessor;

/** The clip indicator: a small lamp that the editor's refresh lights when the
    processor reports a clipped output block, and that a click puts out again
    together with the processor's flag. Message thread only; the flag itself is
    atomic (the audio thread only sets it). */
class LedComponent : public juce::Component
{
public:
    explicit LedComponent (PluginProcessor* processorToWatch);

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;

    /** Lights the lamp (called by the editor's refresh when a clip was reported). */
    void light();

    PluginProcessor* processor;
    bool isLit = false;
    float ledDiameter = 12.0f; // pixels

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LedComponent)
};
} // namespace orbisona
