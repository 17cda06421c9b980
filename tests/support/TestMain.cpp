#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include "sofa/UserAlert.h"

using namespace orbisona;

// The test process is its own JUCE application: the main thread is the message
// thread, and tests pump the message loop with testsupport::pumpMessages.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // Alerts are observed by the tests, never shown: the suite also runs under
    // a virtual display.
    orbisona::setAlertWindowsEnabled (false);
    return RUN_ALL_TESTS();
}
