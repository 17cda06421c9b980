// Writes the SOFA seed corpus of the SOFA fuzz target with the store tests'
// own SOFA writer: small SimpleFreeFieldHRIR sets that open, in the shapes the
// store handles (delays per measurement, per receiver, none; one and several
// distances, the poles, rates that need resampling).
//
// Usage: orbisona-make-sofa-seeds FOLDER

#include "sofa/SofaTestSupport.h"

#include <cmath>
#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();
    bool ok = true;

    ok &= sofatest::writeSofa (folder.getChildFile ("ring-48k.sofa"), sofatest::ring (48000.0, 16));

    auto perReceiver = sofatest::ring (96000.0, 24);
    perReceiver.delayShape = sofatest::DelayShape::perReceiver;
    perReceiver.delays = { 2.0, 5.0 };
    ok &= sofatest::writeSofa (folder.getChildFile ("ring-96k-receiver-delays.sofa"), perReceiver);

    auto noDelay = sofatest::ring (22050.0, 8);
    noDelay.delayShape = sofatest::DelayShape::none;
    ok &= sofatest::writeSofa (folder.getChildFile ("ring-22k-no-delay.sofa"), noDelay);

    // Two distances, the poles and a few elevations; decaying noise responses.
    sofatest::SofaContent sphere;
    sphere.sampleRate = 48000.0;
    sphere.filterLength = 32;
    for (double distance : { 0.5, 2.0 })
    {
        sphere.positions.push_back ({ 0.0, 90.0, distance });
        sphere.positions.push_back ({ 0.0, -90.0, distance });
        for (double elevation : { -40.0, 0.0, 40.0 })
            for (double azimuth = 0.0; azimuth < 360.0; azimuth += 60.0)
                sphere.positions.push_back ({ azimuth, elevation, distance });
    }
    for (size_t m = 0; m < sphere.positions.size(); ++m)
    {
        sphere.delays.push_back ((double) (m % 7));
        sphere.delays.push_back ((double) (m % 5));
    }
    sphere.ir = [] (int m, int r, int n) { return std::exp (-0.2 * n) * std::sin (1.0 + m * 0.7 + r * 1.3 + n * 2.1); };
    ok &= sofatest::writeSofa (folder.getChildFile ("sphere-two-distances.sofa"), sphere);

    std::printf ("%s\n", ok ? "written" : "failed");
    return ok ? 0 : 1;
}
