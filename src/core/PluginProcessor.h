#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>

#include "core/AudioParameterFloat2.h"
#include "core/CustomAudioParamInt.h"
#include "dsp/BinauralEncoder.h"
#include "dsp/DopplerEffect.h"
#include "dsp/IldEncoder.h"
#include "packaging/UnityMessageThread.h"

/** The host-facing processor: owns the 33 parameters, the processing stages and
    the working buffers, and renders one source binaurally in `processBlock`.

    Threads:
    - prepareToPlay, state loading, change messages: message thread.
    - processBlock, reset: the host's audio thread; they never allocate, never
      block on a load and do no I/O.
    - onAudioParameterChanged: whichever thread changed the parameter. */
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

    /** Hands the current source position (degrees from the parameters, converted
        to radians) to every position-dependent stage. */
    void updateHRTF();

    /** The HRIR file selected by "HRTF ID", or an empty file past the list. */
    juce::File getHrirFileFromParamValue();

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Set by the audio thread when a block was clipped; read and cleared by the editor. */
    std::atomic<bool> outputClipped { false };

    //==============================================================================
    // Parameters, owned by the base class. Never null after construction.
    juce::AudioParameterBool* bypassParam = nullptr;
    juce::AudioParameterBool* bypassIldParam = nullptr;
    juce::AudioParameterBool* bypassItdParam = nullptr;
    juce::AudioParameterBool* bypassDistGainParam = nullptr;
    juce::AudioParameterBool* bypassHrirParam = nullptr;
    juce::AudioParameterBool* bypassParallaxParam = nullptr;
    juce::AudioParameterBool* bypassReverbParam = nullptr;
    juce::AudioParameterBool* reverbOnlyParam = nullptr;
    juce::AudioParameterBool* itdIndividualizationParam = nullptr;
    juce::AudioParameterBool* microOscillationsParam = nullptr;
    juce::AudioParameterBool* bypassInterpolationParam = nullptr;
    juce::AudioParameterBool* bypassDopplerParam = nullptr;
    juce::AudioParameterBool* bypassAirAbsorptionParam = nullptr;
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
    DopplerEffect doppler;

    /** The room response chosen by "Room ID" (recorded for the studio path). */
    juce::File getRoomFile() const;

private:
    void createParameters();

    /** Locks the message manager unless the calling thread is the message
        thread or already holds it (null then). */
    static std::unique_ptr<juce::MessageManagerLock> holdMessageThread();
    void hrirFileChanged();
    void roomFileChanged();

    /** File changes requested off the message thread (host automation on the
        audio thread) run here, on the message thread: they list files on disk. */
    struct FileChangeUpdater : juce::AsyncUpdater
    {
        explicit FileChangeUpdater (PluginProcessor& p) : owner (p) {}
        void handleAsyncUpdate() override;
        PluginProcessor& owner;
        std::atomic<bool> hrirPending { false }, roomPending { false };
    };

    static bool isOn (const juce::AudioParameterBool* p) noexcept { return static_cast<const juce::AudioProcessorParameter*> (p)->getValue() >= 0.5f; }
    static float decibelsToGain (float dB) noexcept;
    void applyDistanceGain (juce::AudioBuffer<float>& buffer, int numSamples);

    //==============================================================================
    // Working buffers, sized in prepareToPlay (message thread), used by the audio thread.
    juce::AudioBuffer<float> directBuffer, directBlock;
    juce::AudioBuffer<float> studioBuffer, studioBlock;
    juce::AudioBuffer<float> rawInputBuffer;
    juce::AudioBuffer<float> ambisonicBuffer, ambisonicBlock;

    mutable juce::CriticalSection roomFileLock; // message thread only
    juce::File roomFile;
    FileChangeUpdater fileChangeUpdater { *this };

    float previousDistanceGain = 0.0f;  // audio thread
    float previousStudioGain = 0.0f;    // audio thread
    int preparedBlockSize = 0;          // written by prepareToPlay, read by the audio thread
    double preparedSampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
