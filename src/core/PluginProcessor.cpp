#include "core/PluginProcessor.h"
#include "core/LeadingNumber.h"
#include "gui/PluginEditor.h"
#include "packaging/Identity.h"
#include "sofa/ResourceFiles.h"

#include <cmath>
#include <limits>
#include <tuple>

namespace orbisona
{
namespace
{
using FVO = juce::FloatVectorOperations;

// Multiplies n samples by g: a factor of 1 skips the work, 0 clears.
void applyGainTo (float* data, float g, int n) noexcept
{
    if (g == 1.0f)
        return;
    if (g == 0.0f)
        FVO::clear (data, n);
    else
        FVO::multiply (data, g, n);
}

// "Ir Crossfade Duration" is held in single precision: 0.01 s is stored as
// 0.0099999998 s, and the convolvers' floor(sampleRate x seconds) would then
// fade over 479 samples at 48 kHz instead of 480. The value is taken to the
// nearest microsecond (finer than a sample at any host rate, coarser than the
// float's error on 0.01 .. 1 s) and nudged by 0.1 ns against the double's own
// rounding, so the fade lasts the whole samples of the duration that was set.
// Longest an offline block waits for the worker: a load is abandoned after
// its time limit, so this is only reached when the machine is stalled.
constexpr int offlineWaitLimitMs = SofaHandler::loadTimeLimitMs + 5000;

double crossfadeSeconds (float parameterValue) noexcept
{
    return std::round ((double) parameterValue * 1.0e6) / 1.0e6 + 1.0e-10;
}

/** The XML of a saved state in JUCE's envelope (magic number, text length,
    UTF-8 text), read as AudioProcessor::getXmlFromBinary reads it, except
    that a text that is not valid UTF-8 is refused: JUCE's XML reader steps
    over a lead byte's continuation bytes without looking for the end of the
    text, so a lead byte near the end of a damaged state made it read past
    the state's buffer. */
std::unique_ptr<juce::XmlElement> xmlFromState (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magicXmlNumber = 0x21324356;
    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
        return {};
    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};
    const auto* text = static_cast<const char*> (data) + 8;
    const int numBytes = juce::jmin (sizeInBytes - 8, length);
    if (! juce::CharPointer_UTF8::isValidString (text, numBytes))
        return {};
    return juce::parseXML (juce::String::fromUTF8 (text, numBytes));
}
} // namespace

//==============================================================================
PluginProcessor::PluginProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    createParameters();
    binauralEncoder.setWakeUp ([this] { worker.request(); });
    roomReverb.setWakeUp ([this] { worker.request(); });
    worker.start();

    oscHandler.addChangeListener (this);
    microOscillations.addChangeListener (this);
}

PluginProcessor::~PluginProcessor()
{
    // The worker finishes its pass (milliseconds) and leaves; the stores then
    // cancel their loads as the stages are destroyed. Nothing here waits for
    // a file or for the message thread.
    worker.stop();

    // Every store's loads stop side by side before the stages go (each
    // store's destructor then waits only for what is left).
    binauralEncoder.hrirSofa.cancelLoads();
    binauralEncoder.itdModel.itdSofa.cancelLoads();
    ildEncoder.ildSofa.cancelLoads();
    roomReverb.roomSofa.cancelLoads();
    ambiDecoder.hrirSofa.cancelLoads();
    ambiDecoder.itdModel.itdSofa.cancelLoads();
}

