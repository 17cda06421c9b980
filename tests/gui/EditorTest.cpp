// The editor in process: layout, bindings, the listener callbacks, the refresh
// and the process-wide look-and-feel.

#include "GuiTestSupport.h"

#include <gtest/gtest.h>
#include <cstdlib>

using namespace guitest;

namespace
{
// One expected child: its component ID and bounds, compared with getBounds, so x and y are
// relative to the editor's top-left corner.
struct Box { const char* id; int x, y, w, h; };

// The window's layout for an editor at (0, 0), 820 x 400.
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

// Finds a direct child of the editor by component ID with a linear scan, so the layout table can
// only name components the editor adds itself. It returns nullptr when nothing matches, which the
// layout test turns into a failed assertion instead of a crash.
juce::Component* child (PluginEditor& e, const char* id)
{
    // The first match wins, so a duplicated ID would hide every later component that carries it.
    for (auto* c : e.getChildren())
        if (c->getComponentID() == id)
            return c;
    return nullptr;
}

// Reads the parameter in its own units rather than normalised 0..1, so the expectations can be
// written in degrees, metres or decibels.
float plain (AudioParameterFloat2* p) { return p->plainValue(); }
} // namespace

// Checks the fixed, non-resizable 820 x 400 size and that every child sits exactly where the
// layout table puts it.
TEST (Editor, LayoutAndFixedSize)
{
    PluginProcessor proc;
    PluginEditor ed (proc);
    EXPECT_EQ (ed.getWidth(), 820);
    EXPECT_EQ (ed.getHeight(), 400);
    EXPECT_FALSE (ed.isResizable());

    // The child count must equal the table length, so a component added to the editor without a
    // table entry fails here even if every listed box matches.
    EXPECT_EQ (ed.getNumChildComponents(), (int) std::size (layout));
    for (const auto& b : layout)
    {
        // Names the component in every failure reported inside this iteration.
        SCOPED_TRACE (b.id);
        auto* c = child (ed, b.id);
        // ASSERT ends the test at the first missing ID, so the next line never dereferences a null
        // pointer.
        ASSERT_NE (c, nullptr);
        EXPECT_EQ (c->getBounds(), juce::Rectangle<int> (b.x, b.y, b.w, b.h));
        EXPECT_TRUE (c->isVisible());
    }
}

TEST (Editor, FileBoxesListTheFilesAndShowTheChoice)
{
    PluginProcessor proc;
    // Set before the editor exists, so only the constructor can bring this value into the combo
    // box.
    hostSet (proc.channelMappingParam, 2);
    PluginEditor ed (proc);
    // Lets pending asynchronous messages be delivered before the boxes are inspected.
    settle();

    const auto hrirs = getHrirFileList();
    // At least two HRIR files are required, so the per-item loop compares more than a single
    // entry.
    ASSERT_GT (hrirs.size(), 1);
    ASSERT_EQ (ed.hrirComboBox.getNumItems(), hrirs.size());
    for (int i = 0; i < hrirs.size(); ++i)
    {
        // JUCE's ComboBox reserves ID 0 for "nothing selected", so file i is expected under ID i +
        // 1.
        EXPECT_EQ (ed.hrirComboBox.getItemId (i), i + 1);
        EXPECT_EQ (ed.hrirComboBox.getItemText (i), hrirs[i].getFileNameWithoutExtension());
    }
    EXPECT_EQ (ed.roomComboBox.getNumItems(), getRoomFileList().size());
    // Worked: selected ID 1 is the first HRIR file, and room ID 2 is the second room file.
    EXPECT_EQ (ed.hrirComboBox.getSelectedId(), 1);
    EXPECT_EQ (ed.roomComboBox.getSelectedId(), 2);
    EXPECT_EQ (ed.channelMappingComboBox.getText(), "Right");
}

