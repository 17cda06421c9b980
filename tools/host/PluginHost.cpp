/*
 * Loads a VST3 bundle into a JUCE plug-in instance, recovers each hosted parameter's own string
 * identifier, and runs the Linux message queue for a fixed time. `parameterIdentifiers` depends on
 * `vst3ParameterId` reproducing the VST3 wrapper's numeric IDs. It also expects the instance's
 * saved state to nest a base64 "IComponent" block whose XML lists parameter identifiers as
 * attributes.
 */
#include "PluginHost.h"

namespace juce
{
// JUCE's Linux message loop step (juce_events), used to pump the queue without a modal loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace orbisona::host
{
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate,
                                                     int blockSize, juce::String& error)
{
    if (! bundle.exists())
    {
        error = "plug-in not found: " + bundle.getFullPathName();
        return nullptr;
    }
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    // Only the first description found in the bundle is instantiated below.
    format.findAllTypesForFile (descriptions, bundle.getFullPathName());
    if (descriptions.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }
    // On failure, JUCE fills error and returns null.
    return format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, error);
}

juce::String vst3ParameterId (const juce::String& identifier)
{
    // JUCE's VST3 wrapper: the identifier's string hash with the sign bit cleared.
    return juce::String ((juce::uint32) identifier.hashCode() & 0x7fffffffu);
}

juce::StringArray parameterIdentifiers (juce::AudioPluginInstance& instance)
{
    const auto& params = instance.getParameters();
    juce::StringArray ids;
    for (int i = 0; i < params.size(); ++i)
        ids.add ({});

    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    // The host's state wraps the plug-in's own state as base64 text in an "IComponent" child; if
    // any unwrapping step fails, the empty slots are returned.
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (head == nullptr || head->getChildByName ("IComponent") == nullptr)
        return ids;
    juce::MemoryBlock component;
    if (! component.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText()))
        return ids;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    if (xml == nullptr)
        return ids;

    // Every attribute name is tried as an identifier, and a slot is filled wherever its hashed ID
    // equals the hosted parameter's ID.
    for (int a = 0; a < xml->getNumAttributes(); ++a)
    {
        const auto id = xml->getAttributeName (a);
        const auto vstId = vst3ParameterId (id);
        for (int i = 0; i < params.size(); ++i)
            if (auto* hp = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]))
                if (hp->getParameterID() == vstId)
                    ids.set (i, id);
    }
    return ids;
}

void pumpMessages (int ms)
{
    // The deadline is measured in milliseconds on the high-resolution counter.
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}
} // namespace orbisona::host
