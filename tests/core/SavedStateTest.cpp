// The saved state: the binary envelope around one XML element with the 33
// normalised values, and the rules for loading damaged or foreign blocks.
#include <gtest/gtest.h>
#include "core/PluginProcessor.h"
#include "sofa/ResourceFiles.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace orbisona;

namespace
{
// Builds a state block in the layout the first test checks: a 4-byte magic value, a 4-byte length,
// the UTF-8 text, then one zero byte. writeInt writes little-endian, which the checks with
// ByteOrder::littleEndianInt rely on. A negative lengthField means "use the real byte count", and
// any other value lets a test write a length that disagrees with the text. For example, text
// "<a/>" gives 4 + 4 + 4 + 1 = 13 bytes with a length field of 4.
juce::MemoryBlock envelope (const juce::String& xmlText, int lengthField = -1)
{
    juce::MemoryBlock mb;
    juce::MemoryOutputStream out (mb, false);
    out.writeInt (0x21324356);
    // toStdString yields UTF-8, so size() counts bytes rather than characters; the non-ASCII case
    // in LoadingRules depends on this, since each accented letter there takes two bytes.
    const auto utf8 = xmlText.toStdString();
    out.writeInt (lengthField >= 0 ? lengthField : (int) utf8.size());
    out.write (utf8.data(), utf8.size());
    out.writeByte (0);
    // Flushing while the stream is still alive makes mb hold exactly the bytes written before it
    // is returned.
    out.flush();
    return mb;
}

// Snapshot of every parameter's normalised value in getParameters() order; comparing two snapshots
// with EXPECT_EQ checks all of them exactly, element by element.
std::vector<float> values (PluginProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}

// Skips the 8 header bytes and drops the trailing zero byte, hence size - 9; a 100-byte block
// yields its 91 text bytes. The block must be at least 9 bytes long.
juce::String xmlText (const juce::MemoryBlock& mb)
{
    return juce::String::fromUTF8 (static_cast<const char*> (mb.getData()) + 8, (int) mb.getSize() - 9);
}
} // namespace

