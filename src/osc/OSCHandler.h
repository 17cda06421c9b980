#pragma once

#include <juce_osc/juce_osc.h>
#include <memory>
#include <string>
namespace orbisona
{

/** Answers one remote query: a "/get/hrtfFile" message on UDP port 3860
    asks which HRIR file is in use; the handler signals its change listener
    (the processor), which replies with "/orbisona/hrtf" and the file name to
    127.0.0.1 port 3861.

    Both sockets are bound to the loopback interface: the reply only ever goes
    to this machine, so no other machine needs to reach the port or can probe
    the plug-in's files. The receive port is bound exclusively (no address
    reuse), so a second instance, or another program holding the port, keeps
    it: that instance simply never answers. Socket failures are silent.

    Threads: constructed and destroyed by the processor's owner; the JUCE
    receiver thread only decodes datagrams (malformed or oversized ones are
    dropped there) and posts messages to the message thread, where
    oscMessageReceived, the change message and sendReply run. */
class OSCHandler : private juce::OSCReceiver,
                   public juce::ChangeBroadcaster,
                   public juce::OSCReceiver::Listener<juce::OSCReceiver::MessageLoopCallback>
{
public:
    OSCHandler();
    ~OSCHandler() override;

    /** Message thread: a request sends a change message; anything else is ignored. */
    void oscMessageReceived (const juce::OSCMessage& message) override;

    /** Requests inside a bundle are not answered. */
    void oscBundleReceived (const juce::OSCBundle&) override {}

    /** Sends "/orbisona/hrtf" with `fileName` to the reply port. Message
        thread. False when the datagram could not be sent (dropped). */
    bool sendReply (const juce::String& fileName);

    /** True when the receive port was bound and requests are listened for. */
    bool isListening() const noexcept { return receiveSocket != nullptr; }

    /** True for an address that names the request: split at slashes, empty
        parts dropped, exactly the parts "get" and "hrtfFile" (case counts). */
    static bool isRequestAddress (const juce::String& address);

    static constexpr const char* requestAddress = "/get/hrtfFile";
    static constexpr const char* replyAddress = "/orbisona/hrtf";

private:
    /** Stops the receiver thread promptly (before the sockets close). */
    void stopReceiver();

    // Sockets first: the sender and the receiver thread use them until the
    // destructor has disconnected both.
    std::unique_ptr<juce::DatagramSocket> receiveSocket, sendSocket;

public:
    juce::OSCSender sender;
    const int receivePort = 3860;
    const int sendPort = 3861;
    const std::string remoteAddress = "127.0.0.1";

private:
    JUCE_DECLARE_NON_COPYABLE (OSCHandler)
};
} // namespace orbisona
