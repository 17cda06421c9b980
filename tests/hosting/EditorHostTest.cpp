// The editor as a host shows it: the built Orbisona.vst3 loaded through JUCE's
// VST3 hosting, its window embedded in a host window on the X display (a bare
// virtual display under scripts/test.sh: no window manager), looked at through
// the X server's own pixels and through the module's editor description.
//
// The host installs an X error handler, as GTK and Qt hosts do; errors that
// reach it from any connection but the host's own (that is, from the plug-in)
// are counted and must not occur. Without a display every test is skipped: no
// test opens a window where there is none.

#include "HostX11.h"
#include "PluginHost.h"

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <chrono>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

juce::File bundle() { return juce::File (ORBISONA_VST3_BUNDLE); }

bool haveDisplay()
{
    return ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();
}

//==============================================================================
// The module's description of its open editors.
struct EditorReport
{
    int editors = -1;
    bool customLookAndFeel = false;
    std::vector<juce::Rectangle<int>> editorBounds;
    std::map<juce::String, juce::Rectangle<int>> children; // of the last editor listed
};

EditorReport describeEditors()
{
    EditorReport r;
    const auto module = bundle().getChildFile ("Contents/x86_64-linux/Orbisona.so").getFullPathName();
    void* handle = dlopen (module.toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return r;
    using Describe = int (*) (char*, int);
    auto describe = (Describe) dlsym (handle, "orbisona_describeOpenEditors");
    if (describe != nullptr)
    {
        std::vector<char> text ((size_t) describe (nullptr, 0) + 1);
        describe (text.data(), (int) text.size());
        juce::StringArray lines;
        lines.addLines (juce::String::fromUTF8 (text.data()));
        for (const auto& line : lines)
        {
            juce::StringArray t;
            t.addTokens (line, " ", {});
            if (t[0] == "editors")
                r.editors = t[1].getIntValue();
            else if (t[0] == "lookAndFeel")
                r.customLookAndFeel = t[1] == "custom";
            else if (t.size() == 5)
            {
                const juce::Rectangle<int> b (t[1].getIntValue(), t[2].getIntValue(), t[3].getIntValue(), t[4].getIntValue());
                if (t[0] == "editor")
                {
                    r.editorBounds.push_back (b);
                    r.children.clear();
                }
                else
                    r.children[t[0]] = b;
            }
        }
    }
    dlclose (handle);
    return r;
}

/** Pumps the host's messages until `done` or `ms` have passed. */
template <typename Done>
bool pumpUntil (Done&& done, int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (done())
            return true;
        orbisona::host::pumpMessages (10);
    }
    return done();
}