TEST (SavedState, FreshInstanceWritesTheEnvelopeAndEveryParameterInOrder)
{
    PluginProcessor p;
    juce::MemoryBlock mb;
    mb.append ("junk", 4); // replaced, not appended to
    p.getStateInformation (mb);

    const auto* bytes = static_cast<const uint8_t*> (mb.getData());
    // The header and the last byte are indexed below, so a block of 9 bytes or fewer stops the
    // test here.
    ASSERT_GT (mb.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The length field counts only the text: the total size minus the 8 header bytes and the
    // trailing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (uint32_t) mb.getSize() - 9);
    EXPECT_EQ (bytes[mb.getSize() - 1], 0);

    const auto text = xmlText (mb);
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORBISONAPLUGINSETTINGS B0=\"0.0\""));
    EXPECT_TRUE (text.endsWith ("/>"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (xml->getNumAttributes(), 33);
    const char* order[] = { "B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "B9", "B10", "B11", "B12",
                            "I0", "I1", "I2", "I3", "I4", "F2", "F3", "F4", "F5", "F51", "F52", "F53",
                            "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13" };
    for (int i = 0; i < 33; ++i)
        EXPECT_EQ (xml->getAttributeName (i), order[i]);

    // Values are stored normalised as (plain - min) / (max - min) and compared after narrowing to
    // float. For example, F9's plain 0.3 over 0.1 to 10.0 gives 0.2 / 9.9, about 0.0202. I0 at 1/3
    // is order 1 of 0 to 3, since I0 feeds reverbOrderParam in the overflow test.
    EXPECT_EQ ((float) xml->getDoubleAttribute ("I0"), 1.0f / 3.0f);
    EXPECT_EQ ((float) xml->getDoubleAttribute ("I4"), 1.0f);
    EXPECT_EQ ((float) xml->getDoubleAttribute ("F4"), 40.0f / 55.0f);
    EXPECT_EQ ((float) xml->getDoubleAttribute ("F9"), (0.3f - 0.1f) / 9.9f);
    EXPECT_EQ ((float) xml->getDoubleAttribute ("F13"), (0.05f - 0.01f) / 0.99f);
}

// Seed 7 makes the random values repeatable. EXPECT_EQ on float vectors demands bit-identical
// values, so the saved decimal text must carry enough digits for each float to parse back exactly.
TEST (SavedState, RoundTripsEveryParameterToTheSameFloat)
{
    PluginProcessor a, b;
    juce::Random r (7);
    for (auto* param : a.getParameters())
        param->setValueNotifyingHost (r.nextFloat());
    juce::MemoryBlock mb;
    a.getStateInformation (mb);
    b.setStateInformation (mb.getData(), (int) mb.getSize());
    EXPECT_EQ (values (a), values (b));
}

TEST (SavedState, LoadingRules)
{
    PluginProcessor source;
    // Non-default values show whether a load took effect: azimuth 0.75 is written as F8="0.75" and
    // gain 0.1 as F4, and the cases below edit those attributes.
    source.azimuthParam->setValueNotifyingHost (0.75f);
    source.gainParam->setValueNotifyingHost (0.1f);
    juce::MemoryBlock saved;
    source.getStateInformation (saved);
    const auto text = xmlText (saved);

    {   // lower-case root tag loads normally
        PluginProcessor p;
        // The root tag is matched without regard to case.
        const auto mb = envelope (text.replace ("ORBISONAPLUGINSETTINGS", "orbisonapluginsettings"));
        p.setStateInformation (mb.getData(), (int) mb.getSize());
        EXPECT_FLOAT_EQ (p.azimuthParam->getValue(), 0.75f);
    }
    {   // text beyond ASCII (valid UTF-8) loads normally
        PluginProcessor p;
        // Inserts an unknown attribute holding multibyte UTF-8 ahead of F8; it is passed over, and
        // the known values still load.
        const auto mb = envelope (text.replace ("F8=", juce::String::fromUTF8 ("Note=\"\xc3\xa9t\xc3\xa9 \xe2\x80\x94\" F8=")));
        p.setStateInformation (mb.getData(), (int) mb.getSize());
        EXPECT_FLOAT_EQ (p.azimuthParam->getValue(), 0.75f);
    }
    {   // a missing attribute keeps the current value; a non-number reads as 0
        PluginProcessor p;
        p.azimuthParam->setValueNotifyingHost (0.25f);
        // With F8 removed, azimuth keeps the 0.25 set just before. F4="abc" reads as 0, so gain
        // drops to 0. X4 and Y (which now carries F4's old value) are unknown names and are
        // ignored.
        const auto mb = envelope (text.replace ("F8=\"0.75\"", "").replace ("F4=", "X4=\"1\" F4=\"abc\" Y="));
        p.setStateInformation (mb.getData(), (int) mb.getSize());
        EXPECT_FLOAT_EQ (p.azimuthParam->getValue(), 0.25f);
        EXPECT_FLOAT_EQ (p.gainParam->getValue(), 0.0f);
    }

    // Blocks that must change nothing.
    std::vector<juce::MemoryBlock> ignored;
    // Each block in this list must leave every parameter at its fresh value: a bare 8-byte header,
    // a length field of zero, a foreign root tag, text that is not XML, a changed first magic
    // byte, and a block cut in half.
    ignored.push_back (juce::MemoryBlock (saved.getData(), 8));
    ignored.push_back (envelope (text, 0));
    ignored.push_back (envelope (text.replace ("ORBISONAPLUGINSETTINGS", "OTHERPLUGIN")));
    ignored.push_back (envelope ("not xml at all"));
    {
        auto wrongMagic = saved;
        static_cast<char*> (wrongMagic.getData())[0] = 'X';
        ignored.push_back (wrongMagic);
    }
    ignored.push_back (juce::MemoryBlock (saved.getData(), saved.getSize() / 2)); // truncated
    // Not valid UTF-8 (JUCE's XML reader ran past the end of such a text):
    // lead bytes without their continuation bytes, in the header and at the end.
    for (const char* bad : { "<?xml version=\"1\xff\xff\xff\xff\"?> <ORBISONAPLUGINSETTINGS F8=\"0.25\"/>",
                             "<ORBISONAPLUGINSETTINGS F8=\"0.25\"/>\xf0",
                             "<ORBISONAPLUGINSETTINGS F8=\"0.25\xe2\x80\"/>" })
    {
        // Unlike envelope, these blocks have no trailing zero byte and a length of exactly strlen,
        // so the text ends right after the bad bytes.
        juce::MemoryBlock mb;
        juce::MemoryOutputStream out (mb, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) std::strlen (bad));
        out.write (bad, std::strlen (bad));
        out.flush();
        ignored.push_back (mb);
    }

    // A fresh processor per block keeps one block's effect from hiding another's, and the index
    // names the failing block.
    for (size_t i = 0; i < ignored.size(); ++i)
    {
        PluginProcessor p;
        const auto before = values (p);
        p.setStateInformation (ignored[i].getData(), (int) ignored[i].getSize());
        EXPECT_EQ (values (p), before) << "block " << i;
    }
    // A null pointer with size 0, and a 3-byte prefix shorter than the header, only have to
    // return; nothing is checked afterwards.
    PluginProcessor p;
    p.setStateInformation (nullptr, 0);
    p.setStateInformation (saved.getData(), 3);
}

TEST (SavedState, FileChoicesMapProportionallyOntoAnotherListLength)
{
    // A choice saved with 12 files, restored where `count` files exist:
    // normalised (v - 1) / 11 becomes nearest((v - 1) / 11 * (count - 1)) + 1.
    PluginProcessor p;
    // With fewer than two files, count - 1 is 0 and every saved choice would map to 1, so the test
    // has nothing to tell apart.
    const int count = getHrirFileList().size();
    if (count < 2)
        GTEST_SKIP() << "needs at least two HRIR sets";
    for (int saved : { 1, 6, 12 })
    {
        p.hrtfIdParam->setValueNotifyingHost ((float) (saved - 1) / 11.0f);
        // The formula is evaluated in float and then rounded with nearbyint, which rounds halves
        // to even under the default mode. For example, with 5 files, saved 6 gives 5/11 × 4 ≈
        // 1.82, which rounds to 2, so the expected value is 3.
        const int expected = (int) std::nearbyint ((double) ((float) (saved - 1) / 11.0f * (float) (count - 1))) + 1;
        EXPECT_EQ (p.hrtfIdParam->intValue(), expected) << saved;
    }
}

