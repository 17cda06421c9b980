// The message thread of JUCE's own plug-in wrappers needs the X window system
// declarations of juce_gui_basics: asked for before any JUCE header is read.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "packaging/UnityMessageThread.h"

#include <atomic>

#if JUCE_LINUX || JUCE_BSD
 #include <juce_gui_basics/juce_gui_basics.h>
 #include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
 #define ORBISONA_OWN_MESSAGE_THREAD 1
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
/** One per module while any Unity processor is alive: the thread and its heartbeat. */
struct UnityMessageThread::Shared : private juce::Timer
{
    Shared() { startTimer (heartbeatIntervalMs); }
    ~Shared() override { stopTimer(); }

    void timerCallback() override { heartbeatCount.fetch_add (1, std::memory_order_relaxed); }

    // Constructed before the timer starts, destroyed after it stopped.
    juce::MessageThread thread;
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
