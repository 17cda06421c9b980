// The message thread asks for JUCE's X window system (juce_gui_basics), whose
// declarations come with the X headers: asked for before any JUCE header is read.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "packaging/UnityMessageThread.h"

#include <atomic>

#if JUCE_LINUX || JUCE_BSD
 #include <juce_gui_basics/juce_gui_basics.h>
 #define ORBISONA_OWN_MESSAGE_THREAD 1

namespace juce
{
// One step of JUCE's Linux message loop (juce_events).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
#else
 #define ORBISONA_OWN_MESSAGE_THREAD 0
#endif

namespace orbisona
{
namespace
{
std::atomic<std::uint64_t> heartbeatCount { 0 };
}

#if ORBISONA_OWN_MESSAGE_THREAD
/** The thread that runs JUCE's message loop, as the message thread of JUCE's
    VST3 wrapper on Linux does, with one difference: it stops by leaving its
    loop, without MessageManager::stopDispatchLoop. That call marks the message
    manager as quitting, after which every message posted is dropped for the
    rest of the session; JUCE's Unity wrapper creates and destroys a temporary
    processor before the first real one, so a stop that quits would leave every
    later instance without timers and async messages. */
class MessageLoopThread : public juce::Thread
{
public:
    MessageLoopThread() : juce::Thread ("Orbisona Message Thread")
    {
        startThread (Priority::high);
        // Returns once the new thread is the message thread.
        initialised.wait (10000);
    }

    ~MessageLoopThread() override
    {
        signalThreadShouldExit();
        stopThread (-1);
    }

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        juce::XWindowSystem::getInstance();
        initialised.signal();

        while (! threadShouldExit())
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

private:
    juce::WaitableEvent initialised;
};

/** One per module while any Unity processor is alive: the thread and its heartbeat. */
struct UnityMessageThread::Shared : private juce::Timer
{
    Shared() { startTimer (heartbeatIntervalMs); }
    ~Shared() override { stopTimer(); }

    void timerCallback() override { heartbeatCount.fetch_add (1, std::memory_order_relaxed); }

    // Constructed before the timer starts, destroyed after it stopped.
    MessageLoopThread thread;
};

struct UnityMessageThread::Holder
{
    juce::SharedResourcePointer<Shared> shared;
};
#else
struct UnityMessageThread::Holder {};
#endif

UnityMessageThread::UnityMessageThread (juce::AudioProcessor::WrapperType wrapperType)
{
    if (wrapperType == juce::AudioProcessor::wrapperType_Unity && ORBISONA_OWN_MESSAGE_THREAD)
        holder = std::make_unique<Holder>();
}

UnityMessageThread::~UnityMessageThread() = default;

bool UnityMessageThread::isActive() const noexcept { return holder != nullptr; }

std::uint64_t UnityMessageThread::heartbeatTicks() noexcept
{
    return heartbeatCount.load (std::memory_order_relaxed);
}
} // namespace orbisona