// Each knob and each position slider must return to its parameter default after a double-click and
// after an alt-click, and each reset must reach the host as exactly one gesture.
TEST (Editor, DoubleClickAndAltClickResetKnobsAndPositionSliders)
{
    PluginProcessor proc;
    ObservedEditor ed (proc);
    // With the refresh timer stopped, only the calls made in this test change the controls.
    ed.stopTimer();
    ed.customItdButton.triggerClick(); // the head circumference knob only works with the custom ITD
    settle();

    // Both maps pair each slider with its parameter, and both get the same checks.
    for (auto* map : { &ed.knobParams, &ed.positionSliderParams })
    {
        for (auto& [slider, param] : *map)
        {
            SCOPED_TRACE (slider->getComponentID());
            // viaAlt 0 is a double-click; 1 is a press and release with the Alt modifier held.
            for (int viaAlt = 0; viaAlt < 2; ++viaAlt)
            {
                // Away from the default, through the control itself.
                const double away = param->defaultValue == param->minimum ? param->maximum : param->minimum;
                // A parameter whose default equals its minimum is sent to the maximum, and any
                // other goes to the minimum, so the reset always has a real distance to cover.
                slider->setValue (away, juce::sendNotificationSync);
                // ASSERT, so a control that does not write its parameter aborts before the reset
                // is judged.
                ASSERT_NEAR (plain (param), away, 1e-4);

                // Created after the move away, so its counters hold only what the reset produces.
                HostObserver host (proc);
                const auto centre = slider->getLocalBounds().getCentre().toFloat();
                if (viaAlt == 1)
                {
                    slider->mouseDown (mouseAt (*slider, centre, juce::ModifierKeys::altModifier));
                    slider->mouseUp (mouseAt (*slider, centre, juce::ModifierKeys::altModifier));
                }
                else
                {
                    // Two clicks with the down position at the same point, as JUCE's own mouse
                    // handling delivers a double-click.
                    slider->mouseDoubleClick (mouseAt (*slider, centre, {}, centre, 2));
                }
                EXPECT_NEAR (plain (param), param->defaultValue, 1e-4);
                // The normalised value is checked as well, so the reset has to land on the default
                // exactly and not merely near it.
                EXPECT_FLOAT_EQ (param->getValue(), param->getDefaultValue());
                // One begin and one end: the reset must be wrapped in a single host gesture.
                EXPECT_EQ (host.begins[param->getParameterIndex()], 1);
                EXPECT_EQ (host.ends[param->getParameterIndex()], 1);
            }
        }
    }

    // The attenuation bounds have no reset.
    ed.minMaxDistanceSlider.setMinAndMaxValues (2.0, 5.0, juce::sendNotificationSync);
    // A double-click inside the two-value slider; the bounds set just before must survive
    // unchanged.
    ed.minMaxDistanceSlider.mouseDoubleClick (mouseAt (ed.minMaxDistanceSlider, { 35.0f, 100.0f }, {}, { 35.0f, 100.0f }, 2));
    EXPECT_NEAR (plain (proc.minDistanceParam), 2.0, 1e-4);
    EXPECT_NEAR (plain (proc.maxDistanceParam), 5.0, 1e-4);
}

// An eight-step drag must reach the host as one gesture with several value changes, touching no
// other parameter.
TEST (Editor, OneGesturePerDrag)
{
    PluginProcessor proc;
    PluginEditor ed (proc);
    ed.stopTimer();
    settle();

    // One knob and one position slider, cast to their common base class so one loop can handle
    // both.
    for (auto* slider : { (juce::Slider*) &ed.gainSlider, (juce::Slider*) &ed.azimuthSlider })
    {
        // Picks the parameter bound to each slider by comparing addresses.
        auto* param = slider == &ed.gainSlider ? proc.gainParam : proc.azimuthParam;
        const int index = param->getParameterIndex();
        // A new observer for each slider, so every count starts at zero.
        HostObserver host (proc);
        const float before = plain (param);

        // The drag starts at the slider's centre and moves up 6 pixels per step, 48 in all; upward
        // movement must raise the value.
        const juce::Point<float> start (slider->getWidth() / 2.0f, slider->getHeight() / 2.0f);
        slider->mouseDown (mouseAt (*slider, start));
        for (int i = 1; i <= 8; ++i)
            slider->mouseDrag (mouseAt (*slider, start.translated (0.0f, -6.0f * (float) i), {}, start, 1, true));
        // The release reports the last drag point and the original down position, as a real drag
        // would.
        slider->mouseUp (mouseAt (*slider, start.translated (0.0f, -48.0f), {}, start, 1, true));

        EXPECT_GT (plain (param), before) << slider->getComponentID();
        // At least two changes show that values were written during the drag and not only on
        // release.
        EXPECT_GE (host.changes[index], 2);
        EXPECT_EQ (host.begins[index], 1);
        EXPECT_EQ (host.ends[index], 1);
        // begins holds an entry only for a parameter that started a gesture, so a size of 1 rules
        // out any other.
        EXPECT_EQ (host.begins.size(), 1u); // no other parameter touched
    }
}