TEST (SavedState, RandomlyMutatedStatesNeverCrashOrProduceNaN)
{
    PluginProcessor source;
    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    PluginProcessor p;
    // The processor is prepared at 48 kHz with 64-sample blocks to match the buffer, because
    // processBlock runs after every load.
    p.prepareToPlay (48000.0, 64);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> audio (2, 64);
    juce::Random r (42);
    // Seed 42 makes all 10000 mutated blocks reproducible.
    for (int iteration = 0; iteration < 10000; ++iteration)
    {
        auto mb = saved;
        auto* bytes = static_cast<uint8_t*> (mb.getData());
        const int mutations = 1 + r.nextInt (8);
        for (int m = 0; m < mutations; ++m)
        {
            const int at = r.nextInt ((int) mb.getSize());
            switch (r.nextInt (4))
            {
                case 0: bytes[at] = (uint8_t) r.nextInt (256); break;
                // The literal has 18 characters, so nextInt (18) picks one of them and never its
                // terminating zero.
                case 1: bytes[at] = (uint8_t) "0123456789.-e\"<>= "[r.nextInt (18)]; break;
                case 2: mb.setSize ((size_t) at); bytes = static_cast<uint8_t*> (mb.getData()); break; // truncate (may move the data)
                default: bytes[at] ^= (uint8_t) (1 << r.nextInt (8)); break;
            }
            // An empty block leaves no byte to mutate, so mutation stops; setStateInformation then
            // receives size 0.
            if (mb.getSize() == 0)
                break;
        }
        p.setStateInformation (mb.getData(), (int) mb.getSize());

        // The input is refilled each iteration because processBlock works in place and overwrote
        // it with the last output.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                audio.setSample (c, i, 0.5f * std::sin (0.1f * (float) (i + c)));
        p.processBlock (audio, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                ASSERT_TRUE (std::isfinite (audio.getSample (c, i))) << "iteration " << iteration;
    }
}

TEST (SavedState, NumbersBeyondAnyRangeSaturateInsteadOfOverflowing)
{
    // Exponents and digit strings longer than any integer type: the values
    // saturate to the float range (whole-number parameters then clamp), and
    // a value that is not a number is ignored.
    PluginProcessor source;
    juce::MemoryBlock saved;
    source.getStateInformation (saved);
    auto text = xmlText (saved);
    // Replaces the value of attribute id in text. The key is a space, the id, an equals sign and a
    // quote, so only a whole attribute name matches, and the value runs up to the next quote.
    auto setAttribute = [&text] (const char* id, const juce::String& value) {
        const auto key = juce::String (" ") + id + "=\"";
        const int at = text.indexOf (key) + key.length();
        text = text.replaceSection (at, text.indexOfChar (at, '"') - at, value);
    };
    constexpr float largest = std::numeric_limits<float>::max();
    // The exponent overflows, so azimuth saturates to the largest float; F7 below saturates
    // elevation to its negative.
    setAttribute ("F8", "1e99999999999999999999");
    setAttribute ("F7", "-1e99999999999999999999");
    // The exponent underflows, so gain becomes 0.
    setAttribute ("F4", "0.1e-99999999999999999999");
    // The digit string exceeds any integer type; the value saturates and reverb order clamps to 3.
    setAttribute ("I0", "99999999999999999999999999999999999999999");
    setAttribute ("I4", "-1e400");
    // This is 25 × 10^-3002 × 10^3000 = 0.25, so distance reads 0.25 despite the 3000 zeros and
    // the huge exponent.
    setAttribute ("F9", "0." + juce::String::repeatedString ("0", 3000) + "25e3000");
    // This is 10^400 × 10^-400 = 1, so the bypass switch reads on.
    setAttribute ("B3", "1" + juce::String::repeatedString ("0", 400) + "e-400");
    // NaN is ignored, so F6 leaves head circumference at the 0.25 set below.
    setAttribute ("F6", "NaN");

    PluginProcessor p;
    p.headCircumParam->setValueNotifyingHost (0.25f);
    const auto mb = envelope (text);
    p.setStateInformation (mb.getData(), (int) mb.getSize());
    // Exact equality with the largest float shows that the value saturates rather than becoming
    // infinite.
    EXPECT_EQ (p.azimuthParam->getValue(), largest);
    EXPECT_EQ (p.elevationParam->getValue(), -largest);
    EXPECT_EQ (p.gainParam->getValue(), 0.0f);
    EXPECT_EQ (p.reverbOrderParam->intValue(), 3);
    EXPECT_EQ (p.channelMappingParam->intValue(), 1);
    EXPECT_FLOAT_EQ (p.distanceParam->getValue(), 0.25f);
    EXPECT_TRUE (p.bypassDistGainParam->get());
    EXPECT_FLOAT_EQ (p.headCircumParam->getValue(), 0.25f);
}
