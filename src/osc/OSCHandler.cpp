#include "osc/OSCHandler.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
namespace orbisona
{

namespace
{
/** A UDP socket bound to `port` on the loopback interface only, without
    address reuse (JUCE turns reuse on for every socket it creates; with it,
    a second socket could bind the same port and take the requests). Null
    when the port cannot be bound. */
std::unique_ptr<juce::DatagramSocket> bindLoopback (const std::string& address, int port)
{
    auto socket = std::make_unique<juce::DatagramSocket> (false);
    const int handle = socket->getRawSocketHandle();
    if (handle < 0)
        return nullptr;
    const int off = 0;
    ::setsockopt (handle, SOL_SOCKET, SO_REUSEADDR, &off, sizeof (off));
    ::setsockopt (handle, SOL_SOCKET, SO_REUSEPORT, &off, sizeof (off));
    if (! socket->bindToPort (port, juce::String (address)))
        return nullptr;
    return socket;
}
} // namespace

OSCHandler::OSCHandler()
{
    // 1. Listen for requests (the receiver's thread starts on the socket).
    receiveSocket = bindLoopback (remoteAddress, receivePort);
    if (receiveSocket != nullptr && ! connectToSocket (*receiveSocket))
        receiveSocket.reset();

    // 2. The reply channel, from an ephemeral loopback port.
    sendSocket = bindLoopback (remoteAddress, 0);
    if (sendSocket != nullptr && ! sender.connectToSocket (*sendSocket, juce::String (remoteAddress), sendPort))
        sendSocket.reset();

    // 3. Every message; the handler filters the address itself.
    addListener (this);
}

OSCHandler::~OSCHandler()
{
    removeListener (this);
    stopReceiver();
    sender.disconnect();
}

void OSCHandler::stopReceiver()
{
    if (receiveSocket == nullptr)
    {
        disconnect();
        return;
    }

    // The receiver thread only looks at its exit flag between datagrams or
    // every 100 ms. Empty datagrams to our own port wake it as soon as the
    // flag is set, so that the owner (a host releasing the plug-in) is not
    // held up; they carry nothing and are ignored by the receiver.
    std::atomic<bool> stopped { false };
    std::thread stopper ([this, &stopped] {
        disconnect();
        stopped.store (true);
    });

    const int waker = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons ((uint16_t) receivePort);
    to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    while (! stopped.load())
    {
        if (waker >= 0)
            ::sendto (waker, "", 0, 0, reinterpret_cast<const sockaddr*> (&to), sizeof (to));
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    stopper.join();
    if (waker >= 0)
        ::close (waker);
}

bool OSCHandler::isRequestAddress (const juce::String& address)
{
    juce::StringArray parts;
    parts.addTokens (address, "/", juce::StringRef());
    parts.removeEmptyStrings (false);
    return parts.size() == 2 && parts[0] == "get" && parts[1] == "hrtfFile";
}

void OSCHandler::oscMessageReceived (const juce::OSCMessage& message)
{
    // The pattern is compared as text: a pattern with wildcards ("/get/*")
    // names no single address and is not a request.
    const auto& pattern = message.getAddressPattern();
    if (! pattern.containsWildcards() && isRequestAddress (pattern.toString()))
        sendChangeMessage();
}

bool OSCHandler::sendReply (const juce::String& fileName)
{
    if (sendSocket == nullptr)
        return false;
    try
    {
        juce::OSCMessage reply { juce::OSCAddressPattern (replyAddress), juce::OSCArgument (fileName) };
        return sender.send (reply);
    }
    catch (...)
    {
        return false; // nothing leaves the handler: the reply is dropped
    }
}
} // namespace orbisona