void PluginProcessor::createParameters()
{
    auto addBool = [this] (const char* id, const char* name) {
        auto* p = new AudioParameterBool2 (id, name, false, *this);
        addParameter (p);
        return p;
    };
    auto addInt = [this] (const char* id, const char* name, int mn, int mx, int def) {
        auto* p = new CustomAudioParamInt (id, name, mn, mx, def, {}, *this);
        addParameter (p);
        return p;
    };
    auto addFloat = [this] (const char* id, const char* name, const juce::String& label, float mn, float mx, float def) {
        auto* p = new AudioParameterFloat2 (id, name, label, mn, mx, def, *this);
        addParameter (p);
        return p;
    };

    // The file choices are bounded by the file counts found at construction.
    const int numHrirFiles = getHrirFileList().size();
    const int numRoomFiles = getRoomFileList().size();

    bypassParam               = addBool ("B0", "Bypass");
    bypassIldParam            = addBool ("B1", "Bypass ILD");
    bypassItdParam            = addBool ("B2", "Bypass ITD");
    bypassDistGainParam       = addBool ("B3", "Bypass DistGain");
    bypassHrirParam           = addBool ("B4", "Bypass HRIR");
    bypassParallaxParam       = addBool ("B5", "Bypass Parallax");
    bypassReverbParam         = addBool ("B6", "Bypass Reverb");
    reverbOnlyParam           = addBool ("B7", "Reverb Only");
    itdIndividualizationParam = addBool ("B8", "ITD Individualization");
    microOscillationsParam    = addBool ("B9", "Micro Oscillations");
    bypassInterpolationParam  = addBool ("B10", "Bypass Interpolation");
    bypassDopplerParam        = addBool ("B11", "Bypass Doppler");
    bypassAirAbsorptionParam  = addBool ("B12", "Bypass Air Absorption");

    reverbOrderParam    = addInt ("I0", "Reverb Order", 0, 3, 1);
    viewIdParam         = addInt ("I1", "View ID", 0, 1, 0);
    hrtfIdParam         = addInt ("I2", "HRTF ID", 1, numHrirFiles, 1);
    roomIdParam         = addInt ("I3", "Room ID", 1, numRoomFiles, 2);
    channelMappingParam = addInt ("I4", "Channel Mapping Configuration", 1, 3, 3);

    const juce::String degree = juce::CharPointer_UTF8 ("\xc2\xb0");
    wetParam                 = addFloat ("F2", "Wet", "%", 0.0f, 100.0f, 100.0f);
    distGainExponentParam    = addFloat ("F3", "Dist Gain Exponent", {}, 0.0f, 2.0f, 1.0f);
    gainParam                = addFloat ("F4", "Gain", "dB", -40.0f, 15.0f, 0.0f);
    reverbGainParam          = addFloat ("F5", "Reverb Gain", "dB", -40.0f, 15.0f, 0.0f);
    reverbGainLowParam       = addFloat ("F51", "Reverb Gain Low", "dB", -40.0f, 15.0f, 0.0f);
    reverbGainMedParam       = addFloat ("F52", "Reverb Gain Med", "dB", -40.0f, 15.0f, 0.0f);
    reverbGainHighParam      = addFloat ("F53", "Reverb Gain High", "dB", -40.0f, 15.0f, 0.0f);
    headCircumParam          = addFloat ("F6", "Head Circum", "mm", 200.0f, 800.0f, 575.0f);
    elevationParam           = addFloat ("F7", "Elevation", degree, -90.0f, 90.0f, 0.0f);
    azimuthParam             = addFloat ("F8", "Azimuth", degree, -180.0f, 180.0f, 0.0f);
    distanceParam            = addFloat ("F9", "Distance", "m", 0.1f, 10.0f, 0.3f);
    zoomParam                = addFloat ("F10", "Zoom", {}, 0.3f, 10.0f, 10.0f);
    minDistanceParam         = addFloat ("F11", "Min Distance Attenuation", {}, 0.1f, 10.0f, 0.1f);
    maxDistanceParam         = addFloat ("F12", "Max Distance Attenuation", {}, 0.1f, 10.0f, 10.0f);
    irCrossfadeDurationParam = addFloat ("F13", "Ir Crossfade Duration", {}, 0.01f, 1.0f, 0.05f);
}

//==============================================================================
const juce::String PluginProcessor::getName() const { return orbisona::identity::pluginName; }
double PluginProcessor::getTailLengthSeconds() const { return orbisona::identity::tailLengthSeconds; }
bool PluginProcessor::acceptsMidi() const { return false; }
bool PluginProcessor::producesMidi() const { return false; }
bool PluginProcessor::silenceInProducesSilenceOut() const { return false; }

