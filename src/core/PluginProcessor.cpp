#include "core/PluginProcessor.h"
#include "core/AudioParameterBool2.h"
#include "core/LeadingNumber.h"
#include "packaging/Identity.h"
#include "sofa/ResourceFiles.h"

#include <cmath>
#include <limits>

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
double crossfadeSeconds (float parameterValue) noexcept
{
    return std::round ((double) parameterValue * 1.0e6) / 1.0e6 + 1.0e-10;
}
} // namespace

//==============================================================================
PluginProcessor::PluginProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    createParameters();
}

PluginProcessor::~PluginProcessor()
{
    // Some hosts destroy the processor on a thread other than JUCE's message
    // thread (Unity does). Timers and async updates of the stages call back on
    // the message thread: stop them while it is held between two messages, so
    // that no callback runs into a stage being destroyed.
    const auto messageThreadHeld = holdMessageThread();

    fileChangeUpdater.cancelPendingUpdate();
    binauralEncoder.hrirSofa.stopTimer();
    binauralEncoder.itdModel.itdSofa.stopTimer();
    ildEncoder.ildSofa.stopTimer();
}

std::unique_ptr<juce::MessageManagerLock> PluginProcessor::holdMessageThread()
{
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && ! mm->currentThreadHasLockedMessageManager())
        return std::make_unique<juce::MessageManagerLock>();
    return nullptr;
}

void PluginProcessor::createParameters()
{
    auto addBool = [this] (const char* id, const char* name) {
        auto* p = new AudioParameterBool2 (id, name, false);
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
    return new juce::GenericAudioProcessorEditor (*this);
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

    // The stages' loads and timers belong to the message thread; a host that
    // prepares from another thread waits until the message thread is idle.
    const auto messageThreadHeld = holdMessageThread();

    // 1. Push every parameter through the dispatch, in index order.
    for (auto* p : getParameters())
    {
        if (auto* b = dynamic_cast<juce::AudioParameterBool*> (p))
            onAudioParameterChanged (b);
        else if (auto* f = dynamic_cast<AudioParameterFloat2*> (p))
            onAudioParameterChanged (f);
        else if (auto* i = dynamic_cast<CustomAudioParamInt*> (p))
            onAudioParameterChanged (i);
    }

    // 2-5. Stage preparation (each stage works only when the rate or block size changed).
    binauralEncoder.prepareToPlay (sampleRate, blockSize);
    ildEncoder.prepareToPlay (sampleRate, blockSize);
    doppler.prepareToPlay (sampleRate, blockSize);

    // 6. Working buffers (contents not kept).
    directBuffer.setSize (2, blockSize, false, false, false);
    studioBuffer.setSize (2, blockSize, false, false, false);
    rawInputBuffer.setSize (2, blockSize, false, false, false);
    ambisonicBuffer.setSize (9, blockSize, false, false, false);
    directBuffer.clear();
    studioBuffer.clear();
    rawInputBuffer.clear();
    ambisonicBuffer.clear();
    preparedSampleRate = sampleRate;
    preparedBlockSize = blockSize;

    // 7. Position to the stages.
    updateHRTF();
}

void PluginProcessor::reset()
{
    binauralEncoder.reset();
    ildEncoder.reset();
}

float PluginProcessor::decibelsToGain (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, dB / 20.0f) : 0.0f;
}

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    // 1. Bypass all: the output is the untouched input.
    if (isOn (bypassParam))
        return;

    // 2. Oversized block (or not prepared): untouched. A layout with fewer than
    // two channels cannot carry the binaural output: also passed through.
    if (n > preparedBlockSize || buffer.getNumChannels() < 2 || n <= 0)
        return;

    float* ch0 = buffer.getWritePointer (0);
    float* ch1 = buffer.getWritePointer (1);

    // 3. Raw copy for the wet/dry mix, before mapping and gain (not needed
    // when the output is all wet). The mix amount is read once per block.
    const float w = juce::jlimit (0.0f, 1.0f, wetParam->plainValue() / 100.0f);
    const bool allWet = w == 1.0f;
    if (! allWet)
    {
        FVO::copy (rawInputBuffer.getWritePointer (0), ch0, n);
        FVO::copy (rawInputBuffer.getWritePointer (1), ch1, n);
    }

    // 4. Channel mapping (only with two input channels).
    if (getTotalNumInputChannels() == 2)
    {
        switch (channelMappingParam->intValue())
        {
            case 2: FVO::copy (ch0, ch1, n); break;
            case 3:
                FVO::add (ch0, ch1, n);
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    FVO::multiply (buffer.getWritePointer (c), 0.5f, n);
                break;
            default: break;
        }
    }

    // 5. Views on the working buffers.
    directBlock.setDataToReferTo (directBuffer.getArrayOfWritePointers(), 2, n);
    studioBlock.setDataToReferTo (studioBuffer.getArrayOfWritePointers(), 2, n);

    // 6. General gain.
    const float gain = decibelsToGain (gainParam->plainValue());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        applyGainTo (buffer.getWritePointer (c), gain, n);

    // 7. Studio input.
    FVO::copy (studioBlock.getWritePointer (0), ch0, n);

    // 8. Distance attenuation.
    if (! isOn (bypassDistGainParam))
        applyDistanceGain (buffer, n);

    // 9. Clear the direct block.
    directBlock.clear();

    // 10. Direct binaural encoding: ITD delay and HRIR per ear.
    binauralEncoder.process (ch0, directBlock, n);

    // 11. Near-field ILD.
    if (! isOn (bypassIldParam) && ildEncoder.isBankInstalled())
        ildEncoder.process (directBlock, n);

    // 12. Studio path: not yet present; "Reverb Only" acts only with it.

    // 13. Wet/dry mix. All wet, the direct block is the output: the clip
    // below reads it straight into the buffer.
    if (! allWet)
    {
        for (int c = 0; c < 2; ++c)
        {
            applyGainTo (rawInputBuffer.getWritePointer (c), 1.0f - w, n);
            applyGainTo (directBlock.getWritePointer (c), w, n);
            FVO::add (buffer.getWritePointer (c), directBlock.getReadPointer (c), rawInputBuffer.getReadPointer (c), n);
        }
    }

    // 14. Clip (a NaN becomes 0 and counts as clipped). Written without
    // branches so that the compiler vectorises it; `src` may be `dest`.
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

