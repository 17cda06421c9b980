#include "gui/CustomLookAndFeel.h"

#include <algorithm>
#include <vector>
namespace orbisona
{

CustomLookAndFeel::CustomLookAndFeel()
{
    using juce::Slider;
    setColour (juce::ResizableWindow::backgroundColourId, colourBackground);
    setColour (Slider::thumbColourId, colourLight);
    setColour (Slider::trackColourId, colourGrey);
    setColour (Slider::backgroundColourId, colourDark);
    setColour (Slider::textBoxTextColourId, colourText);
    setColour (Slider::textBoxOutlineColourId, colourBackground);
    setColour (Slider::textBoxBackgroundColourId, colourBackground);
    setColour (Slider::rotarySliderFillColourId, colourLight.darker());
    setColour (Slider::rotarySliderOutlineColourId, colourDark);
    setColour (juce::Label::textColourId, colourText);
    setColour (juce::Label::backgroundColourId, colourBackground);
    setColour (juce::TextButton::buttonColourId, colourDark.darker().darker());
    setColour (juce::TextButton::buttonOnColourId, colourRed);
    setColour (juce::TextButton::textColourOffId, colourText);
    setColour (juce::TextButton::textColourOnId, colourText);
    setColour (juce::ComboBox::outlineColourId, colourLight.darker());
    setColour (juce::ComboBox::backgroundColourId, colourBackground);
}

CustomLookAndFeel::~CustomLookAndFeel()
{
    // An editor removes its look-and-feel before it is destroyed; this covers
    // one that was installed without an editor around it.
    removeAsDefault (*this);
}

namespace
{
// Message thread only. The installed look-and-feels in installation order, and
// the default that was in place before the first of them.
struct DefaultLookAndFeelRecord
{
    std::vector<CustomLookAndFeel*> installed;
    juce::WeakReference<juce::LookAndFeel> before;
};

DefaultLookAndFeelRecord& record()
{
    static DefaultLookAndFeelRecord r;
    return r;
}
} // namespace

void CustomLookAndFeel::installAsDefault (CustomLookAndFeel& lookAndFeel)
{
    auto& r = record();
    if (std::find (r.installed.begin(), r.installed.end(), &lookAndFeel) != r.installed.end())
        return;
    if (r.installed.empty())
        r.before = &juce::LookAndFeel::getDefaultLookAndFeel();
    r.installed.push_back (&lookAndFeel);
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
}

void CustomLookAndFeel::removeAsDefault (CustomLookAndFeel& lookAndFeel)
{
    auto& r = record();
    const auto it = std::find (r.installed.begin(), r.installed.end(), &lookAndFeel);
    if (it == r.installed.end())
        return;
    r.installed.erase (it);

    // Only touch the default when it is the one going away: another editor's
    // look-and-feel (or one a host set meanwhile) stays where it is.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() != &lookAndFeel)
        return;

    if (! r.installed.empty())
        juce::LookAndFeel::setDefaultLookAndFeel (r.installed.back());
    else
        juce::LookAndFeel::setDefaultLookAndFeel (r.before.get()); // null: JUCE's own default
}
} // namespace orbisona