bool PluginProcessor::hasEditor() const { return wrapperType != wrapperType_Unity; }

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new PluginEditor (*this);
}

int PluginProcessor::getNumPrograms() { return 1; }
int PluginProcessor::getCurrentProgram() { return 0; }
void PluginProcessor::setCurrentProgram (int) {}
const juce::String PluginProcessor::getProgramName (int) { return {}; }
void PluginProcessor::changeProgramName (int, const juce::String&) {}
void PluginProcessor::releaseResources() {}

//==============================================================================
void PluginProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    blockSize = juce::jmax (1, blockSize);

    // The worker is paused between two passes while the stages change.
    const std::lock_guard<std::mutex> pause (worker.passMutex());

    // 1. Push every parameter through the dispatch, in index order; file
    // choices are resolved at once, so the stages request the chosen files.
    for (auto* p : getParameters())
    {
        if (auto* b = dynamic_cast<juce::AudioParameterBool*> (p))
            onAudioParameterChanged (b);
        else if (auto* f = dynamic_cast<AudioParameterFloat2*> (p))
            onAudioParameterChanged (f);
        else if (auto* i = dynamic_cast<CustomAudioParamInt*> (p))
            onAudioParameterChanged (i);
    }
    applyFileChoices();

    // 2-5. Stage preparation (each stage works only when the rate or block size changed).
    binauralEncoder.prepareToPlay (sampleRate, blockSize);
    ildEncoder.prepareToPlay (sampleRate, blockSize);
    roomReverb.prepareToPlay (sampleRate, blockSize);
    ambiDecoder.prepareToPlay (sampleRate, blockSize);
    equalizer.prepareToPlay (sampleRate, blockSize);
    doppler.prepareToPlay (sampleRate, blockSize);

    // 6. Working buffers (contents not kept).
    directBuffer.setSize (2, blockSize, false, false, false);
    studioBuffer.setSize (2, blockSize, false, false, false);
    rawInputBuffer.setSize (2, blockSize, false, false, false);
    directBuffer.clear();
    studioBuffer.clear();
    rawInputBuffer.clear();
    preparedSampleRate = sampleRate;
    preparedBlockSize = blockSize;

    // 7. Position to the stages.
    updateHRTF();
}

void PluginProcessor::reset()
{
    binauralEncoder.reset();
    ildEncoder.reset();
    roomReverb.reset();
}

float PluginProcessor::decibelsToGain (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, dB / 20.0f) : 0.0f;
}

bool PluginProcessor::waitForUpdates (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        const int remaining = now < deadline ? (int) (deadline - now) : 0;
        if (worker.waitUntilIdle (remaining) && ! isLoading())
            return true;
        if (remaining <= 0)
            return false;
    }
}

//==============================================================================
void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    // An offline render waits for every change made before this block, so
    // that it plays what the session says from the first block on.
    if (isNonRealtime())
        waitForUpdates (offlineWaitLimitMs);
    takeNewestSets();

    // 1. Bypass all: the output is the untouched input.
    if (isOn (bypassParam))
        return;

    // 2. Oversized block (or not prepared): untouched. A layout with fewer than
    // two channels cannot carry the binaural output: also passed through.
    if (n > preparedBlockSize || buffer.getNumChannels() < 2 || n <= 0)
        return;

    // The mix amount is read once per block; all wet needs no dry copy.
    const float w = juce::jlimit (0.0f, 1.0f, wetParam->plainValue() / 100.0f);
    const bool allWet = w == 1.0f;

    if (! allWet)
        copyRawInput (buffer, n);                          // 3
    mapChannels (buffer, n);                               // 4
    pointViews (n);                                        // 5
    applyGeneralGain (buffer, n);                          // 6
    copyStudioInput (buffer, n);                           // 7
    if (! isOn (bypassDistGainParam))
        applyDistanceGain (buffer, n);                     // 8
    clearDirectBlock();                                    // 9
    encodeDirect (buffer, n);                              // 10
    if (! isOn (bypassIldParam) && ildEncoder.isBankInstalled())
        applyNearFieldIld (n);                             // 11
    if (! isOn (bypassReverbParam))
        renderStudioPath (n);                              // 12
    else
        studioPathRan = false;
    if (! allWet)
        mixWetDry (buffer, n, w);                          // 13
    clipOutput (buffer, n, allWet);                        // 14
}

