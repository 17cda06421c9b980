#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
namespace orbisona
{

/** The two-thumb slider of the attenuation distance bounds. Its text (text box
    and value pop-up) always shows both thumbs, "minimum, maximum", each rounded
    to two decimals, whatever value it is asked to format. Message thread only. */
class CustomSlider : public juce::Slider
{
public:
    using juce::Slider::Slider;

    juce::String getTextFromValue (double ignoredValue) override;

    /** x rounded to two decimals (halves away from zero). */
    static double roundToHundredths (double x);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomSlider)
};
} // namespace orbisona