//==============================================================================
/** A plug-in instance with its editor in a host window on the desktop. */
struct HostedEditor
{
    explicit HostedEditor (juce::AudioPluginInstance& p, juce::Point<int> at = { 0, 0 })
    {
        editor.reset (p.createEditorIfNeeded());
        if (editor == nullptr)
            return;
        editor->setTopLeftPosition (at);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
    ~HostedEditor()
    {
        editor = nullptr;
    }
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

int brightness (juce::Colour c) { return juce::jmax (c.getRed(), c.getGreen(), c.getBlue()); }

/** Waits (pumping the host's messages) until the editor at `screenArea` shows
    on the screen: the panel background between two panels and the display's
    black ground, then lets one more frame through. */
bool waitUntilPainted (juce::Rectangle<int> screenArea, int ms = 5000)
{
    auto painted = [screenArea] {
        const auto shot = hostx11::grabScreen (screenArea);
        return shot.isValid() && shot.getPixelAt (267, 350).getARGB() == 0xff1f1f1fu
               && shot.getPixelAt (80, 30).getARGB() == 0xff000000u;
    };
    const bool ok = pumpUntil (painted, ms);
    orbisona::host::pumpMessages (150);
    return ok;
}

//==============================================================================
struct Box { const char* id; int x, y, w, h; };

// The window's layout (editor coordinates).
const Box layout[] = {
    { "zoomSlider", 5, 10, 50, 200 },           { "topViewButton", 14, 240, 35, 22 },
    { "rearViewButton", 14, 264, 35, 22 },      { "mainDisplay", 60, 7, 287, 287 },
    { "elevationSlider", 360, 32, 50, 260 },    { "azimuthSlider", 418, 32, 50, 260 },
    { "distanceSlider", 476, 32, 50, 260 },     { "minMaxDistanceSlider", 545, 32, 70, 260 },
    { "bypassAllButton", 12, 356, 80, 30 },     { "channelMappingComboBox", 12, 320, 128, 24 },
    { "clipLed", 109, 369, 20, 20 },            { "gainSlider", 133, 320, 75, 69 },
    { "wetSlider", 190, 320, 75, 69 },          { "bypassStudioButton", 277, 356, 80, 30 },
    { "studioOnlyButton", 277, 310, 80, 30 },   { "studioGainSlider", 357, 320, 75, 69 },
    { "eqLowSlider", 422, 360, 90, 39 },        { "eqMidSlider", 422, 330, 90, 39 },
    { "eqHighSlider", 422, 300, 90, 39 },       { "omniButton", 522, 320, 48, 28 },
    { "twoDButton", 573, 320, 48, 28 },         { "firstOrderButton", 624, 320, 48, 28 },
    { "secondOrderButton", 675, 320, 48, 28 },  { "roomComboBox", 522, 365, 200, 24 },
    { "hrirComboBox", 642, 35, 165, 24 },       { "customItdButton", 642, 69, 80, 30 },
    { "headCircumSlider", 722, 79, 85, 30 },    { "bypassHrirButton", 642, 104, 80, 30 },
    { "irCrossfadeSlider", 722, 114, 80, 30 },  { "bypassParallaxButton", 642, 159, 80, 30 },
    { "bypassIldButton", 727, 159, 80, 30 },    { "bypassDistAttenuationButton", 642, 214, 80, 30 },
    { "distGainExponentSlider", 722, 224, 80, 30 }, { "microOscillationsButton", 642, 259, 80, 30 },
    { "infoButton", 727, 259, 80, 30 },         { "noInterpolationButton", 775, 10, 32, 20 },
};

// Panel frames (x, y, w, h) and the captions' rectangles, editor coordinates.
const juce::Rectangle<int> frames[] = { { 59, 5, 289, 289 }, { 5, 5, 625, 290 }, { 5, 300, 260, 95 },
                                        { 270, 300, 545, 95 }, { 635, 5, 180, 290 } };
struct Caption { const char* text; juce::Rectangle<int> r; };
const Caption captions[] = {
    { "ELEVATION (deg)", { 360, 10, 50, 22 } },   { "AZIMUTH\n(deg)", { 418, 10, 50, 22 } },
    { "DISTANCE\n(m)", { 476, 10, 70, 22 } },     { "ZOOM", { 18, 214, 25, 1 } },
    { "WET MIX", { 190, 308, 75, 12 } },          { "GAIN", { 133, 308, 75, 12 } },
    { "GAIN STUDIO", { 357, 308, 75, 12 } },      { "L", { 464, 372, 10, 12 } },
    { "M", { 464, 342, 10, 12 } },                { "H", { 464, 312, 10, 12 } },
    { "HEAD CIRCUM.", { 722, 67, 85, 12 } },      { "ATTEN. EXP.", { 722, 212, 80, 12 } },
    { "IR XFADE DUR.", { 722, 102, 80, 12 } },    { "MIN / MAX\nATTEN. DIST.", { 535, 10, 91, 22 } },
    { "SPATIAL DETAIL", { 524, 306, 86, 22 } },   { "CURRENTLY ACTIVE HRIR:", { 644, 23, 214, 22 } },
    { "CURRENTLY ACTIVE STUDIO:", { 524, 353, 260, 22 } }, { "INPUT CHANNEL MAPPING:", { 14, 308, 166, 22 } },
    { "PERSONALIZATION", { 642, 5, 133, 22 } },   { "NEAR FIELD ENHANCEMENTS", { 642, 139, 165, 22 } },
    { "DISTANCE ATTENUATION", { 642, 194, 165, 22 } }, { "CLIP", { 107, 349, 22, 22 } },
};
const juce::Rectangle<int> logoArea { 743, 308, 54, 67 };
const juce::Rectangle<int> versionArea { 745, 378, 50, 10 };

bool onFrame (int x, int y)
{
    for (const auto& f : frames)
        if (f.expanded (2).contains (x, y) && ! f.reduced (2).contains (x, y))
            return true;
    return false;
}

class EditorHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! haveDisplay())
            GTEST_SKIP() << "no display";
        juce::String error;
        plugin = orbisona::host::loadVst3 (bundle(), sampleRate, blockSize, error);
        ASSERT_NE (plugin, nullptr) << error;
        plugin->prepareToPlay (sampleRate, blockSize);
        hostx11::resetForeignErrors();
    }
    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin = nullptr;
        EXPECT_EQ (hostx11::foreignErrorCount(), 0) << hostx11::lastForeignError();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