TEST (Editor, BypassStudioAndStudioOnlyExcludeEachOther)
{
    // Both switch states before the click, which switch is clicked, and both expected states
    // after.
    struct Case { bool bypassBefore, onlyBefore; bool clickBypass; bool bypassAfter, onlyAfter; };
    const Case cases[] = {
        { false, true, true, true, false },   // BYPASS STUDIO on turns STUDIO ONLY off
        { true, false, false, false, true },  // and the other way about
        { false, false, true, true, false },
        { true, false, true, false, false },  // both may be off
        { false, true, false, false, false },
    };
    for (const auto& c : cases)
    {
        // A fresh processor and editor for each case, so no state carries over from the previous
        // one.
        PluginProcessor proc;
        hostSet (proc.bypassReverbParam, c.bypassBefore);
        hostSet (proc.reverbOnlyParam, c.onlyBefore);
        ObservedEditor ed (proc);
        ed.stopTimer();
        (c.clickBypass ? ed.bypassStudioButton : ed.studioOnlyButton).triggerClick();
        settle();
        EXPECT_EQ (isOn (proc.bypassReverbParam), c.bypassAfter);
        EXPECT_EQ (isOn (proc.reverbOnlyParam), c.onlyAfter);
        EXPECT_EQ (ed.bypassStudioButton.getToggleState(), c.bypassAfter);
        EXPECT_EQ (ed.studioOnlyButton.getToggleState(), c.onlyAfter);
        // The clicked switch's parameter must reach the processor through the notifyProcessor
        // override that ObservedEditor counts.
        EXPECT_GE (ed.boolNotifications[c.clickBypass ? proc.bypassReverbParam : proc.reverbOnlyParam], 1);
    }
}

// The head circumference slider is disabled until custom ITD is on, whether the switch is clicked
// in the editor or changed by the host.
TEST (Editor, CustomItdEnablesTheHeadCircumference)
{
    PluginProcessor proc;
    PluginEditor ed (proc);
    EXPECT_FALSE (ed.headCircumSlider.isEnabled());
    ed.customItdButton.triggerClick();
    settle();
    EXPECT_TRUE (isOn (proc.itdIndividualizationParam));
    EXPECT_TRUE (ed.headCircumSlider.isEnabled());
    // The encoder's atomic flag must follow the parameter, so the audio side sees the switch.
    EXPECT_TRUE (proc.binauralEncoder.itdIndividualization.load());

    // The same from the host, seen at the next refresh.
    hostSet (proc.itdIndividualizationParam, false);
    // timerCallback is the editor's periodic refresh, called directly because the timer is not
    // relied on here.
    ed.timerCallback();
    EXPECT_FALSE (ed.customItdButton.getToggleState());
    EXPECT_FALSE (ed.headCircumSlider.isEnabled());
    EXPECT_FALSE (proc.binauralEncoder.itdIndividualization.load());
}