void PluginProcessor::takeNewestSets() noexcept
{
    if (auto* set = directSets.take())
    {
        binauralEncoder.install (*set);
        ildEncoder.install (*set);
        directSets.retire (set);
    }
    if (auto* set = studioSets.take())
    {
        roomReverb.install (*set);
        studioSets.retire (set);
    }
}

void PluginProcessor::copyRawInput (const juce::AudioBuffer<float>& buffer, int n) noexcept
{
    FVO::copy (rawInputBuffer.getWritePointer (0), buffer.getReadPointer (0), n);
    FVO::copy (rawInputBuffer.getWritePointer (1), buffer.getReadPointer (1), n);
}

void PluginProcessor::mapChannels (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    // Only with two input channels. From here on channel 0 is the mono source.
    if (getTotalNumInputChannels() != 2)
        return;
    float* ch0 = buffer.getWritePointer (0);
    switch (channelMappingParam->intValue())
    {
        case 2: FVO::copy (ch0, buffer.getReadPointer (1), n); break;
        case 3:
            FVO::add (ch0, buffer.getReadPointer (1), n);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                FVO::multiply (buffer.getWritePointer (c), 0.5f, n);
            break;
        default: break;
    }
}

void PluginProcessor::pointViews (int n) noexcept
{
    directBlock.setDataToReferTo (directBuffer.getArrayOfWritePointers(), 2, n);
    studioBlock.setDataToReferTo (studioBuffer.getArrayOfWritePointers(), 2, n);
}

void PluginProcessor::applyGeneralGain (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    const float gain = decibelsToGain (gainParam->plainValue());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        applyGainTo (buffer.getWritePointer (c), gain, n);
}

void PluginProcessor::copyStudioInput (const juce::AudioBuffer<float>& buffer, int n) noexcept
{
    FVO::copy (studioBlock.getWritePointer (0), buffer.getReadPointer (0), n);
}

void PluginProcessor::clearDirectBlock() noexcept
{
    directBlock.clear();
}

void PluginProcessor::encodeDirect (const juce::AudioBuffer<float>& buffer, int n) noexcept
{
    binauralEncoder.process (buffer.getReadPointer (0), directBlock, n);
}

void PluginProcessor::applyNearFieldIld (int n) noexcept
{
    ildEncoder.process (directBlock, n);
}

void PluginProcessor::renderStudioPath (int n) noexcept
{
    // Coming back from "Bypass Reverb": what the room held from before the
    // bypass is not played now.
    if (! studioPathRan)
        roomReverb.reset();
    studioPathRan = true;

    // Room and decoder, folded into one pair: mono channel 0 in, both ears out.
    float* left = studioBlock.getWritePointer (0);
    float* right = studioBlock.getWritePointer (1);
    roomReverb.process (left, left, right, n);

    // Studio gain, ramped over the block from the previous block's value.
    const float g = decibelsToGain (reverbGainParam->plainValue());
    const float from = previousReverbGain < 0.0f ? g : previousReverbGain;
    if (from == g)
    {
        applyGainTo (left, g, n);
        applyGainTo (right, g, n);
    }
    else
    {
        const float step = (g - from) / (float) n;
        for (int i = 0; i < n; ++i)
        {
            const float gi = from + (float) (i + 1) * step;
            left[i] *= gi;
            right[i] *= gi;
        }
    }
    previousReverbGain = g;

    equalizer.process (left, right, n);

    if (isOn (reverbOnlyParam))
        directBlock.clear();
    FVO::add (directBlock.getWritePointer (0), left, n);
    FVO::add (directBlock.getWritePointer (1), right, n);
}

