#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The host process is its own JUCE application: the main thread is the message
// thread, where VST3 instances are created and their state is exchanged.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
