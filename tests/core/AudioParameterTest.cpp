// The 33 parameters as a host sees them: identifiers, names, labels, defaults,
// text conversions and the whole-number rounding rules.
#include <gtest/gtest.h>
#include "core/PluginProcessor.h"
#include "sofa/ResourceFiles.h"

#include <limits>

using namespace orbisona;

namespace
{
// Each test gets a fresh processor; param(i) indexes the host-visible parameter list in its order.
struct Params : ::testing::Test
{
    PluginProcessor processor;

    juce::AudioProcessorParameter* param (int index) { return processor.getParameters()[index]; }
    static juce::String idOf (juce::AudioProcessorParameter* p)
    {
        return dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->getParameterID();
    }
};

struct Row
{
    const char* id;
    const char* name;
    const char* label;
    // The sentinel -1 marks the Room ID row, whose expected default is computed in the loop.
    float defaultNormalised; // -1: depends on the file counts
    const char* defaultText; // nullptr: not checked
};

// The label expected where a row says "deg".
const juce::String degree = juce::CharPointer_UTF8 ("\xc2\xb0");
} // namespace

TEST_F (Params, TableMatchesWhatTheHostSees)
{
    // Rows are listed in parameter-index order, 33 in all, matching the count asserted below.
    const Row rows[] = {
        { "B0", "Bypass", "", 0, nullptr }, { "B1", "Bypass ILD", "", 0, nullptr },
        { "B2", "Bypass ITD", "", 0, nullptr }, { "B3", "Bypass DistGain", "", 0, nullptr },
        { "B4", "Bypass HRIR", "", 0, nullptr }, { "B5", "Bypass Parallax", "", 0, nullptr },
        { "B6", "Bypass Reverb", "", 0, nullptr }, { "B7", "Reverb Only", "", 0, nullptr },
        { "B8", "ITD Individualization", "", 0, nullptr }, { "B9", "Micro Oscillations", "", 0, nullptr },
        { "B10", "Bypass Interpolation", "", 0, nullptr }, { "B11", "Bypass Doppler", "", 0, nullptr },
        { "B12", "Bypass Air Absorption", "", 0, nullptr },
        { "I0", "Reverb Order", "", 1.0f / 3.0f, "1" }, { "I1", "View ID", "", 0, "0" },
        { "I2", "HRTF ID", "", 0, "1" }, { "I3", "Room ID", "", -1, nullptr },
        { "I4", "Channel Mapping Configuration", "", 1, "3" },
        { "F2", "Wet", "%", 1, "100.00" }, { "F3", "Dist Gain Exponent", "", 0.5f, "1.00" },
        { "F4", "Gain", "dB", 40.0f / 55.0f, "0.00" }, { "F5", "Reverb Gain", "dB", 40.0f / 55.0f, "0.00" },
        { "F51", "Reverb Gain Low", "dB", 40.0f / 55.0f, "0.00" }, { "F52", "Reverb Gain Med", "dB", 40.0f / 55.0f, "0.00" },
        { "F53", "Reverb Gain High", "dB", 40.0f / 55.0f, "0.00" }, { "F6", "Head Circum", "mm", 0.625f, "575.00" },
        { "F7", "Elevation", "deg", 0.5f, "0.00" }, { "F8", "Azimuth", "deg", 0.5f, "0.00" },
        { "F9", "Distance", "m", (0.3f - 0.1f) / 9.9f, "0.30" }, { "F10", "Zoom", "", 1, "10.00" },
        { "F11", "Min Distance Attenuation", "", 0, "0.10" }, { "F12", "Max Distance Attenuation", "", 1, "10.00" },
        { "F13", "Ir Crossfade Duration", "", (0.05f - 0.01f) / 0.99f, "0.05" },
    };
    // ASSERT rather than EXPECT, so the loop never reads past the list.
    ASSERT_EQ (processor.getParameters().size(), 33);

    const int rooms = getRoomFileList().size();
    for (int i = 0; i < 33; ++i)
    {
        SCOPED_TRACE (rows[i].id);
        auto* p = param (i);
        EXPECT_EQ (idOf (p), rows[i].id);
        EXPECT_EQ (p->getName (100), rows[i].name);
        const juce::String label = juce::String (rows[i].label) == "deg" ? degree : juce::String (rows[i].label);
        EXPECT_EQ (p->getLabel(), label);
        // For Room ID: with 5 room files 1 / 4 = 0.25, with 2 files 1, with 0 or 1 file 0; every
        // other row passes its value through unchanged.
        const float expected = rows[i].defaultNormalised >= 0 ? rows[i].defaultNormalised
                                                              : (rooms >= 3 ? 1.0f / (float) (rooms - 1) : (rooms == 2 ? 1.0f : 0.0f));
        EXPECT_NEAR (p->getDefaultValue(), expected, 1e-6f);
        // At construction the current value equals the default.
        EXPECT_NEAR (p->getValue(), expected, 1e-6f);
        // Rows with a null text have their text left unchecked.
        if (rows[i].defaultText != nullptr)
            EXPECT_EQ (p->getText (p->getValue(), 100), rows[i].defaultText);
    }
    // Unity sees 15-character names; all must stay distinct.
    juce::StringArray shortNames;
    // addIfNotAlreadyThere drops repeats, so a size of 33 means no two 15-character names collide.
    for (auto* p : processor.getParameters())
        shortNames.addIfNotAlreadyThere (p->getName (15));
    EXPECT_EQ (shortNames.size(), 33);
    // Index 17 is I4, cut to 15 characters; index 32 is F13.
    EXPECT_EQ (param (17)->getName (15), "Channel Mapping");
    EXPECT_EQ (param (32)->getName (15), "Ir Crossfade Du");
    // A length limit of 0 gives an empty name.
    EXPECT_EQ (param (0)->getName (0), "");
}