void PluginProcessor::mixWetDry (juce::AudioBuffer<float>& buffer, int n, float w) noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        applyGainTo (rawInputBuffer.getWritePointer (c), 1.0f - w, n);
        applyGainTo (directBlock.getWritePointer (c), w, n);
        FVO::add (buffer.getWritePointer (c), directBlock.getReadPointer (c), rawInputBuffer.getReadPointer (c), n);
    }
}

void PluginProcessor::clipOutput (juce::AudioBuffer<float>& buffer, int n, bool allWet) noexcept
{
    // A NaN becomes 0 and counts as clipped. Written without branches so that
    // the compiler vectorises it; `src` may be `dest`. All wet, the direct
    // block is the output and is read straight into the buffer.
    auto clip = [] (float* dest, const float* src, int count) noexcept {
        int any = 0;
        for (int i = 0; i < count; ++i)
        {
            const float x = src[i];
            float y = x < -1.0f ? -1.0f : x;
            y = y > 1.0f ? 1.0f : y;
            y = x != x ? 0.0f : y;
            any |= (int) (x != y); // also true for a NaN
            dest[i] = y;
        }
        return any;
    };
    int clipped = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* d = buffer.getWritePointer (c);
        if (allWet && c < 2)
            clipped |= clip (d, directBlock.getReadPointer (c), n);
        else
            clipped |= clip (d, d, n);
    }
    if (clipped != 0)
        outputClipped.store (true);
}

void PluginProcessor::applyDistanceGain (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    const float d = distanceParam->plainValue();
    const float dMin = minDistanceParam->plainValue();
    const float dMax = maxDistanceParam->plainValue();
    const float e = distGainExponentParam->plainValue();

    const float dc = juce::jmin (dMax, juce::jmax (dMin, d));
    float g = std::pow (dMin, e) / std::pow (dc, e);
    if (! std::isfinite (g))
        g = previousDistanceGain;

    if (g == previousDistanceGain)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            applyGainTo (buffer.getWritePointer (c), g, n);
        applyGainTo (studioBlock.getWritePointer (0), previousStudioGain, n);
        applyGainTo (studioBlock.getWritePointer (1), previousStudioGain, n);
        return;
    }

    const float gStep = (g - previousDistanceGain) / (float) n;
    const float sg = std::sqrt (g);
    const float sStep = (sg - previousStudioGain) / (float) n;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* x = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] *= previousDistanceGain + (float) i * gStep;
    }
    for (int c = 0; c < 2; ++c)
    {
        float* x = studioBlock.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] *= previousStudioGain + (float) i * sStep;
    }
    previousDistanceGain = g;
    previousStudioGain = sg;
}

//==============================================================================
// Parameter dispatch: records the newest value and wakes the worker.

void PluginProcessor::onAudioParameterChanged (juce::AudioParameterBool* p)
{
    const bool v = isOn (p);
    auto& enc = binauralEncoder;
    bool changed = false;

    if (p == itdIndividualizationParam)
    {
        changed = enc.itdIndividualization.exchange (v) != v;
        if (ambiDecoder.itdIndividualization.exchange (v) != v)
        {
            ambiDecoder.requestRebuild();
            worker.request();
        }
    }
    else if (p == bypassHrirParam)
        changed = enc.bypassHrir.exchange (v) != v;
    else if (p == bypassParallaxParam)
        changed = enc.parallaxEnabled.exchange (! v) != ! v;
    else if (p == bypassItdParam)
        changed = enc.bypassItd.exchange (v) != v;
    else if (p == microOscillationsParam)
    {
        // The handler's timer resets the figure and sends a change message;
        // the position is handed over at once so that switching off returns
        // to the still position without waiting for the timer.
        microOscillations.setEnabled (v);
        worker.request();
    }
    else if (p == bypassInterpolationParam)
    {
        changed = enc.hrirSofa.getNoInterpolation() != v;
        enc.hrirSofa.setNoInterpolation (v);
        enc.itdModel.itdSofa.setNoInterpolation (v);
        ildEncoder.ildSofa.setNoInterpolation (v);
        ambiDecoder.hrirSofa.setNoInterpolation (v);
        ambiDecoder.itdModel.itdSofa.setNoInterpolation (v);
        if (roomReverb.roomSofa.getNoInterpolation() != v)
        {
            roomReverb.roomSofa.setNoInterpolation (v);
            roomReverb.requestForcedUpdate();
            worker.request();
        }
        if (changed)
            ildForcePending.store (true);
    }

    if (changed)
    {
        enc.requestForcedUpdate();
        worker.request();
    }

    if (! v && (p == bypassParam || p == bypassReverbParam || p == bypassIldParam
                || p == bypassItdParam || p == bypassHrirParam))
        updateHRTF();
}

