#pragma once

// A real OSC peer for the hosted tests: Debian's liblo tools (oscsend to send
// requests, oscdump to receive replies), raw UDP datagrams for what oscsend
// cannot send (bundles, malformed data), and the system's socket listing.
// Plain POSIX, so that the Unity host test needs no JUCE.

#include "ChildRun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hosting::osc
{
constexpr int requestPort = 3860;
constexpr int replyPort = 3861;

inline std::string program (const std::string& name)
{
    for (const char* dir : { "/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/" })
        if (access ((dir + name).c_str(), X_OK) == 0)
            return dir + name;
    return name;
}

/** oscdump listening on the reply port for the life of the object; its
    output goes to a temporary file that replies() reads. */
class ReplyListener
{
public:
    ReplyListener()
    {
        char path[] = "/tmp/orbisona-oscdump-XXXXXX";
        const int fd = mkstemp (path);
        if (fd < 0)
            return;
        outputPath = path;
        const auto exe = program ("oscdump");
        pid = fork();
        if (pid == 0)
        {
            dup2 (fd, STDOUT_FILENO);
            dup2 (fd, STDERR_FILENO);
            execl (exe.c_str(), exe.c_str(), "-L", std::to_string (replyPort).c_str(), (char*) nullptr);
            _exit (127);
        }
        close (fd);
        // liblo binds before it prints anything; give it a moment.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
    }

    ~ReplyListener()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            int status = 0;
            waitpid (pid, &status, 0);
        }
        if (! outputPath.empty())
            unlink (outputPath.c_str());
    }

    bool running() const
    {
        int status = 0;
        return pid > 0 && waitpid (pid, &status, WNOHANG) == 0;
    }

    /** Every message line oscdump printed so far. */
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::ifstream in (outputPath);
        for (std::string line; std::getline (in, line);)
            if (! line.empty())
                result.push_back (line);
        return result;
    }

    /** The file names of the "/orbisona/hrtf" replies so far; any other line
        is returned whole, so that a test sees it. */
    std::vector<std::string> replies() const
    {
        std::vector<std::string> names;
        for (const auto& line : lines())
        {
            const std::string head = " /orbisona/hrtf s \"";
            const auto at = line.find (head);
            const auto end = line.rfind ('"');
            if (at != std::string::npos && end != std::string::npos && end >= at + head.size())
                names.push_back (line.substr (at + head.size(), end - at - head.size()));
            else
                names.push_back ("unexpected: " + line);
        }
        return names;
    }

    /** Waits until at least `count` replies arrived, at most `limitMs`. */
    std::vector<std::string> waitForReplies (size_t count, int limitMs) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
        auto r = replies();
        while (r.size() < count && std::chrono::steady_clock::now() < end)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            r = replies();
        }
        return r;
    }

private:
    pid_t pid = -1;
    std::string outputPath;
};

/** oscsend to 127.0.0.1:3860 with an address and optional typed arguments
    ("s", "text", ...). True when oscsend succeeded. */
inline bool sendRequest (const std::string& address, const std::vector<std::string>& typesAndValues = {})
{
    std::vector<std::string> args { program ("oscsend"), "127.0.0.1", std::to_string (requestPort), address };
    args.insert (args.end(), typesAndValues.begin(), typesAndValues.end());
    return runChild (args, 5000).exitedCleanly();
}

/** Sends raw bytes as one UDP datagram to 127.0.0.1:`port`. */
inline bool sendDatagram (const std::string& bytes, int port = requestPort)
{
    const int s = socket (AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons ((uint16_t) port);
    to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    const auto sent = sendto (s, bytes.data(), bytes.size(), 0, (sockaddr*) &to, sizeof (to));
    close (s);
    return sent == (ssize_t) bytes.size();
}

/** An OSC string: the text, a terminating zero, padded to four bytes. */
inline std::string oscString (const std::string& text)
{
    std::string s = text;
    s.push_back ('\0');
    while (s.size() % 4 != 0)
        s.push_back ('\0');
    return s;
}

/** "/get/hrtfFile" without arguments, encoded by hand (OSC 1.0). */
inline std::string requestMessage() { return oscString ("/get/hrtfFile") + oscString (","); }

/** A bundle ("#bundle", time tag 1 = immediately) holding one request. */
inline std::string bundledRequest()
{
    const auto message = requestMessage();
    std::string b = oscString ("#bundle");
    b += std::string ("\0\0\0\0\0\0\0\1", 8);
    const auto n = (uint32_t) message.size();
    const char size[4] = { (char) (n >> 24), (char) (n >> 16), (char) (n >> 8), (char) n };
    b.append (size, 4);
    return b + message;
}

/** UDP sockets listening on `port`, as `ss -lun` lists them (local address
    column, e.g. "127.0.0.1:3860"). */
inline std::vector<std::string> listeningAddresses (int port)
{
    const auto r = runChild ({ program ("ss"), "-lunH" }, 5000);
    std::vector<std::string> found;
    std::istringstream in (r.output);
    for (std::string line; std::getline (in, line);)
    {
        std::istringstream fields (line);
        std::string state, recvQ, sendQ, local;
        fields >> state >> recvQ >> sendQ >> local;
        const auto suffix = ":" + std::to_string (port);
        if (local.size() > suffix.size() && local.compare (local.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back (local);
    }
    return found;
}

/** Binds 127.0.0.1:`port` exclusively (no address reuse) as another program
    would; -1 when the port is taken. Close with close(). */
inline int holdPort (int port)
{
    const int s = socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_port = htons ((uint16_t) port);
    at.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (s >= 0 && bind (s, (sockaddr*) &at, sizeof (at)) == 0)
        return s;
    if (s >= 0)
        close (s);
    return -1;
}

/** Bytes waiting on a held socket within `limitMs` (one datagram), or -1. */
inline int receiveOn (int s, int limitMs)
{
    timeval tv { limitMs / 1000, (limitMs % 1000) * 1000 };
    setsockopt (s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
    char buffer[2048];
    return (int) recv (s, buffer, sizeof (buffer), 0);
}
} // namespace hosting::osc
