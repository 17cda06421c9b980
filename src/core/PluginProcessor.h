#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>

#include "core/AudioParameterBool2.h"
#include "core/AudioParameterFloat2.h"
#include "core/CustomAudioParamInt.h"
#include "core/UpdateWorker.h"
#include "dsp/AmbiRoomReverb.h"
#include "dsp/AmbiToBinDecoder.h"
#include "dsp/BinauralEncoder.h"
#include "dsp/DirectPathSet.h"
#include "dsp/DopplerEffect.h"
#include "dsp/Equalizer3.h"
#include "dsp/IldEncoder.h"
#include "dsp/MicroOscillationsHandler.h"
#include "dsp/StudioPathSet.h"
#include "osc/OSCHandler.h"
#include "packaging/UnityMessageThread.h"
#include "shared/LatestObject.h"
namespace orbisona
{

/** The host-facing processor: owns the 33 parameters, the processing stages and
    the working buffers, and renders one source binaurally in `processBlock`.

    Threads:
    - prepareToPlay, state loading, change messages: the host's message
      thread (or the thread a host prepares from). The change messages come
      from the micro-oscillation timer (a new rendered position) and from
      the OSC handler (a request for the HRIR file name, answered there).
    - onAudioParameterChanged, updateHRTF: whichever thread changed the
      parameter; they only record the change (atomic stores) and wake the
      update worker: no lookup, no allocation, no waiting.
    - the update worker (one thread per instance): file choices, SOFA loads
      and lookups, ITD and ILD values, convolution kernels, the decoder's
      filters and the studio room's folded pairs; it publishes one
      DirectPathSet and one StudioPathSet at a time.
    - processBlock, reset: the host's audio thread; they never allocate and do
      no I/O. In real time they never wait: each block takes the newest
      published set. When the host renders offline (isNonRealtime), a block
      first waits until the worker has served every change made before it and
      no load is in flight, so an offline render is the same every time. */
class PluginProcessor : public juce::AudioProcessor,
                        public juce::ChangeListener
{
    // First member, so that under Unity on Linux the message thread runs before
    // any stage exists and stops after the last one is gone.
    orbisona::UnityMessageThread unityMessageThread { wrapperType };

public:
    PluginProcessor();
    ~PluginProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    void reset() override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool silenceInProducesSilenceOut() const override;

    bool hasEditor() const override;
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    // Parameter dispatch: runs on whichever thread changed the parameter.
    void onAudioParameterChanged (juce::AudioParameterBool* p);
    void onAudioParameterChanged (AudioParameterFloat2* p);
    void onAudioParameterChanged (CustomAudioParamInt* p);

    /** Asks the update worker to hand the current source position (degrees
        from the parameters, converted to radians) to every position-dependent
        stage. Any thread. */
    void updateHRTF();

    /** Full path of the HRIR file whose load completed last (empty before).
        Any thread. */
    juce::String getHrirFileInUse() const;

    /** Full path of the room file whose load completed last (empty before).
        Any thread. */
    juce::String getRoomFileInUse() const;

    /** Waits until the update worker has served every change made so far and
        no load is in flight, at most `timeoutMs`. True when idle. Not for a
        real-time audio thread. */
    bool waitForUpdates (int timeoutMs);

    /** The update worker (tests and benchmarks read its generations). */
    orbisona::UpdateWorker& getUpdateWorker() noexcept { return worker; }

    /** The HRIR file selected by "HRTF ID", or an empty file past the list. */
    juce::File getHrirFileFromParamValue();

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Set by the audio thread when a block was clipped; read and cleared by the editor. */
    std::atomic<bool> outputClipped { false };

    //==============================================================================
    // Parameters, owned by the base class. Never null after construction.
    AudioParameterBool2* bypassParam = nullptr;
    AudioParameterBool2* bypassIldParam = nullptr;
    AudioParameterBool2* bypassItdParam = nullptr;
    AudioParameterBool2* bypassDistGainParam = nullptr;
    AudioParameterBool2* bypassHrirParam = nullptr;
    AudioParameterBool2* bypassParallaxParam = nullptr;
    AudioParameterBool2* bypassReverbParam = nullptr;
    AudioParameterBool2* reverbOnlyParam = nullptr;
    AudioParameterBool2* itdIndividualizationParam = nullptr;
    AudioParameterBool2* microOscillationsParam = nullptr;
    AudioParameterBool2* bypassInterpolationParam = nullptr;
    AudioParameterBool2* bypassDopplerParam = nullptr;
    AudioParameterBool2* bypassAirAbsorptionParam = nullptr;
    CustomAudioParamInt* reverbOrderParam = nullptr;
    CustomAudioParamInt* viewIdParam = nullptr;
    CustomAudioParamInt* hrtfIdParam = nullptr;
    CustomAudioParamInt* roomIdParam = nullptr;
    CustomAudioParamInt* channelMappingParam = nullptr;
    AudioParameterFloat2* wetParam = nullptr;
    AudioParameterFloat2* distGainExponentParam = nullptr;
    AudioParameterFloat2* gainParam = nullptr;
    AudioParameterFloat2* reverbGainParam = nullptr;
    AudioParameterFloat2* reverbGainLowParam = nullptr;
    AudioParameterFloat2* reverbGainMedParam = nullptr;
    AudioParameterFloat2* reverbGainHighParam = nullptr;
    AudioParameterFloat2* headCircumParam = nullptr;
    AudioParameterFloat2* elevationParam = nullptr;
    AudioParameterFloat2* azimuthParam = nullptr;
    AudioParameterFloat2* distanceParam = nullptr;
    AudioParameterFloat2* zoomParam = nullptr;
    AudioParameterFloat2* minDistanceParam = nullptr;
    AudioParameterFloat2* maxDistanceParam = nullptr;
    AudioParameterFloat2* irCrossfadeDurationParam = nullptr;

    /** Ambisonic channels used for "Reverb Order" 0..3. */
    static constexpr int ambisonicChannelCounts[4] = { 1, 3, 4, 9 };

    /** The block size given to the last prepareToPlay (0 before). */
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }

