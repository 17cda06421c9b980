// orbisona-render: renders a sound file (or a test signal) through the built
// Orbisona.vst3 and writes a stereo WAV file. Run with --help for the options.

#include "Renderer.h"

#include <iostream>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    using namespace orbisona::render;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        const auto options = parseCommandLine (args);
        if (options.help)
        {
            std::cout << usageText() << std::flush;
            return 0;
        }
        if (options.listParams)
        {
            listParameters (options);
            return 0;
        }
        std::cout << render (options) << std::endl;
        return 0;
    }
    catch (const Failure& f)
    {
        std::cerr << "orbisona-render: " << f.what() << std::endl;
        return f.usage ? 2 : 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "orbisona-render: " << e.what() << std::endl;
        return 1;
    }
}
