// Model files that open but cannot serve their model: an ITD model without a
// delay per direction, an ILD model with fewer than ten values per ear. Each is
// reported with the loading alert and not used.
#include <gtest/gtest.h>
#include "dsp/IldEncoder.h"
#include "dsp/ItdModel.h"
#include "sofa/SofaTestSupport.h"

using namespace orbisona;

namespace
{
using namespace sofatest;

// Calls update until it returns false, sleeping 2 ms between calls; the cap of 10000 rounds bounds
// the wait at roughly 20 seconds of sleeps should loading never settle.
void completeLoads (SofaHandler& store)
{
    for (int i = 0; i < 10000 && store.update(); ++i)
        juce::Thread::sleep (2);
}
} // namespace

TEST (ModelFiles, ItdModelWithoutADelayPerDirectionIsReportedAndGivesNoDelay)
{
    const struct
    {
        const char* name;
        DelayShape shape;
        bool usable;
    } cases[] = {
        { "a delay per direction", DelayShape::perMeasurement, true },
        { "one delay per receiver", DelayShape::perReceiver, false },
        { "no delays", DelayShape::none, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        auto content = ring (48000.0);
        content.delayShape = c.shape;
        // The per-receiver shape carries two values, one for each ear, so the file has delays but
        // none that vary with direction.
        if (c.shape == DelayShape::perReceiver)
            content.delays = { 3.0, 7.0 };
        const auto file = folder["itd.sofa"];
        ASSERT_TRUE (writeSofa (file, content));

        AlertRecorder alerts;
        int loaded = -1;
        // The callback records the length reported once the file loads; -1 shows whether it ran at
        // all.
        ItdModel model ([&] (int length) { loaded = length; });
        model.itdFile = file;
        model.prepareToPlay (48000.0, 256);
        completeLoads (model.itdSofa);
        // Reported as 16 in all three cases, so the file itself loads even when its delays are
        // rejected.
        EXPECT_EQ (loaded, 16);

        // Straight ahead, measurement 0 of the ring: delays 0 (left) and 10 (right).
        float left = -1.0f, right = -1.0f;
        model.customDelays ({ 0.0, 0.0, 1.5 }, left, right);
        if (c.usable)
        {
            EXPECT_TRUE (alerts.get().empty());
            // The ring's 10-sample gap between the ears, scaled by the model's delay scale.
            EXPECT_NEAR (right - left, 10.0f * model.customDelayScale(), 1e-3f);
        }
        else
        {
            ASSERT_EQ (alerts.get().size(), 1u);
            EXPECT_EQ (alerts.get()[0].first, "failed to load file (err " + juce::String (MYSOFA_INVALID_FORMAT) + ")");
            EXPECT_EQ (alerts.get()[0].second, file.getFullPathName());
            // The -1 starting values make these checks prove the call wrote zeros for a rejected
            // file.
            EXPECT_EQ (left, 0.0f);
            EXPECT_EQ (right, 0.0f);
        }
    }
}

TEST (ModelFiles, IldModelWithTooFewCoefficientsIsReportedAndNotInstalled)
{
    TempFolder folder;
    auto content = ring (48000.0, 5); // five values per ear: one section only
    // A unit impulse at the first value of each ear.
    content.ir = [] (int, int, int n) { return n == 0 ? 1.0 : 0.0; };
    ASSERT_TRUE (writeSofa (folder["model_48000.sofa"], content));

    AlertRecorder alerts;
    IldEncoder ild;
    // The alert below names model_48000.sofa, so the file looked up is the one carrying the
    // prepared rate of 48000 after this base name.
    ild.ildFile = folder["model.sofa"];
    ild.setPosition (0.5, 0.0, 0.3);
    ild.prepareToPlay (48000.0, 256);
    completeLoads (ild.ildSofa);
    orbisona::DirectPathSet set;
    // Updates are taken and installed as on the audio path; the five-value file must leave the set
    // without ILD.
    ild.takeUpdates (set);
    ild.install (set);

    EXPECT_FALSE (set.hasIld);
    EXPECT_FALSE (ild.isBankInstalled());
    ASSERT_EQ (alerts.get().size(), 1u);
    EXPECT_EQ (alerts.get()[0].first, "failed to load file (err " + juce::String (MYSOFA_INVALID_FORMAT) + ")");
    EXPECT_EQ (alerts.get()[0].second, folder["model_48000.sofa"].getFullPathName());
}
