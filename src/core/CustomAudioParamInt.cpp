/*
 * Holds a whole-number parameter as a float in an atomic, with its own normalised mapping (value -
 * minimum) / span. Every path in, whether `setValue`, `getText` or `getValueForText`, rounds to
 * the nearest whole number and clamps to [minimum, maximum]. `setValue` then calls the owning
 * processor's dispatch on the caller's thread.
 */
#include "core/CustomAudioParamInt.h"
#include "core/PluginProcessor.h"
#include "core/LeadingNumber.h"
#include <cmath>
namespace orbisona
{

namespace
{
// Nearest whole number, ties to even (the default floating-point rounding mode).
int nearestEven (float v) noexcept
{
    // Infinities saturate by sign; a NaN fails `v > 0` and reads as the int minimum.
    if (! std::isfinite (v))
        return v > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    // `nearbyint` follows the current rounding mode, which by default gives 2.5 -> 2 and 3.5 -> 4.
    // The result is limited to the int range before the cast.
    const auto r = std::nearbyint ((double) v);
    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), r);
}
} // namespace

CustomAudioParamInt::CustomAudioParamInt (const juce::String& id, const juce::String& name,
                                          int minimumIn, int maximumIn, int defaultValueIn,
                                          const juce::String& label, PluginProcessor& ownerIn)
    // The base range must not be empty even when the file count gives no span;
    // its own value is never used.
    : juce::AudioParameterInt (juce::ParameterID { id, 1 }, name, minimumIn,
                               juce::jmax (maximumIn, minimumIn + 1), defaultValueIn,
                               juce::AudioParameterIntAttributes().withLabel (label)),
      minimum (minimumIn),
      maximum (maximumIn),
      span (maximumIn - minimumIn),
      currentValue ((float) defaultValueIn),
      defaultNormalised (normalise (clampValue (defaultValueIn))),
      owner (ownerIn)
{
}

CustomAudioParamInt::~CustomAudioParamInt() = default;

int CustomAudioParamInt::clampValue (int v) const noexcept
{
    if (v < minimum) return minimum;
    if (v > maximum) return maximum;
    return v;
}

float CustomAudioParamInt::normalise (int v) const noexcept
{
    // With one file the Room ID runs 1..1, so span is 0 and every value reads as 0.
    if (span <= 0)
        return 0.0f;
    return (float) (v - minimum) / (float) span;
}

int CustomAudioParamInt::intValue() const noexcept { return nearestEven (currentValue.load()); }

float CustomAudioParamInt::getValue() const { return normalise (clampValue (intValue())); }

void CustomAudioParamInt::setValue (float newValue)
{
    // A host may send NaN or infinity: the previous value stays and nothing
    // is dispatched.
    if (! std::isfinite (newValue))
        return;
    // Reverb Order 0..3 with 0.5 gives 1.5, which rounds to 2; 0.1667 gives about 0.5, which
    // rounds to 0.
    const float x = newValue * (float) span + (float) minimum;
    currentValue.store ((float) clampValue (nearestEven (x)));
    owner.onAudioParameterChanged (this);
}

float CustomAudioParamInt::getDefaultValue() const { return defaultNormalised; }

// Counts the whole values in the range: 0..3 gives 4.
int CustomAudioParamInt::getNumSteps() const { return span + 1; }

juce::String CustomAudioParamInt::getText (float v, int) const
{
    // Uses the same mapping as `setValue` without storing anything.
    return juce::String (clampValue (nearestEven (v * (float) span + (float) minimum)));
}

float CustomAudioParamInt::getValueForText (const juce::String& text) const
{
    // "7" for Reverb Order clamps to 3, which normalises to 1.0.
    return normalise (clampValue (orbisona::leadingInt (text)));
}
} // namespace orbisona