TEST_F (EditorHost, LayoutPanelsCaptionsAndScreenshot)
{
    ASSERT_TRUE (plugin->hasEditor());
    HostedEditor hosted (*plugin, { 0, 0 });
    ASSERT_NE (hosted.editor, nullptr);
    ASSERT_TRUE (pumpUntil ([] { return describeEditors().editors == 1; }, 5000));
    EXPECT_EQ (hosted.editor->getWidth(), 820);
    EXPECT_EQ (hosted.editor->getHeight(), 400);

    // Layout, as the module reports it.
    const auto report = describeEditors();
    EXPECT_TRUE (report.customLookAndFeel);
    ASSERT_EQ (report.editorBounds.size(), 1u);
    EXPECT_EQ (report.editorBounds[0], juce::Rectangle<int> (0, 0, 820, 400));
    EXPECT_EQ (report.children.size(), std::size (layout));
    for (const auto& b : layout)
    {
        ASSERT_EQ (report.children.count (b.id), 1u) << b.id;
        EXPECT_EQ (report.children.at (b.id), juce::Rectangle<int> (b.x, b.y, b.w, b.h)) << b.id;
    }

    // The window as the X server shows it.
    const auto screen = hosted.editor->getScreenBounds();
    ASSERT_TRUE (waitUntilPainted (screen));
    const auto shot = hostx11::grabScreen (screen);
    ASSERT_TRUE (shot.isValid());
    const juce::File png (ORBISONA_EDITOR_SCREENSHOT);
    png.deleteFile();
    {
        juce::FileOutputStream out (png);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, out));
    }

    std::vector<juce::Rectangle<int>> childAreas;
    for (const auto& b : layout)
        childAreas.emplace_back (b.x, b.y, b.w, b.h);
    auto inChild = [&] (int x, int y) {
        for (const auto& c : childAreas)
            if (c.contains (x, y))
                return true;
        return false;
    };

    // Background where nothing is drawn: between the panels and in empty corners.
    for (const auto p : { juce::Point<int> (267, 350), juce::Point<int> (632, 150), juce::Point<int> (2, 2),
                          juce::Point<int> (352, 290), juce::Point<int> (50, 391), juce::Point<int> (811, 350) })
        EXPECT_EQ (shot.getPixelAt (p.x, p.y).getARGB(), 0xff1f1f1fu) << p.toString();

    // Every frame edge is drawn along its length (where no control covers it).
    for (const auto& f : frames)
    {
        int sampled = 0, lit = 0;
        const bool thin = f.getX() == 59;
        auto sample = [&] (int x, int y) {
            if (inChild (x, y) || x < 1 || y < 1 || x >= 819 || y >= 399)
                return;
            ++sampled;
            int best = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    best = juce::jmax (best, brightness (shot.getPixelAt (x + dx, y + dy)));
            lit += best >= (thin ? 70 : 120) ? 1 : 0;
        };
        for (int x = f.getX() + 12; x < f.getRight() - 12; x += 7)
        {
            sample (x, f.getY());
            sample (x, f.getBottom());
        }
        for (int y = f.getY() + 12; y < f.getBottom() - 12; y += 7)
        {
            sample (f.getX(), y);
            sample (f.getRight(), y);
        }
        EXPECT_GT (sampled, 10) << f.toString();
        EXPECT_EQ (lit, sampled) << f.toString();
    }

    // Bright pixels outside the controls belong to a frame, a caption, the
    // logo or the version text; each caption that is not behind a control
    // shows in its rectangle.
    std::map<juce::String, int> captionPixels;
    int stray = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 820; ++x)
        {
            if (inChild (x, y) || brightness (shot.getPixelAt (x, y)) < 110)
                continue;
            bool explained = onFrame (x, y) || logoArea.contains (x, y) || versionArea.expanded (2).contains (x, y);
            for (const auto& c : captions)
                if (c.r.expanded (1, 3).contains (x, y) || (c.r.getHeight() == 1 && c.r.withHeight (12).expanded (1, 2).contains (x, y)))
                {
                    ++captionPixels[c.text];
                    explained = true;
                }
            if (! explained && ++stray <= 5)
                ADD_FAILURE() << "bright pixel outside every control, frame and caption at " << x << "," << y;
        }
    EXPECT_EQ (stray, 0);
    for (const auto& c : captions)
    {
        bool visible = false;
        for (int y = c.r.getY(); y < c.r.getBottom(); ++y)
            for (int x = c.r.getX(); x < c.r.getRight(); ++x)
                visible = visible || ! inChild (x, y);
        if (visible)
            EXPECT_GE (captionPixels[c.text], 8) << c.text;
    }
    // The logo and the version are drawn.
    int logoLit = 0, versionLit = 0;
    for (int y = logoArea.getY(); y < logoArea.getBottom(); ++y)
        for (int x = logoArea.getX(); x < logoArea.getRight(); ++x)
            logoLit += (! inChild (x, y) && brightness (shot.getPixelAt (x, y)) >= 110) ? 1 : 0;
    for (int y = versionArea.getY() - 2; y < versionArea.getBottom() + 2; ++y)
        for (int x = versionArea.getX(); x < versionArea.getRight(); ++x)
            versionLit += brightness (shot.getPixelAt (x, y)) >= 110 ? 1 : 0;
    EXPECT_GT (logoLit, 50);
    EXPECT_GT (versionLit, 8);

    // The position display's black ground and the LED's ring.
    EXPECT_EQ (shot.getPixelAt (80, 30).getARGB(), 0xff000000u);
    EXPECT_GE (brightness (shot.getPixelAt (109 + 3, 369 + 9)), 110);
}

