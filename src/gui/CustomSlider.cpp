#include "gui/CustomSlider.h"

#include <cmath>
namespace orbisona
{

double CustomSlider::roundToHundredths (double x)
{
    return std::round (x * 100.0) / 100.0; // std::round takes halves away from zero
}

juce::String CustomSlider::getTextFromValue (double)
{
    return juce::String (roundToHundredths (getMinValue())) + ", " + juce::String (roundToHundredths (getMaxValue()));
}
} // namespace orbisona