TEST_F (Params, TextConversions)
{
    juce::AudioProcessorParameter* az = processor.azimuthParam;
    juce::AudioProcessorParameter* dist = processor.distanceParam;
    juce::AudioProcessorParameter* hrtf = processor.hrtfIdParam;
    // A range of -180 to 180 maps 90 to (90 + 180) / 360 = 0.75; the unit after the number is
    // ignored.
    EXPECT_FLOAT_EQ (az->getValueForText ("90"), 0.75f);
    EXPECT_FLOAT_EQ (az->getValueForText ("-180 deg"), 0.0f);
    // No leading number reads as 0 in the unit: below the range for Distance, unclamped.
    EXPECT_FLOAT_EQ (dist->getValueForText ("abc"), (0.0f - 0.1f) / 9.9f);
    EXPECT_FLOAT_EQ (hrtf->getValueForText ("0"), 0.0f);
    // getText clamps to the range and snaps to the 0.01 grid.
    EXPECT_EQ (az->getText (2.0f, 100), "180.00");
    EXPECT_EQ (az->getText (0.75f, 100), "90.00");
    // 0.5 gives 0.1 + 0.5 * 9.9 = 5.05, and the three-character limit leaves "5.0".
    EXPECT_EQ (dist->getText (0.5f, 3), "5.0");
}

TEST_F (Params, WholeNumbersRoundTiesToEven)
{
    juce::AudioProcessorParameter* order = processor.reverbOrderParam;
    // Order spans 0 to 3: 0.49 * 3 = 1.47 gives 1, 1.5 ties to 2, 0.5 ties to 0, and 7 and -3
    // clamp to 3 and 0.
    struct Case { float v; int expected; } cases[] = {
        { 0.49f, 1 }, { 0.5f, 2 }, { 1.0f / 6.0f, 0 }, { 0.0f, 0 }, { 1.0f, 3 }, { 7.0f, 3 }, { -3.0f, 0 },
    };
    for (auto c : cases)
    {
        order->setValue (c.v);
        EXPECT_EQ (processor.reverbOrderParam->intValue(), c.expected) << c.v;
        // The stored value snaps to the whole number, expressed as a fraction of 3.
        EXPECT_FLOAT_EQ (order->getValue(), (float) c.expected / 3.0f);
    }
    EXPECT_EQ (order->getText (0.5f, 1), "2");
    // Four whole values, 0 to 3, give four steps; text above the range clamps to 1.
    EXPECT_EQ (order->getNumSteps(), 4);
    EXPECT_FLOAT_EQ (order->getValueForText ("12"), 1.0f);
}