TEST_F (EditorHost, TwoEditorsShareTheLookAndFeelUntilTheLastCloses)
{
    juce::String error;
    auto second = orbisona::host::loadVst3 (bundle(), sampleRate, blockSize, error);
    ASSERT_NE (second, nullptr) << error;
    {
        auto a = std::make_unique<HostedEditor> (*plugin, juce::Point<int> { 0, 0 });
        HostedEditor b (*second, { 0, 420 });
        ASSERT_TRUE (pumpUntil ([] { return describeEditors().editors == 2; }, 5000));
        EXPECT_TRUE (describeEditors().customLookAndFeel);
        // No help window shows up on its own when another editor opens.
        EXPECT_TRUE (waitUntilPainted (b.editor->getScreenBounds()));
        const auto screen = hostx11::grabScreen ({ 0, 0, 1280, 1024 });
        int lit = 0;
        for (int y = 830; y < 1024; y += 3)
            for (int x = 830; x < 1280; x += 3)
                lit += screen.getPixelAt (x, y).getBrightness() > 0.05f ? 1 : 0;
        EXPECT_EQ (lit, 0);

        a.reset();
        ASSERT_TRUE (pumpUntil ([] { return describeEditors().editors == 1; }, 5000));
        EXPECT_TRUE (describeEditors().customLookAndFeel);
        // The remaining window still paints in its own colours.
        b.editor->repaint();
        EXPECT_TRUE (waitUntilPainted (b.editor->getScreenBounds()));
    }
    ASSERT_TRUE (pumpUntil ([] { return describeEditors().editors == 0; }, 5000));
    EXPECT_FALSE (describeEditors().customLookAndFeel);
    second = nullptr;
}