TEST (Editor, RadioButtonsAreExclusiveAndInformTheProcessor)
{
    PluginProcessor proc;
    ObservedEditor ed (proc);
    ed.stopTimer();
    settle();
    EXPECT_TRUE (ed.twoDButton.getToggleState()); // "Reverb Order" default 1
    EXPECT_TRUE (ed.topViewButton.getToggleState());

    HostObserver host (proc);
    const int orderIndex = proc.reverbOrderParam->getParameterIndex();
    const int viewIndex = proc.viewIdParam->getParameterIndex();

    ed.secondOrderButton.triggerClick();
    settle();
    // Worked: the second-order button writes order 3, while the 2D button stands for the default
    // 1.
    EXPECT_EQ (proc.reverbOrderParam->intValue(), 3);
    EXPECT_FALSE (ed.twoDButton.getToggleState());
    EXPECT_TRUE (ed.secondOrderButton.getToggleState());
    EXPECT_EQ (ed.intNotifications[proc.reverbOrderParam], 1);

    // Clicking the button that is already on writes its order again and informs again.
    host.clear();
    ed.secondOrderButton.triggerClick();
    settle();
    EXPECT_TRUE (ed.secondOrderButton.getToggleState());
    EXPECT_EQ (host.changes[orderIndex], 1);
    EXPECT_EQ (ed.intNotifications[proc.reverbOrderParam], 2);

    // Top when the view is already the top view: nothing written, processor informed.
    host.clear();
    ed.topViewButton.triggerClick();
    settle();
    // count is used rather than operator[], which would insert a zero entry; no entry at all means
    // nothing was written.
    EXPECT_EQ (host.changes.count (viewIndex), 0u);
    EXPECT_EQ (ed.intNotifications[proc.viewIdParam], 1);

    ed.rearViewButton.triggerClick();
    settle();
    EXPECT_EQ (proc.viewIdParam->intValue(), 1);
    EXPECT_FALSE (ed.topViewButton.getToggleState());
    // viewMode 1 is the rear view, matching the view parameter's value.
    EXPECT_EQ (ed.mainDisplay->viewMode, 1);
    // The top click added no gesture, so these counts belong to the rear click alone.
    EXPECT_EQ (host.begins[viewIndex], 1);
    EXPECT_EQ (host.ends[viewIndex], 1);
}

