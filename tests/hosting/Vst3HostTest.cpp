// Loads the built Orbisona.vst3 through JUCE's VST3 hosting and checks what a
// DAW sees: identity, buses, parameters, audio and saved state.

#include "ExpectedParameters.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

juce::File bundle() { return juce::File (ORBISONA_VST3_BUNDLE); }

std::unique_ptr<juce::AudioPluginInstance> load()
{
    juce::String error;
    auto instance = orbisona::host::loadVst3 (bundle(), sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

std::vector<hosting::ExpectedParameter> expectedTable()
{
    const auto resources = bundle().getChildFile ("Contents/Resources").getFullPathName();
    return hosting::expectedParametersFor (hosting::countDataFiles (resources.toStdString()));
}

/** Index of the host parameter that reports `name`, or -1. */
int indexOf (juce::AudioPluginInstance& p, const juce::String& name)
{
    const auto& params = p.getParameters();
    for (int i = 0; i < params.size(); ++i)
        if (params[i]->getName (100) == name)
            return i;
    return -1;
}

void setParam (juce::AudioPluginInstance& p, const juce::String& name, float normalised)
{
    const int i = indexOf (p, name);
    ASSERT_GE (i, 0) << name;
    p.getParameters()[i]->setValue (normalised);
}

/** A stereo block of two different, quiet signals. */
juce::AudioBuffer<float> testBlock (int n, int offset = 0)
{
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        const auto t = (double) (i + offset) / sampleRate;
        b.setSample (0, i, (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t)));
        b.setSample (1, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 1250.0 * t + 0.5)));
    }
    return b;
}

/** The plug-in's own XML element inside the host's VST3 state blob. */
std::unique_ptr<juce::XmlElement> pluginXmlFromHostState (const juce::MemoryBlock& hostState)
{
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (head == nullptr || head->getChildByName ("IComponent") == nullptr)
        return nullptr;
    juce::MemoryBlock component;
    if (! component.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText()))
        return nullptr;
    // The wrapper appends a private block after the plug-in's envelope;
    // getXmlFromBinary reads only the envelope's declared length.
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}
} // namespace

TEST (Vst3Host, DescriptionAndFixedAnswers)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle().getFullPathName());
    ASSERT_EQ (found.size(), 1);
    const auto& d = *found[0];
    EXPECT_EQ (d.name, "Orbisona");
    EXPECT_EQ (d.manufacturerName, "VORN");
    EXPECT_EQ (d.version, "0.9.5");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);

    auto p = load();
    ASSERT_NE (p, nullptr);
    EXPECT_EQ (p->getName(), "Orbisona");
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), 2.0);
    ASSERT_EQ (p->getBusCount (true), 1);
    ASSERT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST (Vst3Host, ParameterTable)
{
    auto p = load();
    ASSERT_NE (p, nullptr);
    const auto expected = expectedTable();
    const auto& params = p->getParameters();

    // The 33 parameters in index order; the wrapper adds its own host bypass after them.
    ASSERT_EQ (params.size(), (int) expected.size() + 1);
    EXPECT_EQ (p->getBypassParameter(), params.getLast());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        auto* hp = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[(int) i]);
        ASSERT_NE (hp, nullptr);
        SCOPED_TRACE (e.name);
        EXPECT_EQ (hp->getName (100), e.name);
        EXPECT_EQ (hp->getLabel(), juce::String (juce::CharPointer_UTF8 (e.label)));
        // VST3 parameter ids are the wrapper's hash of the identifier string.
        const auto vstId = (juce::uint32) juce::String (e.id).hashCode() & 0x7fffffffu;
        EXPECT_EQ (hp->getParameterID(), juce::String (vstId));
        EXPECT_NEAR (hp->getDefaultValue(), hosting::normalisedDefault (e), 1.0e-6);
        EXPECT_NEAR (hp->getValue(), hosting::normalisedDefault (e), 1.0e-6);
        EXPECT_EQ (hp->getText (hp->getDefaultValue(), 100), juce::String (hosting::defaultText (e)));
    }

    // Text conversions as the host asks the plug-in for them.
    const int azimuth = indexOf (*p, "Azimuth");
    ASSERT_GE (azimuth, 0);
    EXPECT_NEAR (params[azimuth]->getValueForText ("90"), 0.75f, 1.0e-6);
    EXPECT_EQ (params[azimuth]->getText (0.25f, 100), "-90.00");
    const int order = indexOf (*p, "Reverb Order");
    ASSERT_GE (order, 0);
    EXPECT_EQ (params[order]->getText (1.0f, 100), "3");
}