TEST_F (EditorHost, HundredOpenCloseCyclesWhileAudioRuns)
{
    // One offline block first: it waits until every data file has loaded and
    // the studio room is folded, so that the heap measured below holds the
    // plug-in's data before and after the cycles.
    {
        plugin->setNonRealtime (true);
        juce::AudioBuffer<float> silent (2, blockSize);
        silent.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (silent, midi);
        plugin->setNonRealtime (false);
    }
    // The audio thread renders blocks all along and records its longest block.
    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::atomic<double> longestMs { 0.0 };
    std::atomic<long> waits { 0 }; // voluntary context switches inside processBlock: the audio thread waited
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        while (running)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, 0.1f * std::sin (0.05f * (float) i));
            rusage before {}, after {};
            getrusage (RUSAGE_THREAD, &before);
            const auto t0 = std::chrono::steady_clock::now();
            plugin->processBlock (buffer, midi);
            const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
            getrusage (RUSAGE_THREAD, &after);
            waits += after.ru_nvcsw - before.ru_nvcsw;
            if (ms > longestMs)
                longestMs = ms;
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    auto cycle = [this] {
        HostedEditor hosted (*plugin);
        EXPECT_TRUE (pumpUntil ([] { return describeEditors().editors == 1; }, 5000));
        orbisona::host::pumpMessages (20);
    };

    for (int i = 0; i < 5; ++i) // warm-up: caches, fonts, pictures
        cycle();
    ASSERT_TRUE (pumpUntil ([] { return describeEditors().editors == 0; }, 5000));
    malloc_trim (0);
    const auto heapBefore = mallinfo2().uordblks;
    const long blocksBefore = blocks;
    longestMs = 0.0;

    const long waitsBefore = waits;
    const int cycles = 100;
    for (int i = 0; i < cycles; ++i)
        cycle();
    ASSERT_TRUE (pumpUntil ([] { return describeEditors().editors == 0; }, 5000));
    orbisona::host::pumpMessages (200);
    const long blocksDuring = blocks - blocksBefore;
    running = false;
    audio.join();

    malloc_trim (0);
    const auto heapAfter = mallinfo2().uordblks;
    const double grownKiB = ((double) heapAfter - (double) heapBefore) / 1024.0;
    std::printf ("heap change over %d editor cycles: %.1f KiB; %ld blocks, longest %.2f ms, %ld waits\n", cycles, grownKiB,
                 blocksDuring, longestMs.load(), waits - waitsBefore);
    // One editor holds well over 30 KiB (components, help text, logo); caches
    // of JUCE and Xlib grow by about 200 KiB over the first cycles and then stay.
    EXPECT_LT (grownKiB, 512.0);
    EXPECT_FALSE (describeEditors().customLookAndFeel);
    // The audio thread kept rendering and never had to wait for the editor:
    // a wait inside processBlock is a voluntary context switch of its thread
    // (a rare one may come from the wrapper's brief callback lock).
    EXPECT_GT (blocksDuring, 1000);
    EXPECT_LE (waits - waitsBefore, 5);
    EXPECT_LT (longestMs.load(), 250.0);
}