TEST_F (Params, FloatValuesAreStoredUnclamped)
{
    juce::AudioProcessorParameter* az = processor.azimuthParam;
    // Stored unclamped, 1.25 reads as -180 + 1.25 * 360 = 270 degrees.
    az->setValue (1.25f);
    EXPECT_FLOAT_EQ (az->getValue(), 1.25f);
    EXPECT_FLOAT_EQ (processor.azimuthParam->plainValue(), 270.0f);
}

TEST (ParamInt, EmptyOrNegativeSpanReadsAsZero)
{
    PluginProcessor owner;
    // A span where min equals max, and one where min is above max, both keep 0 even after a
    // setValue.
    CustomAudioParamInt one ("X1", "One", 1, 1, 1, {}, owner);
    CustomAudioParamInt none ("X2", "None", 1, 0, 2, {}, owner);
    for (auto* p : { &one, &none })
    {
        juce::AudioProcessorParameter* base = p;
        EXPECT_EQ (base->getValue(), 0.0f);
        EXPECT_EQ (base->getDefaultValue(), 0.0f);
        base->setValue (0.7f);
        EXPECT_EQ (base->getValue(), 0.0f);
    }
}

TEST_F (Params, NonFiniteValuesFromAHostLeaveEveryKindOfParameterAsItWas)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case { juce::AudioProcessorParameter* p; float valid; };
    const Case cases[] = {
        { processor.bypassIldParam, 1.0f }, { processor.microOscillationsParam, 0.0f },
        { processor.reverbOrderParam, 2.0f / 3.0f }, { processor.channelMappingParam, 0.5f },
        { processor.azimuthParam, 0.75f }, { processor.gainParam, 1.25f }, { processor.distanceParam, 0.0f },
    };
    // Each parameter is first set to a valid value, which every non-finite value must then leave
    // untouched.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.p->getName (100));
        c.p->setValue (c.valid);
        const float before = c.p->getValue();
        EXPECT_FLOAT_EQ (before, c.valid);
        for (float bad : { std::numeric_limits<float>::quiet_NaN(), inf, -inf })
        {
            c.p->setValue (bad);
            EXPECT_EQ (c.p->getValue(), before) << bad;
            // The host's notifying entry point is held to the same rule as setValue.
            c.p->setValueNotifyingHost (bad);
            EXPECT_EQ (c.p->getValue(), before) << bad;
        }
    }
    // The bool's own reading (not virtual) follows the same stored value.
    juce::AudioProcessorParameter* ild = processor.bypassIldParam;
    ild->setValue (0.0f);
    EXPECT_FALSE (processor.bypassIldParam->get());
    // NaN leaves the bool reading false, as the value stored before it.
    ild->setValue (std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE (processor.bypassIldParam->get());
    // A value of 0.7 reads as true and is kept as 0.7, not snapped to 1.
    ild->setValue (0.7f);
    EXPECT_TRUE (processor.bypassIldParam->get());
    EXPECT_FLOAT_EQ (ild->getValue(), 0.7f);
}

TEST_F (Params, HostTextsWithHugeNumbersSaturate)
{
    juce::AudioProcessorParameter* az = processor.azimuthParam;
    juce::AudioProcessorParameter* order = processor.reverbOrderParam;
    juce::AudioProcessorParameter* bypass = processor.bypassParam;
    // An overflowing number parses to infinity and is returned unclamped; an underflowing one
    // reads as 0, the middle of azimuth's range.
    EXPECT_EQ (az->getValueForText ("1e999999999999"), std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ (az->getValueForText ("-1e-999999999999"), 0.5f);
    // Huge whole numbers saturate to the top of Order's range, and the most negative int saturates
    // to the bottom.
    EXPECT_FLOAT_EQ (order->getValueForText ("99999999999999999999"), 1.0f);
    EXPECT_FLOAT_EQ (order->getValueForText ("-2147483648"), 0.0f);
    // For the bypass, any nonzero number and "On" read as on, while "0" and "false" read as off.
    EXPECT_FLOAT_EQ (bypass->getValueForText ("-2147483648"), 1.0f);
    EXPECT_FLOAT_EQ (bypass->getValueForText ("0"), 0.0f);
    EXPECT_FLOAT_EQ (bypass->getValueForText ("On"), 1.0f);
    EXPECT_FLOAT_EQ (bypass->getValueForText ("false"), 0.0f);
}