// Slider changes must reach the display synchronously, without waiting for a refresh tick.
TEST (Editor, PositionSlidersRedrawTheDisplayAtOnce)
{
    PluginProcessor proc;
    PluginEditor ed (proc);
    ed.stopTimer();
    auto& d = *ed.mainDisplay;
    constexpr double pi = juce::MathConstants<double>::pi;

    ed.azimuthSlider.setValue (-90.0, juce::sendNotificationSync);
    // The display holds angles in radians: -90 degrees becomes -pi/2.
    EXPECT_NEAR (d.sourceAzimuth, -pi / 2.0, 1e-6);
    EXPECT_NEAR (d.sourceX, -0.3, 1e-6); // to the left at the default 0.3 m
    ed.elevationSlider.setValue (30.0, juce::sendNotificationSync);
    EXPECT_NEAR (d.sourceElevation, pi / 6.0, 1e-6);
    ed.distanceSlider.setValue (2.0, juce::sendNotificationSync);
    EXPECT_NEAR (d.sourceDistance, 2.0, 1e-6);
    EXPECT_NEAR (d.sourceZ, 1.0, 1e-5); // 2 m x sin 30 degrees
    ed.zoomSlider.setValue (2.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (d.zoomFactor, 2.5f);
    // Both ends of the two-value slider must reach the display's attenuation bounds.
    ed.minMaxDistanceSlider.setMinAndMaxValues (0.5, 3.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (d.minAttenuationDistance, 0.5f);
    EXPECT_FLOAT_EQ (d.maxAttenuationDistance, 3.0f);
}

TEST (Editor, ComboBoxWritesOnlyAChangedChoice)
{
    PluginProcessor proc;
    PluginEditor ed (proc);
    ed.stopTimer();
    settle();
    HostObserver host (proc);
    const int index = proc.channelMappingParam->getParameterIndex();

    ed.channelMappingComboBox.setSelectedId (3, juce::sendNotificationSync); // the current value
    // JUCE sends no change notification when the selected ID stays the same, so the listener is
    // invoked by hand to show that it writes nothing.
    ed.comboBoxChanged (&ed.channelMappingComboBox);
    EXPECT_EQ (host.changes.count (index), 0u);

    // A real change, which must be written once inside its own gesture.
    ed.channelMappingComboBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (proc.channelMappingParam->intValue(), 1);
    EXPECT_EQ (host.changes[index], 1);
    EXPECT_EQ (host.begins[index], 1);
    EXPECT_EQ (host.ends[index], 1);
}

// The info button shows and hides the help window; the window's close button hides it without
// touching the button.
TEST (Editor, InfoButtonShowsTheHelpAgainAfterItsCloseButton)
{
    PluginProcessor proc;
    PluginEditor ed (proc);
    ASSERT_FALSE (ed.infoWindow->isVisible());

    ed.infoButton.triggerClick();
    settle();
    EXPECT_TRUE (ed.infoWindow->isVisible());
    EXPECT_EQ (ed.infoWindow->isOnDesktop(), InfoDocumentWindow::desktopHasDisplay()); // a native window only with a display
    EXPECT_TRUE (ed.infoButton.getToggleState());

    ed.infoWindow->closeButtonPressed();
    EXPECT_FALSE (ed.infoWindow->isVisible());
    EXPECT_TRUE (ed.infoButton.getToggleState()); // the button keeps its own state

    // The button was still on, so this click turns it off, yet the window reappears: a hidden
    // window is shown again on any click.
    ed.infoButton.triggerClick();
    settle();
    EXPECT_TRUE (ed.infoWindow->isVisible());
    EXPECT_FALSE (ed.infoButton.getToggleState());

    // A further click while the window is visible hides it.
    ed.infoButton.triggerClick();
    settle();
    EXPECT_FALSE (ed.infoWindow->isVisible());
}

TEST (Editor, RefreshForwardsAHostChangeOfReverbOrderOnce)
{
    PluginProcessor proc;
    ObservedEditor ed (proc);
    ed.stopTimer();
    ed.timerCallback(); // the first tick hands the current order over once
    EXPECT_EQ (ed.intNotifications[proc.reverbOrderParam], 1);
    // An unchanged order sends nothing on the next tick.
    ed.timerCallback();
    EXPECT_EQ (ed.intNotifications[proc.reverbOrderParam], 1);

    hostSet (proc.reverbOrderParam, 0);
    ed.timerCallback();
    ed.timerCallback();
    ed.timerCallback();
    // Three ticks after one host change give one more notification, so the refresh remembers the
    // last order it forwarded.
    EXPECT_EQ (ed.intNotifications[proc.reverbOrderParam], 2);
    EXPECT_TRUE (ed.twoDButton.getToggleState()); // the buttons are not refreshed
    EXPECT_FALSE (ed.omniButton.getToggleState());
}

TEST (Editor, RefreshShowsHostChangesWithinOneTick)
{
    PluginProcessor proc;
    // Set before construction, so STUDIO ONLY starts switched on.
    hostSet (proc.reverbOnlyParam, true);
    ObservedEditor ed (proc);
    ed.stopTimer();
    settle();

    // A switch changed by the host shows at the next tick and runs its click
    // handling: BYPASS STUDIO on turns STUDIO ONLY (and its parameter) off.
    hostSet (proc.bypassReverbParam, true);
    ed.timerCallback();
    EXPECT_TRUE (ed.bypassStudioButton.getToggleState());
    EXPECT_FALSE (ed.studioOnlyButton.getToggleState());
    EXPECT_FALSE (isOn (proc.reverbOnlyParam));
    EXPECT_EQ (ed.boolNotifications[proc.bypassReverbParam], 1);

    // Knobs follow any change; position sliders and the display follow changes
    // beyond one slider interval.
    hostSet (proc.gainParam, -12.5f);
    hostSet (proc.azimuthParam, 45.0f);
    ed.timerCallback();
    // Exact equality: the knob takes the host's value as it stands.
    EXPECT_DOUBLE_EQ (ed.gainSlider.getValue(), -12.5);
    EXPECT_NEAR (ed.azimuthSlider.getValue(), 45.0, 1e-4);
    EXPECT_NEAR (ed.mainDisplay->sourceAzimuth, juce::MathConstants<double>::pi / 4.0, 1e-5);

    hostSet (proc.azimuthParam, 45.05f); // less than the 0.1 interval
    ed.timerCallback();
    // Neither the slider nor the display moves for this sub-interval change.
    EXPECT_NEAR (ed.azimuthSlider.getValue(), 45.0, 1e-4);
    EXPECT_NEAR (ed.mainDisplay->sourceAzimuth, juce::MathConstants<double>::pi / 4.0, 1e-5);

    // File boxes and attenuation bounds.
    hostSet (proc.roomIdParam, 3);
    hostSet (proc.minDistanceParam, 0.5f);
    hostSet (proc.maxDistanceParam, 4.0f);
    ed.timerCallback();
    EXPECT_EQ (ed.roomComboBox.getSelectedId(), 3);
    EXPECT_NEAR (ed.minMaxDistanceSlider.getMinValue(), 0.5, 1e-6);
    EXPECT_NEAR (ed.minMaxDistanceSlider.getMaxValue(), 4.0, 1e-6);
    // The two-value slider's text shows both bounds whatever value it is given, here 0.0.
    EXPECT_EQ (ed.minMaxDistanceSlider.getTextFromValue (0.0),
               juce::String (0.5) + ", " + juce::String (4.0));
}

TEST (Editor, ClipLedFollowsTheFlagAndClearsIt)
{
    PluginProcessor proc;
    PluginEditor ed (proc);
    ed.stopTimer();
    auto& led = *ed.clipLed;
    const auto centre = led.getLocalBounds().getCentre().toFloat();

    // An unlit LED ignores clicks and leaves the flag alone.
    proc.outputClipped = true;
    led.mouseDown (mouseAt (led, centre));
    EXPECT_TRUE (proc.outputClipped.load());

    ed.timerCallback();
    EXPECT_TRUE (led.isLit);

    // A click on a lit LED turns it off and clears the processor's flag.
    led.mouseDown (mouseAt (led, centre));
    EXPECT_FALSE (led.isLit);
    EXPECT_FALSE (proc.outputClipped.load());

    // With the flag cleared, the next tick leaves the LED off.
    ed.timerCallback();
    EXPECT_FALSE (led.isLit);

    // The next clip lights it again within one tick.
    proc.outputClipped = true;
    ed.timerCallback();
    EXPECT_TRUE (led.isLit);
}

// While any editor is open, the newest open editor's look-and-feel is the process default, and the
// earlier default returns once all are closed.
TEST (Editor, LookAndFeelIsTheEditorsWhileOpenAndRestoredAfter)
{
    // Kept by address, so the restore can be checked by identity.
    auto& before = juce::LookAndFeel::getDefaultLookAndFeel();
    PluginProcessor procA, procB;
    {
        auto a = std::make_unique<PluginEditor> (procA);
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &a->customLookAndFeel);
        auto b = std::make_unique<PluginEditor> (procB);
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &b->customLookAndFeel);

        // Closing the first editor leaves the second its colours.
        a.reset();
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &b->customLookAndFeel);
        // The opaque dark grey background shows the second editor's colours are still in effect.
        EXPECT_EQ (b->findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xff1f1f1f));

        // Reopened and closed while the other one stays open.
        a = std::make_unique<PluginEditor> (procA);
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &a->customLookAndFeel);
        a.reset();
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &b->customLookAndFeel);
    }
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &before);

    // Desktop component count before the loop; every editor built in the loop must give back
    // anything it adds.
    const int desktopComponents = juce::Desktop::getInstance().getNumComponents();
    // A hundred open and close cycles, so any leaked window, look-and-feel or registry entry would
    // pile up.
    for (int i = 0; i < 100; ++i)
    {
        PluginEditor e (procA);
        settle();
    }
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &before);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopComponents);
    // After every editor is destroyed, the registry of open editors must be empty.
    EXPECT_TRUE (PluginEditor::getOpenEditors().isEmpty());
}