void PluginProcessor::onAudioParameterChanged (AudioParameterFloat2* p)
{
    auto& enc = binauralEncoder;
    if (p == headCircumParam)
    {
        const float c = p->plainValue();
        if (enc.itdModel.headCircumference.exchange (c) != c && enc.itdIndividualization.load())
        {
            enc.requestForcedUpdate();
            worker.request();
        }
        if (ambiDecoder.itdModel.headCircumference.exchange (c) != c && ambiDecoder.itdIndividualization.load())
        {
            ambiDecoder.requestRebuild();
            worker.request();
        }
    }
    else if (p == reverbGainLowParam || p == reverbGainMedParam || p == reverbGainHighParam)
    {
        equalizer.setBandGains (decibelsToGain (reverbGainLowParam->plainValue()),
                                decibelsToGain (reverbGainMedParam->plainValue()),
                                decibelsToGain (reverbGainHighParam->plainValue()));
    }
    else if (p == azimuthParam || p == elevationParam || p == distanceParam)
    {
        updateHRTF();
    }
    else if (p == irCrossfadeDurationParam)
    {
        const double d = crossfadeSeconds (p->plainValue());
        if (enc.irCrossfadeDuration != d)
            enc.setCrossfadeDuration (d);
        roomReverb.setCrossfadeDuration (d);
    }
}

void PluginProcessor::onAudioParameterChanged (CustomAudioParamInt* p)
{
    // Picking a file lists the resource folder: the worker does it.
    if (p == hrtfIdParam)
        hrirChoicePending.store (true);
    else if (p == roomIdParam)
        roomChoicePending.store (true);
    else if (p == reverbOrderParam)
    {
        const int order = juce::jlimit (0, 3, p->intValue());
        if (roomReverb.getNumChannels() == ambisonicChannelCounts[order])
            return;
        roomReverb.setNumChannels (ambisonicChannelCounts[order]);
        roomReverb.requestForcedUpdate();
    }
    else
        return;
    worker.request();
}

void PluginProcessor::updateHRTF()
{
    worker.request();
}

//==============================================================================
// Update worker.

void PluginProcessor::runUpdatePass()
{
    directSets.collect();
    studioSets.collect();
    binauralEncoder.collectRetired();
    roomReverb.collectRetired();

    // Completed loads first: their callbacks force the stages' next update.
    binauralEncoder.updateLoads();
    ildEncoder.updateLoads();
    roomReverb.updateLoads();
    ambiDecoder.updateLoads();

    applyFileChoices();
    applyPosition();
    binauralEncoder.rebuildDeferredKernels();
    publishDirectPathSet();
    updateStudioPath();
    publishStudioPathSet();

    if (isLoading())
        worker.pollAfter (SofaHandler::pollPeriodMs);
}

bool PluginProcessor::isLoading() const noexcept
{
    return binauralEncoder.isLoading() || ildEncoder.isLoading()
        || roomReverb.isLoading() || ambiDecoder.isLoading();
}

void PluginProcessor::applyFileChoices()
{
    if (hrirChoicePending.exchange (false))
    {
        const auto file = getHrirFileFromParamValue();
        binauralEncoder.loadSofaHrir (file);
        ambiDecoder.loadSofaHrir (file);
    }

    if (roomChoicePending.exchange (false))
    {
        const auto files = getRoomFileList();
        const int index = roomIdParam->intValue() - 1;
        roomReverb.loadSofaRoom ((index >= 0 && index < files.size()) ? files[index] : juce::File());
    }
}