namespace
{
/** What the host sees of one parameter: value changes and gestures. */
struct ParameterWatch : juce::AudioProcessorParameter::Listener
{
    explicit ParameterWatch (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~ParameterWatch() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
    juce::AudioProcessorParameter& param;
    int changes = 0, begins = 0, ends = 0;
};

juce::AudioProcessorParameter& parameterNamed (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            return *param;
    throw std::runtime_error ("no parameter " + name.toStdString());
}
} // namespace

TEST_F (EditorHost, MouseInTheWindowReachesTheHost)
{
    HostedEditor hosted (*plugin, { 0, 0 });
    ASSERT_TRUE (pumpUntil ([] { return describeEditors().editors == 1; }, 5000));
    ASSERT_TRUE (waitUntilPainted (hosted.editor->getScreenBounds()));
    const auto origin = hosted.editor->getScreenPosition();

    // A click on BYPASS ALL: one edit of "Bypass" inside one gesture.
    auto& bypass = parameterNamed (*plugin, "Bypass");
    ParameterWatch bypassWatch (bypass);
    ASSERT_TRUE (hostx11::sendMouse (origin + juce::Point<int> (52, 371)));
    EXPECT_TRUE (pumpUntil ([&] { return bypassWatch.ends > 0; }, 3000));
    EXPECT_GE (bypass.getValue(), 0.5f);
    EXPECT_EQ (bypassWatch.begins, 1);
    EXPECT_EQ (bypassWatch.ends, 1);

    // A drag in the top view from the right edge to the top edge moves the
    // source from the right to the front; one gesture per position parameter.
    auto& azimuth = parameterNamed (*plugin, "Azimuth");
    auto& distance = parameterNamed (*plugin, "Distance");
    ParameterWatch azimuthWatch (azimuth), distanceWatch (distance);
    const auto display = origin + juce::Point<int> (60, 7);
    ASSERT_TRUE (hostx11::sendMouse (display + juce::Point<int> (286, 143),
                                     { display + juce::Point<int> (250, 60), display + juce::Point<int> (143, 0) }));
    EXPECT_TRUE (pumpUntil ([&] { return azimuthWatch.ends > 0 && distanceWatch.ends > 0; }, 3000));
    EXPECT_GE (azimuthWatch.changes, 3);
    EXPECT_EQ (azimuthWatch.begins, 1);
    EXPECT_EQ (azimuthWatch.ends, 1);
    EXPECT_EQ (distanceWatch.begins, 1);
    // At the top edge, 0.5 pixel left of the middle: the front, one half-width
    // (1 / 3.4 m at the default zoom) away.
    const double k = 1.0 / 3.4;
    EXPECT_NEAR (-180.0 + 360.0 * azimuth.getValue(), std::atan2 (-0.5 / 143.5 * k, k) * 180.0 / juce::MathConstants<double>::pi, 0.01);
    EXPECT_NEAR (0.1 + 9.9 * distance.getValue(), std::hypot (k, 0.5 / 143.5 * k), 1e-4);

    // INFO shows the help window on the screen (bottom right, clear of the
    // editor); a second click hides it again.
    auto helpOnScreen = [] {
        const auto shot = hostx11::grabScreen ({ 900, 700, 340, 280 });
        int lit = 0;
        for (int y = 0; y < shot.getHeight(); y += 2)
            for (int x = 0; x < shot.getWidth(); x += 2)
                lit += brightness (shot.getPixelAt (x, y)) > 20 ? 1 : 0;
        return lit > 100;
    };
    EXPECT_FALSE (helpOnScreen());
    ASSERT_TRUE (hostx11::sendMouse (origin + juce::Point<int> (767, 274)));
    EXPECT_TRUE (pumpUntil (helpOnScreen, 3000));
    ASSERT_TRUE (hostx11::sendMouse (origin + juce::Point<int> (767, 274)));
    EXPECT_TRUE (pumpUntil ([&] { return ! helpOnScreen(); }, 3000));
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // The host's own X error handler, installed before any window exists.
    hostx11::installHostErrorHandler();
    return RUN_ALL_TESTS();
}
