#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <cstdint>
#include <memory>

namespace orbisona
{
/** Gives the Unity deliverable on Linux a JUCE message thread of its own.

    JUCE's Unity wrapper starts no message thread on Linux, so inside Unity no
    timer, async update or change message of the plug-in would ever run (SOFA
    load completion, loading alerts, micro oscillations and OSC replies all go
    through those). This holder does what JUCE's VST3 wrapper does on Linux:
    the first holder alive starts one shared thread that becomes the JUCE message
    thread and dispatches the message queue; the last one to go stops it.

    The processor owns one holder as its first member, so the thread is running
    before any stage is built and stops after every stage is gone. With any
    other wrapper type, or on other systems, the holder does nothing.

    Thread: constructed and destroyed on the thread that creates and destroys
    the processor (Unity's main thread). Starting waits for the new thread to
    take over as message thread; both allocate. Never on the audio thread. */
class UnityMessageThread
{
public:
    explicit UnityMessageThread (juce::AudioProcessor::WrapperType wrapperType);
    ~UnityMessageThread();

    /** True when this holder keeps the shared message thread alive. */
    bool isActive() const noexcept;

    /** Ticks of a 20 ms heartbeat timer that runs on the shared message thread
        while it is alive, counted over the life of the module. A count that
        grows proves that JUCE timers fire inside the host. Any thread. */
    static std::uint64_t heartbeatTicks() noexcept;

    static constexpr int heartbeatIntervalMs = 20;

private:
    struct Shared;
    struct Holder;
    std::unique_ptr<Holder> holder;

    JUCE_DECLARE_NON_COPYABLE (UnityMessageThread)
};
} // namespace orbisona