void PluginProcessor::applyPosition()
{
    double azimuth = (double) azimuthParam->plainValue();
    double elevation = (double) elevationParam->plainValue();
    const double distance = (double) distanceParam->plainValue();

    // Micro oscillations: the offsets written by the handler's timer, then
    // folded back onto the sphere.
    if (isOn (microOscillationsParam))
        std::tie (azimuth, elevation) = MicroOscillationsHandler::applyOffsets (azimuth, elevation,
                                                                               microOscillations.getAzimuthOffset(),
                                                                               microOscillations.getElevationOffset());

    azimuth *= juce::MathConstants<double>::pi / 180.0;
    elevation *= juce::MathConstants<double>::pi / 180.0;

    if (! (isOn (bypassItdParam) && isOn (bypassHrirParam)))
        binauralEncoder.setPosition (azimuth, elevation, distance, false);
    if (! isOn (bypassIldParam))
    {
        if (ildForcePending.exchange (false))
            ildEncoder.forceNextUpdate();
        ildEncoder.setPosition (azimuth, elevation, distance);
    }
    if (! isOn (bypassReverbParam))
        roomReverb.setPosition (azimuth, elevation, distance, false);
    if (! isOn (bypassDopplerParam))
        doppler.updateTarget (distance);
}

void PluginProcessor::updateStudioPath()
{
    ambiDecoder.updateVirtualSpeakerFilters();
    roomReverb.update (ambiDecoder.getFilters());
}

void PluginProcessor::publishStudioPathSet()
{
    auto set = std::make_unique<orbisona::StudioPathSet>();
    roomReverb.takeUpdates (*set);
    if (! set->isEmpty())
        studioSets.publish (std::move (set), [] (auto& newer, auto& older) { newer.mergeOlder (older); });
}

void PluginProcessor::publishDirectPathSet()
{
    auto set = std::make_unique<orbisona::DirectPathSet>();
    binauralEncoder.takeUpdates (*set);
    ildEncoder.takeUpdates (*set);
    if (! set->isEmpty())
        directSets.publish (std::move (set), [] (auto& newer, auto& older) { newer.mergeOlder (older); });
}

juce::File PluginProcessor::getRoomFile() const
{
    return roomReverb.getRoomFile();
}

juce::String PluginProcessor::getHrirFileInUse() const
{
    return binauralEncoder.getLoadedHrirFile();
}

juce::String PluginProcessor::getRoomFileInUse() const
{
    return roomReverb.getLoadedRoomFile();
}

juce::File PluginProcessor::getHrirFileFromParamValue()
{
    const auto files = getHrirFileList();
    const int index = hrtfIdParam->intValue() - 1;
    if (index >= 0 && index < files.size())
        return files[index];
    return {};
}

void PluginProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Message thread. Several change messages of one broadcaster merge into one call.
    if (source == &oscHandler)
        oscHandler.sendReply (getHrirFileFromParamValue().getFileName());
    else if (source == &microOscillations)
        updateHRTF();
}

//==============================================================================
void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml ("ORBISONAPLUGINSETTINGS");
    for (auto* p : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            xml.setAttribute (withId->getParameterID(), (double) p->getValue()); // exact double-to-text (serialiseDouble)
    copyXmlToBinary (xml, destData);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;
    const auto xml = xmlFromState (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("ORBISONAPLUGINSETTINGS"))
        return;

    for (auto* p : getParameters())
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
        {
            const auto& id = withId->getParameterID();
            // The value text comes from the host: read it with the bounded
            // reader, and saturate it to the float range (a NaN stays NaN and
            // the parameter ignores it).
            double v = xml->hasAttribute (id) ? orbisona::leadingDouble (xml->getStringAttribute (id))
                                              : (double) p->getValue();
            if (! std::isnan (v))
                v = juce::jlimit ((double) -std::numeric_limits<float>::max(), (double) std::numeric_limits<float>::max(), v);
            p->setValueNotifyingHost ((float) v);
        }
    }
}
} // namespace orbisona

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new orbisona::PluginProcessor();
}