// Without a display the editor can still be built and destroyed (a host may do
// so to query it); it must not try to open a window. Runs in a child process
// with no reachable X server.
TEST (Editor, BuiltWithoutADisplayOpensNoWindow)
{
    // Set only in the child process launched below.
    if (std::getenv ("ORBISONA_NO_DISPLAY_CHILD") != nullptr)
    {
        // If a display is found anyway, the child stops here and the parent sees a failure.
        ASSERT_TRUE (juce::Desktop::getInstance().getDisplays().displays.isEmpty());
        PluginProcessor proc;
        {
            PluginEditor ed (proc);
            ed.infoButton.triggerClick();
            testsupport::pumpMessages (50);
            EXPECT_FALSE (ed.infoWindow->isOnDesktop());
            // Zero desktop components: clicking info in this state created no native window.
            EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);
        }
        // Returns so the child never launches a child of its own.
        return;
    }

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // Runs only this test in the child, with DISPLAY and XAUTHORITY pointing at no usable X server
    // and all output discarded.
    const auto command = "env ORBISONA_NO_DISPLAY_CHILD=1 DISPLAY=:65533 XAUTHORITY=/nonexistent '" + self
                         + "' --gtest_filter=Editor.BuiltWithoutADisplayOpensNoWindow > /dev/null 2>&1";
    // std::system returns 0 only when the child exits 0, that is, when its gtest run passed.
    EXPECT_EQ (std::system (command.toRawUTF8()), 0);
}
