// The bounded readers for numbers in host-supplied texts (saved states, text
// typed into a host): the framework's reading rules, and no overflow on any
// length of digits or exponent.
#include <gtest/gtest.h>
#include "core/LeadingNumber.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();

juce::String repeated (const char* s, int n)
{
    return juce::String::repeatedString (s, n);
}
} // namespace

TEST (LeadingNumber, DoublesFollowTheReadingRulesAndSaturate)
{
    struct Case { juce::String text; double expected; };
    const Case cases[] = {
        { "0.75", 0.75 }, { "  -180 deg", -180.0 }, { "+2.5e3x", 2500.0 }, { ".5", 0.5 }, { "5.", 5.0 },
        { "007", 7.0 }, { "1e", 1.0 }, { "1e+", 1.0 }, { "2E-2", 0.02 }, { "1.5.5", 1.5 },
        { "abc", 0.0 }, { "-", 0.0 }, { "", 0.0 }, { ".", 0.0 }, { "e5", 0.0 }, { "0.000", 0.0 },
        { "-Inf", -inf }, { "infinity", inf },
        // exact texts of doubles at the edges of the range
        { "0.30000000000000004", 0.30000000000000004 },
        { "1.7976931348623157e308", std::numeric_limits<double>::max() },
        { "4.9406564584124654e-324", std::numeric_limits<double>::denorm_min() },
        // beyond the range, and exponents far beyond any int
        { "1.8e308", inf }, { "-1e400", -inf }, { "1e-400", 0.0 },
        { "1e99999999999999999999999", inf }, { "-7e-99999999999999999999999", 0.0 },
        // long digit strings whose exponent brings them back into range
        { "0." + repeated ("0", 500) + "1e501", 1.0 },
        { "1" + repeated ("0", 400) + "e-400", 1.0 },
        { "1" + repeated ("0", 400), inf },
    };
    for (const auto& c : cases)
        EXPECT_EQ (orbisona::leadingDouble (c.text), c.expected) << c.text.substring (0, 60);

    EXPECT_TRUE (std::isnan (orbisona::leadingDouble ("NaN")));
    EXPECT_TRUE (std::signbit (orbisona::leadingDouble ("-0")));
}

TEST (LeadingNumber, ReadsBackTheExactTextsOfSavedValues)
{
    // The saved state writes each value as an XML attribute with the
    // framework's double-to-text routine (16 or more significant digits): a
    // saved float reads back as the same float, and any text reads as the C
    // library's correctly rounded reader reads it.
    juce::Random r (7);
    juce::XmlElement element ("X");
    for (int i = 0; i < 20000; ++i)
    {
        const bool savedFloat = i % 2 == 0;
        const double x = savedFloat ? (double) r.nextFloat() : (r.nextDouble() - 0.5) * std::pow (10.0, r.nextInt (600) - 300);
        element.setAttribute ("v", x);
        const auto text = element.getStringAttribute ("v");
        const double read = orbisona::leadingDouble (text);
        ASSERT_EQ (read, std::strtod (text.toRawUTF8(), nullptr)) << text;
        if (savedFloat)
            ASSERT_EQ ((float) read, (float) x) << text;
    }
}

TEST (LeadingNumber, WholeNumbersSaturateToTheIntRange)
{
    struct Case { const char* text; int expected; };
    const Case cases[] = {
        { "12", 12 }, { " -7x", -7 }, { "+5", 0 }, { "abc", 0 }, { "", 0 }, { "-", 0 }, { "3.9", 3 },
        { "2147483647", std::numeric_limits<int>::max() }, { "2147483648", std::numeric_limits<int>::max() },
        { "-2147483648", std::numeric_limits<int>::min() }, { "-2147483649", std::numeric_limits<int>::min() },
        { "99999999999999999999999999", std::numeric_limits<int>::max() },
        { "-99999999999999999999999999", std::numeric_limits<int>::min() },
    };
    for (const auto& c : cases)
        EXPECT_EQ (orbisona::leadingInt (c.text), c.expected) << c.text;
}
