/*
 * Runs the JUCE message loop on the calling thread until a deadline, or until done reports true
 * when checked before each message.
 */
#include "support/MessagePump.h"

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's Linux message queue pump (juce_linux_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace testsupport
{
void pumpMessages (int ms, const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (done && done())
            return;
        // With no message pending, it sleeps 1 ms rather than spinning.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
}
} // namespace testsupport
