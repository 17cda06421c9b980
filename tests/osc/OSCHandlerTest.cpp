#include <gtest/gtest.h>

#include "osc/OSCHandler.h"
#include "support/MessagePump.h"

using namespace orbisona;

namespace
{
struct CountingListener : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
    int calls = 0;
};

/** Messages as the receiver hands them over, then the change messages they
    caused, handled. Returns the number of change callbacks. */
int callbacksFor (OSCHandler& handler, const std::vector<juce::String>& addresses)
{
    CountingListener listener;
    handler.addChangeListener (&listener);
    for (const auto& a : addresses)
        handler.oscMessageReceived (juce::OSCMessage (juce::OSCAddressPattern (a)));
    testsupport::pumpMessages (100);
    handler.removeChangeListener (&listener);
    return listener.calls;
}
} // namespace

// The receiving socket may or may not be bound here (another process may hold
// the port): these tests hand messages to the handler the way its receiver does.
TEST (OscHandler, RecognisesTheRequestAddressOnly)
{
    OSCHandler handler;
    struct Case { const char* address; bool request; };
    const Case cases[] = {
        { "/get/hrtfFile", true },
        { "/get/hrtfFile/", true },
        { "//get//hrtfFile", true },
        { "/get/hrtffile", false },
        { "/Get/hrtfFile", false },
        { "/get/hrtfFile/more", false },
        { "/hrtfFile", false },
        { "/get/*", false },          // a pattern names no single address
        { "/get/hrtf[F]ile", false },
        { "/{get}/hrtfFile", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (callbacksFor (handler, { c.address }), c.request ? 1 : 0) << c.address;
}

TEST (OscHandler, RequestsHandledTogetherGiveOneReplyAndBundlesNone)
{
    OSCHandler handler;
    // Three requests before the message thread gets to the change message.
    EXPECT_EQ (callbacksFor (handler, { "/get/hrtfFile", "/get/hrtfFile", "/get/hrtfFile/" }), 1);

    CountingListener listener;
    handler.addChangeListener (&listener);
    juce::OSCBundle bundle;
    bundle.addElement (juce::OSCMessage (juce::OSCAddressPattern ("/get/hrtfFile")));
    handler.oscBundleReceived (bundle);
    testsupport::pumpMessages (100);
    EXPECT_EQ (listener.calls, 0);
    handler.removeChangeListener (&listener);
}