    //==============================================================================
    // Processing stages, in construction order.
    BinauralEncoder binauralEncoder;
    IldEncoder ildEncoder;
    AmbiRoomReverb roomReverb;
    AmbiToBinDecoder ambiDecoder;
    Equalizer3 equalizer;
    DopplerEffect doppler;
    MicroOscillationsHandler microOscillations;

    /** The room response chosen by "Room ID" (recorded for the studio path). */
    juce::File getRoomFile() const;

private:
    void createParameters();

    //==============================================================================
    // Update worker side (runs with the worker's pass mutex held).
    void runUpdatePass();
    void applyFileChoices();
    void applySwitches();
    void applyPosition();
    void publishDirectPathSet();
    void updateStudioPath();
    void publishStudioPathSet();
    bool isLoading() const noexcept;

    //==============================================================================
    // The render pipeline, in order. Audio thread.
    void takeNewestSets() noexcept;
    void copyRawInput (const juce::AudioBuffer<float>& buffer, int n) noexcept;
    void mapChannels (juce::AudioBuffer<float>& buffer, int n) noexcept;
    void pointViews (int n) noexcept;
    void applyGeneralGain (juce::AudioBuffer<float>& buffer, int n) noexcept;
    void copyStudioInput (const juce::AudioBuffer<float>& buffer, int n) noexcept;
    void applyDistanceGain (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void clearDirectBlock() noexcept;
    void encodeDirect (const juce::AudioBuffer<float>& buffer, int n) noexcept;
    void applyNearFieldIld (int n) noexcept;
    void renderStudioPath (int n) noexcept;
    void mixWetDry (juce::AudioBuffer<float>& buffer, int n, float wet) noexcept;
    void clipOutput (juce::AudioBuffer<float>& buffer, int n, bool allWet) noexcept;

    static bool isOn (const juce::AudioParameterBool* p) noexcept { return static_cast<const juce::AudioProcessorParameter*> (p)->getValue() >= 0.5f; }
    static float decibelsToGain (float dB) noexcept;

    //==============================================================================
    orbisona::UpdateWorker worker { [this] { runUpdatePass(); } };
    orbisona::LatestObject<orbisona::DirectPathSet> directSets;
    orbisona::LatestObject<orbisona::StudioPathSet> studioSets;

    // Recorded by the dispatch (any thread), read by the worker.
    std::atomic<bool> hrirChoicePending { false }, roomChoicePending { false };
    std::atomic<bool> ildForcePending { false };

    // Worker-owned.
    bool appliedNoInterpolation = false;

    //==============================================================================
    // Working buffers, sized in prepareToPlay (message thread), used by the audio thread.
    juce::AudioBuffer<float> directBuffer, directBlock;
    juce::AudioBuffer<float> studioBuffer, studioBlock;
    juce::AudioBuffer<float> rawInputBuffer;

    float previousDistanceGain = 0.0f;  // audio thread
    float previousStudioGain = 0.0f;    // audio thread
    float previousReverbGain = -1.0f;   // audio thread; < 0: none yet
    bool studioPathRan = false;         // audio thread: the studio path ran last block
    int preparedBlockSize = 0;          // written by prepareToPlay, read by the audio thread
    double preparedSampleRate = 0.0;

    /** The OSC query of the HRIR file in use (replies on the message thread). */
    OSCHandler oscHandler;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
} // namespace orbisona
