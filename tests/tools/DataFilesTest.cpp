/*
 * Checks the generated and installed SOFA data. It verifies the listed files and their order, and
 * that every file opens at 44.1, 48 and 96 kHz with a delay for each measurement and ear. It also
 * checks that stored samples are finite, hold no tiny nonzero values and come with non-negative
 * delays.
 */
#include <gtest/gtest.h>

#include "SofaTestSupport.h"
#include "sofa/ResourceFiles.h"
#include "support/TestSupport.h"

#include <chrono>

using namespace orbisona;

namespace
{
// One ILD model file is expected per rate, named orbisona_ild_model_<rate>.sofa.
const char* const ildRates[] = { "22050", "32000", "44100", "48000", "88200", "96000", "176400", "192000" };

// All SOFA files of the data folder, sorted.
juce::Array<juce::File> allSofaFiles()
{
    return getSortedFileList (testsupport::dataDir(), "*.sofa");
}
} // namespace

TEST (DataFiles, ListsAndDefaults)
{
    // The folder beside the test binary is a copy of the generated data.
    const auto hrirs = getHrirFileList();
    ASSERT_GE (hrirs.size(), 4);
    EXPECT_EQ (hrirs[0].getFileName(), "hrtf_1_kemar_aligned.sofa") << "the aligned measured set is HRTF ID 1";
    for (const auto& f : hrirs)
        EXPECT_NE (f.getFileName(), "MIT_KEMAR_normal_pinna.sofa") << "the raw measured set is no longer installed";

    const auto rooms = getRoomFileList();
    ASSERT_GE (rooms.size(), 3);
    EXPECT_EQ (rooms[1].getFileName(), "room_2_treated_studio.sofa") << "the treated studio is Room ID 2";

    const auto folder = getResourceDirFile();
    EXPECT_TRUE (folder.getChildFile ("orbisona_itd_model.sofa").existsAsFile());
    for (auto rate : ildRates)
        EXPECT_TRUE (folder.getChildFile (juce::String ("orbisona_ild_model_") + rate + ".sofa").existsAsFile()) << rate;
}

TEST (DataFiles, EveryFileOpensAtCommonHostRates)
{
    const auto files = allSofaFiles();
    ASSERT_GE (files.size(), 16);
    for (const auto& file : files)
    {
        for (float rate : { 44100.0f, 48000.0f, 96000.0f })
        {
            int length = 0, err = 0;
            // The wall-clock time of each open is printed as a report only; nothing asserts on it.
            const auto start = std::chrono::steady_clock::now();
            auto easy = sofatest::open (file, rate, length, err);
            const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            ASSERT_NE (easy, nullptr) << file.getFileName() << " at " << rate << " Hz, error " << err;
            EXPECT_EQ (err, MYSOFA_OK);
            EXPECT_GT (length, 0);
            // Compared within half a hertz, since the stored rate is a float.
            EXPECT_NEAR (easy->hrtf->DataSamplingRate.values[0], rate, 0.5f);
            // Delays are present for every measurement and ear.
            EXPECT_EQ (easy->hrtf->DataDelay.elements, easy->hrtf->M * 2) << file.getFileName();
            std::printf ("  %-34s %6.0f Hz  N %7d  %.2f s\n", file.getFileName().toRawUTF8(), rate, length, seconds);
        }
        // Room files are also held to 50,000,000 bytes each.
        if (file.getFileName().startsWith ("room_"))
            EXPECT_LE (file.getSize(), 50 * 1000 * 1000) << file.getFileName();
    }
}

TEST (DataFiles, StoredValuesAreFiniteAndFlushed)
{
    for (const auto& file : allSofaFiles())
    {
        auto hrtf = sofatest::load (file);
        ASSERT_NE (hrtf, nullptr) << file.getFileName();
        EXPECT_EQ (mysofa_check (hrtf.get()), MYSOFA_OK) << file.getFileName();
        for (unsigned i = 0; i < hrtf->DataIR.elements; ++i)
        {
            const float v = hrtf->DataIR.values[i];
            ASSERT_TRUE (std::isfinite (v)) << file.getFileName();
            // Any nonzero sample smaller than 1e-20 in magnitude fails.
            ASSERT_TRUE (v == 0.0f || std::abs (v) >= 1e-20f) << file.getFileName() << " holds a near-denormal value";
        }
        // Delays may be zero but never negative.
        for (unsigned i = 0; i < hrtf->DataDelay.elements; ++i)
            ASSERT_GE (hrtf->DataDelay.values[i], 0.0f) << file.getFileName();
    }
}
