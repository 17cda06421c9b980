/*
 * Checks that alertWindowLoadingError raises exactly one alert per call. The title must carry the
 * numeric error code, including a negative one. The message must be the path decoded as UTF-8, and
 * a null path must give an empty message.
 */
#include "sofa/AlertWindowLoadingError.h"
#include "sofa/SofaTestSupport.h"

#include <gtest/gtest.h>

using namespace orbisona;

TEST (AlertWindowLoadingError, TitleCarriesTheCodeAndTheMessageIsThePath)
{
    // One case has a path with non-ASCII UTF-8 bytes, so the expected message is built with
    // juce::String::fromUTF8 and the bytes compare as decoded text.
    const struct
    {
        int code;
        const char* path;
        const char* title;
    } cases[] = {
        { 10000, "/data/sets/broken.sofa", "failed to load file (err 10000)" },
        { -1, "/nowhere/missing.sofa", "failed to load file (err -1)" },
        { 10003, "/data/d\xc3\xa9j\xc3\xa0 vu.sofa", "failed to load file (err 10003)" },
    };

    for (const auto& c : cases)
    {
        // Each case gets a fresh recorder, so the size check of 1 counts only the alert from this
        // case's call.
        sofatest::AlertRecorder recorder;
        alertWindowLoadingError (c.path, c.code);
        const auto alerts = recorder.get();
        ASSERT_EQ (alerts.size(), 1u);
        EXPECT_EQ (alerts[0].first, c.title);
        EXPECT_EQ (alerts[0].second, juce::String::fromUTF8 (c.path));
    }
}

TEST (AlertWindowLoadingError, NullPathGivesAnEmptyMessage)
{
    sofatest::AlertRecorder recorder;
    alertWindowLoadingError (nullptr, 10001);
    const auto alerts = recorder.get();
    ASSERT_EQ (alerts.size(), 1u);
    EXPECT_EQ (alerts[0].first, "failed to load file (err 10001)");
    EXPECT_TRUE (alerts[0].second.isEmpty());
}
