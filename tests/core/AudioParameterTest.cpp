#include <gtest/gtest.h>
#include "core/PluginProcessor.h"

namespace
{
struct Params : ::testing::Test
{
    PluginProcessor processor;
};
} // namespace

TEST_F (Params, FloatTextConversions)
{
    juce::AudioProcessorParameter* az = processor.azimuthParam;
    juce::AudioProcessorParameter* dist = processor.distanceParam;
    EXPECT_EQ (az->getText (az->getValue(), 100), "0.00");
    EXPECT_EQ (dist->getText (dist->getValue(), 100), "0.30");
    EXPECT_FLOAT_EQ (processor.azimuthParam->getValueForText ("90"), 0.75f);
}