void PluginProcessor::applyDistanceGain (juce::AudioBuffer<float>& buffer, int n)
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
void PluginProcessor::onAudioParameterChanged (juce::AudioParameterBool* p)
{
    const bool v = isOn (p);
    auto& enc = binauralEncoder;
    auto forcedUpdate = [&enc] { enc.forceUpdateAtNewestPosition(); };

    if (p == itdIndividualizationParam)
    {
        if (enc.itdIndividualization.load() != v)
        {
            enc.itdIndividualization = v;
            forcedUpdate();
        }
    }
    else if (p == bypassHrirParam)
    {
        enc.bypassHrir = v;
        forcedUpdate();
    }
    else if (p == bypassParallaxParam)
    {
        if (enc.parallaxEnabled.load() != ! v)
        {
            enc.parallaxEnabled = ! v;
            forcedUpdate();
        }
    }
    else if (p == bypassItdParam)
    {
        if (enc.bypassItd.load() != v)
        {
            enc.bypassItd = v;
            forcedUpdate();
        }
    }

    if (! v && (p == bypassParam || p == bypassReverbParam || p == bypassIldParam
                || p == bypassItdParam || p == bypassHrirParam))
        updateHRTF();

    if (p == bypassInterpolationParam)
    {
        enc.hrirSofa.setNoInterpolation (v);
        enc.itdModel.itdSofa.setNoInterpolation (v);
        ildEncoder.ildSofa.setNoInterpolation (v);
    }
}

void PluginProcessor::onAudioParameterChanged (AudioParameterFloat2* p)
{
    auto& enc = binauralEncoder;
    if (p == headCircumParam)
    {
        enc.itdModel.headCircumference = p->plainValue();
        if (enc.itdIndividualization.load())
            enc.forceUpdateAtNewestPosition();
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
    }
}

void PluginProcessor::onAudioParameterChanged (CustomAudioParamInt* p)
{
    if (p != hrtfIdParam && p != roomIdParam)
        return;

    // Picking a file lists the resource folder: never on the audio thread. The
    // message thread, and a host thread that holds it (prepareToPlay and
    // teardown take it), do it at once; other threads hand it over.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && ! mm->currentThreadHasLockedMessageManager())
    {
        (p == hrtfIdParam ? fileChangeUpdater.hrirPending : fileChangeUpdater.roomPending).store (true);
        fileChangeUpdater.triggerAsyncUpdate();
        return;
    }
    if (p == hrtfIdParam)
        hrirFileChanged();
    else
        roomFileChanged();
}

void PluginProcessor::FileChangeUpdater::handleAsyncUpdate()
{
    if (hrirPending.exchange (false))
        owner.hrirFileChanged();
    if (roomPending.exchange (false))
        owner.roomFileChanged();
}

void PluginProcessor::hrirFileChanged()
{
    binauralEncoder.loadSofaHrir (getHrirFileFromParamValue());
}

void PluginProcessor::roomFileChanged()
{
    const auto files = getRoomFileList();
    const int index = roomIdParam->intValue() - 1;
    const juce::ScopedLock l (roomFileLock);
    roomFile = (index >= 0 && index < files.size()) ? files[index] : juce::File();
}

juce::File PluginProcessor::getRoomFile() const
{
    const juce::ScopedLock l (roomFileLock);
    return roomFile;
}

void PluginProcessor::updateHRTF()
{
    double azimuth = (double) azimuthParam->plainValue();
    double elevation = (double) elevationParam->plainValue();
    const double distance = (double) distanceParam->plainValue();

    azimuth *= juce::MathConstants<double>::pi / 180.0;
    elevation *= juce::MathConstants<double>::pi / 180.0;

    if (! (isOn (bypassItdParam) && isOn (bypassHrirParam)))
        binauralEncoder.setPosition (azimuth, elevation, distance, false);
    if (! isOn (bypassIldParam))
        ildEncoder.setPosition (azimuth, elevation, distance);
    if (! isOn (bypassDopplerParam))
        doppler.updateTarget (distance);
}

juce::File PluginProcessor::getHrirFileFromParamValue()
{
    const auto files = getHrirFileList();
    const int index = hrtfIdParam->intValue() - 1;
    if (index >= 0 && index < files.size())
        return files[index];
    return {};
}

void PluginProcessor::changeListenerCallback (juce::ChangeBroadcaster*)
{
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
    const auto xml = getXmlFromBinary (data, sizeInBytes);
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

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluginProcessor();
}
