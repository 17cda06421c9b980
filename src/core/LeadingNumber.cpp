/*
 * Reads a number from the start of a text with bounded work. `leadingDouble` skips white space,
 * takes a sign, and checks for nan or inf. It then collects the significant digits and the power
 * of ten of the first one, and adds a saturated exponent. The result is rebuilt as short
 * scientific text for `std::from_chars`. Magnitudes beyond the double range are settled before
 * that text is built. `leadingInt` takes an optional minus sign and digits, saturating as it goes.
 */
#include "core/LeadingNumber.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace orbisona
{
namespace
{
// Only ASCII digits count.
bool isDigit (juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }

// Decimal exponents beyond these bounds are out of the double range whatever
// the digits (largest finite about 1.8e308, smallest subnormal about 4.9e-324).
constexpr long long largestExponent = 309;
constexpr long long smallestExponent = -330;
// Exponent digits saturate here: far beyond both bounds, far below overflow.
constexpr long long exponentCap = 1000000000LL;
} // namespace

double leadingDouble (const juce::String& text)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    auto t = text.getCharPointer().findEndOfWhitespace();

    bool negative = false;
    if (*t == '-' || *t == '+')
    {
        negative = *t == '-';
        ++t;
    }

    // OR with 0x20 folds ASCII upper case to lower. The && stops at the first mismatch, so the
    // terminating zero (0x20 after folding) ends the check before reading past it.
    const auto lower = [] (juce::juce_wchar c) { return c | 0x20; };
    if (lower (t[0]) == 'n' && lower (t[1]) == 'a' && lower (t[2]) == 'n')
        return std::numeric_limits<double>::quiet_NaN();
    if (lower (t[0]) == 'i' && lower (t[1]) == 'n' && lower (t[2]) == 'f')
        return negative ? -inf : inf;

    // Significant digits (leading zeros dropped) and the decimal exponent of
    // the first of them.
    std::string digits;
    // Starts at -1 so the first integer digit makes it 0. "123" ends at 2 (1.23e2). For "0.05" the
    // zero after the point lowers it to -2, giving 5e-2.
    long long leadExponent = -1;
    bool anyDigit = false, afterPoint = false;
    for (;; ++t)
    {
        const auto c = *t;
        if (isDigit (c))
        {
            anyDigit = true;
            if (digits.empty() && c == '0')
            {
                if (afterPoint)
                    --leadExponent;
                continue;
            }
            if (! afterPoint)
                ++leadExponent;
            digits.push_back ((char) c);
        }
        else if (c == '.' && ! afterPoint)
        {
            afterPoint = true;
        }
        else
        {
            break;
        }
    }
    // Texts with no digit at all, such as "-", "." or "abc", give +0.0 whatever the sign.
    if (! anyDigit)
        return 0.0;

    long long exponent = 0;
    // An 'e' with no digits after it, as in "3e", leaves the exponent at 0.
    if (lower (*t) == 'e')
    {
        auto e = t + 1;
        bool negativeExponent = false;
        if (*e == '-' || *e == '+')
        {
            negativeExponent = *e == '-';
            ++e;
        }
        for (; isDigit (*e); ++e)
            exponent = std::min (exponentCap, exponent * 10 + (long long) (*e - '0'));
        if (negativeExponent)
            exponent = -exponent;
    }

    const double zero = negative ? -0.0 : 0.0;
    // Only zeros, such as "-0.00", keep the sign: -0.0.
    if (digits.empty())
        return zero;

    // "12.5e3": lead exponent 1 plus 3 gives 4, so the text becomes "1.25e4".
    const long long scientificExponent = leadExponent + exponent;
    // Checked before the text is built, so the exponent written is at most a few digits.
    if (scientificExponent > largestExponent)
        return negative ? -inf : inf;
    if (scientificExponent < smallestExponent)
        return zero;

    // d.ddd...e<scientificExponent>: a plain, bounded text for the standard reader.
    std::string scientific;
    scientific.reserve (digits.size() + 8);
    scientific.push_back (digits[0]);
    if (digits.size() > 1)
    {
        scientific.push_back ('.');
        scientific.append (digits, 1, std::string::npos);
    }
    scientific.push_back ('e');
    scientific.append (std::to_string (scientificExponent));

    double value = 0.0;
    // Values near the bounds can still fall outside the range: "2e308" passes the check at 308,
    // and `from_chars` reports out of range, so it reads as infinity.
    const auto result = std::from_chars (scientific.data(), scientific.data() + scientific.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        value = scientificExponent > 0 ? inf : 0.0;
    else if (result.ec != std::errc())
        value = 0.0;
    return negative ? -value : value;
}

int leadingInt (const juce::String& text)
{
    auto t = text.getCharPointer().findEndOfWhitespace();
    // Only a minus sign is taken: "+5" stops at the '+' and reads as 0.
    const bool negative = *t == '-';
    if (negative)
        ++t;

    // Saturates one past the int range, which covers both ends.
    constexpr long long cap = (long long) std::numeric_limits<int>::max() + 1;
    long long v = 0;
    for (; isDigit (*t); ++t)
        v = std::min (cap, v * 10 + (long long) (*t - '0'));

    v = negative ? -v : v;
    return (int) juce::jlimit ((long long) std::numeric_limits<int>::min(),
                               (long long) std::numeric_limits<int>::max(), v);
}
} // namespace orbisona
