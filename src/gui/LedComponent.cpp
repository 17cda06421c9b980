/*
 * Draws the clip lamp as a red disc inside a whitesmoke ring; light turns it on, and a click on a
 * lit lamp puts it out and clears the processor's flag.
 */
#include "gui/LedComponent.h"
#include "core/PluginProcessor.h"
namespace orbisona
{

LedComponent::LedComponent (PluginProcessor* processorToWatch) : processor (processorToWatch) {}

void LedComponent::paint (juce::Graphics& g)
{
    g.setColour (isLit ? juce::Colours::red : juce::Colours::transparentBlack);
    g.fillEllipse (3.7f, 3.6f, ledDiameter, ledDiameter);
    g.setColour (juce::Colours::whitesmoke);
    g.drawEllipse (3.0f, 3.0f, ledDiameter + 1.0f, ledDiameter + 1.0f, 2.0f);
}

void LedComponent::mouseDown (const juce::MouseEvent&)
{
    if (! isLit)
        return;
    // With a null processor the click only puts the lamp out.
    if (processor != nullptr)
        processor->outputClipped.store (false);
    isLit = false;
    repaint();
}

void LedComponent::light()
{
    isLit = true;
    repaint();
}
} // namespace orbisona