TEST (Vst3Host, AudioThroughProcessBlock)
{
    auto p = load();
    ASSERT_NE (p, nullptr);
    p->enableAllBuses();
    p->prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;

    // Defaults: a finite, bounded, non-silent stereo output.
    {
        auto b = testBlock (blockSize);
        p->processBlock (b, midi);
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_GT (b.getMagnitude (c, 0, blockSize), 0.0f);
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE (std::isfinite (b.getSample (c, i)) && std::abs (b.getSample (c, i)) <= 1.0f);
        }
    }

    // "Wet" at 0: the raw input on both channels (before mapping and gain).
    setParam (*p, "Gain", 1.0f);
    setParam (*p, "Wet", 0.0f);
    for (int k = 0; k < 3; ++k)
    {
        const auto in = testBlock (blockSize, k * blockSize);
        auto b = in;
        p->processBlock (b, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (b.getSample (c, i), in.getSample (c, i)) << "block " << k << " channel " << c;
    }

    // "Bypass" on: bit for bit, even with a loud input that would otherwise clip.
    setParam (*p, "Wet", 1.0f);
    setParam (*p, "Bypass", 1.0f);
    for (int k = 0; k < 3; ++k)
    {
        auto in = testBlock (blockSize, k * blockSize);
        in.applyGain (3.0f);
        auto b = in;
        p->processBlock (b, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (b.getSample (c, i), in.getSample (c, i)) << "block " << k << " channel " << c;
    }

    // And off again: the loud input is now clipped to +/-1.
    setParam (*p, "Bypass", 0.0f);
    auto b = testBlock (blockSize);
    b.applyGain (3.0f);
    p->processBlock (b, midi);
    EXPECT_LE (b.getMagnitude (0, blockSize), 1.0f);
    EXPECT_EQ (b.getMagnitude (0, blockSize), 1.0f);
    p->releaseResources();
}

TEST (Vst3Host, StateSavedAndRestored)
{
    auto p = load();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (sampleRate, blockSize);
    setParam (*p, "Azimuth", 0.75f);        // 90 degrees
    setParam (*p, "Reverb Order", 1.0f);    // 3
    setParam (*p, "Bypass ILD", 1.0f);
    setParam (*p, "Gain", 0.5f);
    juce::AudioBuffer<float> b (2, blockSize);
    b.clear();
    juce::MidiBuffer midi;
    p->processBlock (b, midi);

    juce::MemoryBlock state;
    p->getStateInformation (state);

    // The plug-in's own state: one attribute per identifier, in index order.
    const auto xml = pluginXmlFromHostState (state);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ORBISONAPLUGINSETTINGS");
    const auto expected = expectedTable();
    ASSERT_EQ (xml->getNumAttributes(), (int) expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (xml->getAttributeName ((int) i), expected[i].id);
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("F8"), 0.75);
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("I0"), 1.0);
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("B1"), 1.0);
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("F4"), 0.5);
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("B0"), 0.0);

    // A fresh instance restored from it reports the same values.
    auto q = load();
    ASSERT_NE (q, nullptr);
    q->setStateInformation (state.getData(), (int) state.getSize());
    const auto& pp = p->getParameters();
    const auto& qp = q->getParameters();
    ASSERT_EQ (pp.size(), qp.size());
    for (int i = 0; i < (int) expected.size(); ++i)
        EXPECT_FLOAT_EQ (qp[i]->getValue(), pp[i]->getValue()) << expected[(size_t) i].name;
    EXPECT_FLOAT_EQ (qp[indexOf (*q, "Azimuth")]->getValue(), 0.75f);
    EXPECT_EQ (qp[indexOf (*q, "Azimuth")]->getText (qp[indexOf (*q, "Azimuth")]->getValue(), 100), "90.00");
}
