#pragma once

#include <juce_core/juce_core.h>

/** Readers for the number at the start of a text, for texts that come from
    outside (a host's saved state, a host's text-to-value request).

    They follow the framework's reading rules (leading white space skipped, a
    sign, digits with one optional decimal point and an optional exponent; no
    number reads as 0), but every step is bounded: arbitrarily long digit
    strings and exponents saturate instead of overflowing. Pure functions, any
    thread; they allocate only for very long numbers (message thread callers). */
namespace orbisona
{
/** The decimal number at the start of `text`, as a double. "nan" and "inf"
    (any case, after the sign) read as NaN and infinity; magnitudes beyond the
    double range read as infinity, below it as 0. */
double leadingDouble (const juce::String& text);

/** The decimal whole number at the start of `text` (an optional minus sign,
    then digits), saturated to the int range. No digits read as 0. */
int leadingInt (const juce::String& text);
} // namespace orbisona
