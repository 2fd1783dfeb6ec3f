// The editing gestures against a recording controller and window: drags, keys, wheel, the
// PERSPECTIVE switch, the ends of a gesture and the poll.
#include "editor/edit_gestures.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "edit_recorder.h"

namespace kiro::editor {
namespace {

using ::testing::ElementsAre;
using Calls = std::vector<std::string>;

// Points in skin units that hit the control or the switch side they are used for in the tests
// below; kEmpty hits nothing. Moving a control on the skin means moving its point here.
constexpr SkinPoint kTone = {800.0f, 485.0f};
constexpr SkinPoint kBody = {1060.0f, 485.0f};
constexpr SkinPoint kCurve = {630.0f, 842.0f};
constexpr SkinPoint kEmpty = {200.0f, 200.0f};
constexpr SkinPoint kAudienceSide = {250.0f, 845.0f};
constexpr SkinPoint kPlayerSide = {100.0f, 845.0f};
// The x stays on the output slider, so only the height varies; a smaller y is further up and gives
// a higher value.
constexpr SkinPoint sliderAt(float y) { return {1316.0f, y}; }

// Drives the gestures against one recorder that plays both the controller and the window, so the
// calls to the two appear in a single list in the order they were made.
class Gestures : public ::testing::Test {
protected:
    Gestures() {
        // The starting values that the expected results below are computed from, such as Tone at
        // 0.48.
        rec.values = {{kParamTone, 0.48},   {kParamBody, 0.57},       {kParamTouch, 0.5},
                      {kParamOutput, 0.7}, {kParamPedalNoise, 0.5}, {kParamPerspective, 0.0}};
    }
    // Tabs forward until the control has the focus, then drops the repaints this recorded. The
    // loop ends only for a control that is part of the Tab cycle.
    void focus(int control) {
        while (gestures.focusedControl() != control) gestures.key(EditKey::Tab, false);
        rec.take();
    }

    EditRecorder rec;
    EditState state;
    // Declared after rec and state because it is built from both, and members are constructed in
    // order of declaration.
    EditGestures gestures{rec, rec, state.fields()};
};

// The number in a recorded call is the parameter id, 1 for Body. A press on a knob opens the
// gesture without setting a value; only a move does that.
TEST_F(Gestures, PressOnAControlFocusesItAndOpensOneGesture) {
    gestures.press(kBody, 200);
    EXPECT_THAT(rec.take(), ElementsAre("focus", "begin 1", "capture"));
    EXPECT_EQ(gestures.focusedControl(), kBodyControl);
    EXPECT_EQ(gestures.draggedControl(), kBodyControl);

    gestures.buttonUp();
    EXPECT_THAT(rec.take(), ElementsAre("end 1", "release"));
    EXPECT_EQ(gestures.draggedControl(), kNoControl);
}

TEST_F(Gestures, PressOnEmptyPanelDoesNothing) {
    gestures.press(kEmpty, 100);
    EXPECT_THAT(rec.take(), ElementsAre());
    EXPECT_EQ(gestures.focusedControl(), kToneControl);
}

// One knob drag: the value at the press, the distance moved up in window pixels, the window's
// client height, and the value expected after the move.
struct DragCase {
    double start;
    int pixelsUp;
    int clientHeight;
    bool shift;
    double expected;
};

class KnobDrag : public Gestures, public ::testing::WithParamInterface<DragCase> {};

// The change is pixelsUp x 1087 / clientHeight / 350, and a tenth of that with Shift. At height
// 2174, 70 pixels are 35 skin units and add 0.1.
TEST_P(KnobDrag, CoversTheRangeOver350SkinUnitsClamped) {
    const DragCase& c = GetParam();
    // Set before the press, because the drag counts from the value at that moment.
    rec.values[kParamTone] = c.start;
    gestures.press(kTone, 500);
    rec.take();
    // The skin point jumps to y 0 while the pixel position moves by pixelsUp; the expected values
    // show that a knob follows the pixels alone.
    gestures.move({kTone.x, 0.0f}, 500 - c.pixelsUp, c.clientHeight, c.shift);
    EXPECT_NEAR(rec.values[kParamTone], c.expected, 1e-9);
    const Calls calls = rec.take();
    // A move sends set, perform and invalidate, also when the value was clamped.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].rfind("perform 0 ", 0), 0u);
    EXPECT_EQ(calls[2], "invalidate");
}

INSTANTIATE_TEST_SUITE_P(
    Moves, KnobDrag,
    ::testing::Values(DragCase{0.48, 350, 1087, false, 1.0},  // clamped at 1
                      DragCase{0.48, 35, 1087, false, 0.58},
                      DragCase{0.48, 350, 1087, true, 0.58},   // Shift: a tenth
                      DragCase{0.48, -35, 1087, true, 0.47},
                      DragCase{0.2, -350, 1087, false, 0.0},   // clamped at 0
                      DragCase{0.0, 70, 2174, false, 0.1},     // pixels count in skin units
                      DragCase{0.0, 150, 481, false, 150.0 * 1087.0 / 481.0 / 350.0},
                      DragCase{0.0, 1, 0, true, 0.1 * 1087.0 / 350.0}));  // no height counts as 1 pixel

// The value is recomputed from the one at the press: 35 units up give 0.48 + 0.1, and pressing
// Shift at the same place gives 0.48 + 0.01, not a small step on from 0.58.
TEST_F(Gestures, ShiftRescalesTheWholeOffsetFromThePress) {
    gestures.press(kTone, 500);
    gestures.move(kTone, 465, 1087, false);
    EXPECT_NEAR(rec.values[kParamTone], 0.58, 1e-9);
    gestures.move(kTone, 465, 1087, true);
    EXPECT_NEAR(rec.values[kParamTone], 0.49, 1e-9);
    gestures.move(kTone, 465, 1087, true);  // the same value is sent again
    EXPECT_EQ(rec.count("perform 0 0.49"), 2);
}

// Unlike a knob, the slider takes its value from the skin point, so the pixel position stays 0
// throughout, and the press itself already sets a value.
TEST_F(Gestures, OutputSliderJumpsToThePointerAndFollowsIt) {
    gestures.press(sliderAt(380.0f), 0);
    EXPECT_THAT(rec.take(), ElementsAre("focus", "begin 3", "capture", "set 3 1", "perform 3 1", "invalidate"));
    gestures.move(sliderAt(645.0f), 0, 481, true);  // Shift makes no difference
    EXPECT_NEAR(rec.values[kParamOutput], 0.5, 1e-6);
    gestures.move(sliderAt(2000.0f), 0, 481, false);  // beyond the window, captured
    EXPECT_EQ(rec.values[kParamOutput], 0.0);
    gestures.buttonUp();

    gestures.press(sliderAt(940.0f), 0);
    EXPECT_EQ(rec.values[kParamOutput], 0.0);
}

// One key press on a focused control: the value before it, the key with or without Shift, and the
// value expected after it.
struct KeyCase {
    int control;
    double start;
    EditKey key;
    bool shift;
    double expected;
};

class ArrowKeys : public Gestures, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ArrowKeys, StepTheFocusedControlInOneGesture) {
    const KeyCase& c = GetParam();
    focus(c.control);
    // Controls and parameters are numbered separately, so the recorded calls are checked against
    // the mapped parameter id.
    const std::uint32_t id = kControlParamIds[c.control];
    rec.values[id] = c.start;
    gestures.key(c.key, c.shift);
    EXPECT_NEAR(rec.values[id], c.expected, 1e-12);
    const Calls calls = rec.take();
    // The five calls are begin, set, perform, invalidate and end. They are sent even when the
    // value cannot change, as with Up at 1.0.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], "begin " + std::to_string(id));
    EXPECT_EQ(calls[4], "end " + std::to_string(id));
}

// A step is 0.01, or 0.001 with Shift, clamped to 0 and 1: 0.995 plus 0.01 stops at 1. Home goes
// to the default whether or not Shift is held. A value that is not a number ends at 0 rather than
// spreading.
INSTANTIATE_TEST_SUITE_P(
    Steps, ArrowKeys,
    ::testing::Values(KeyCase{kOutputControl, 0.995, EditKey::Up, false, 1.0},
                      KeyCase{kOutputControl, 0.9995, EditKey::Right, true, 1.0},
                      KeyCase{kToneControl, 0.48, EditKey::Down, true, 0.479},
                      KeyCase{kToneControl, 0.48, EditKey::Right, false, 0.49},
                      KeyCase{kBodyControl, 0.005, EditKey::Left, false, 0.0},
                      KeyCase{kBodyControl, 0.0005, EditKey::Down, true, 0.0},
                      KeyCase{kPedalNoiseControl, 1.0, EditKey::Up, true, 1.0},
                      KeyCase{kCurveControl, 0.2, EditKey::Home, false, 0.5},
                      KeyCase{kBodyControl, 0.2, EditKey::Home, true, 0.57},
                      KeyCase{kToneControl, std::numeric_limits<double>::quiet_NaN(), EditKey::Up, false, 0.0}));

// Tone is focused at the start, so Shift+Tab wraps round to Pedal Noise and Tab wraps back. Moving
// the focus costs a repaint but opens no gesture.
TEST_F(Gestures, TabCyclesTheFiveControlsBothWays) {
    gestures.key(EditKey::Tab, true);
    EXPECT_EQ(gestures.focusedControl(), kPedalNoiseControl);
    gestures.key(EditKey::Tab, false);
    EXPECT_EQ(gestures.focusedControl(), kToneControl);
    gestures.key(EditKey::Tab, false);
    EXPECT_EQ(gestures.focusedControl(), kBodyControl);
    EXPECT_THAT(rec.take(), ElementsAre("invalidate", "invalidate", "invalidate"));
}

TEST_F(Gestures, EscapeAndOtherKeysChangeNothing) {
    gestures.key(EditKey::Escape, false);
    gestures.key(EditKey::Other, true);
    EXPECT_THAT(rec.take(), ElementsAre());
    EXPECT_EQ(gestures.focusedControl(), kToneControl);
}

// A delta of 120 is one wheel notch and steps by 0.01, or 0.001 with Shift. The -240 is two
// notches: 0.511 - 0.02 = 0.491.
TEST_F(Gestures, WheelStepsTheControlUnderThePointerNotTheFocusedOne) {
    gestures.wheel(kCurve, 120, false);
    EXPECT_NEAR(rec.values[kParamTouch], 0.51, 1e-12);
    EXPECT_THAT(rec.take(), ElementsAre("begin 2", "set 2 0.51", "perform 2 0.51", "invalidate", "end 2"));
    gestures.wheel(kCurve, 120, true);
    EXPECT_NEAR(rec.values[kParamTouch], 0.511, 1e-12);
    gestures.wheel(kCurve, -240, false);
    EXPECT_NEAR(rec.values[kParamTouch], 0.491, 1e-12);
    EXPECT_EQ(gestures.focusedControl(), kToneControl);
    rec.take();

    gestures.wheel(kEmpty, 120, false);
    EXPECT_THAT(rec.take(), ElementsAre());
}

// Parameter 10 is set in a complete gesture at the press: 1 on the audience side, 0 on the player
// side. A double click gives 0 even on the audience side. The switch neither captures the mouse
// nor takes the focus, and its repaint follows the end of the gesture.
TEST_F(Gestures, SwitchClickSetsTheSideAndDoubleClickSetsPlayer) {
    gestures.press(kAudienceSide, 300);
    EXPECT_THAT(rec.take(), ElementsAre("begin 10", "set 10 1", "perform 10 1", "end 10", "invalidate"));
    gestures.doubleClick(kAudienceSide);
    EXPECT_THAT(rec.take(), ElementsAre("begin 10", "set 10 0", "perform 10 0", "end 10", "invalidate"));
    gestures.press(kPlayerSide, 300);  // sent even though Player is already set
    EXPECT_THAT(rec.take(), ElementsAre("begin 10", "set 10 0", "perform 10 0", "end 10", "invalidate"));
    EXPECT_EQ(gestures.draggedControl(), kNoControl);
    EXPECT_EQ(gestures.focusedControl(), kToneControl);
}

// The press puts the focus on Body, so the double click on another control shows that a reset
// leaves the focus where it was.
TEST_F(Gestures, DoubleClickResetsAControlInOneGestureAndKeepsTheFocus) {
    gestures.press(kBody, 300);
    gestures.buttonUp();
    rec.take();
    gestures.doubleClick(kCurve);
    EXPECT_THAT(rec.take(), ElementsAre("begin 2", "set 2 0.5", "perform 2 0.5", "invalidate", "end 2"));
    EXPECT_EQ(gestures.focusedControl(), kBodyControl);
    EXPECT_EQ(gestures.draggedControl(), kNoControl);
}

// The old gesture must end and release the mouse before the new one begins, so that two gestures
// are never open together.
TEST_F(Gestures, PressDuringAnOpenDragEndsItFirst) {
    gestures.press(kTone, 300);
    rec.take();
    gestures.press(kBody, 310);
    EXPECT_THAT(rec.take(), ElementsAre("end 0", "release", "focus", "begin 1", "capture"));
    EXPECT_EQ(gestures.draggedControl(), kBodyControl);
}

// While a drag is open its gesture is the only one: Home, the arrows and the wheel edit
// nothing, on the dragged parameter or on another, and the drag goes on from its press.
TEST_F(Gestures, KeysAndWheelDuringADragEditNothing) {
    // Reused in three states below: with the dragged control focused, with another one focused,
    // and after the move from Tone to Body is done the same keys are sent singly.
    const std::function<void()> edits[] = {
        [&] { gestures.key(EditKey::Up, false); },
        [&] { gestures.key(EditKey::Down, true); },
        [&] { gestures.key(EditKey::Home, false); },
        [&] { gestures.wheel(kTone, 120, false); },   // over the dragged control
        [&] { gestures.wheel(kCurve, -240, true); },  // over another
    };
    gestures.press(kTone, 300);
    EXPECT_THAT(rec.take(), ElementsAre("focus", "begin 0", "capture"));
    for (const auto& edit : edits) edit();
    gestures.key(EditKey::Tab, false);  // the focus moves to Body; its keys edit nothing either
    EXPECT_THAT(rec.take(), ElementsAre("invalidate"));
    for (const auto& edit : edits) edit();
    EXPECT_THAT(rec.take(), ElementsAre());

    // The result is exactly 0.48 + 35 / 350 = 0.58, so the ignored keys and wheel turns left no
    // trace in the drag's starting value.
    gestures.move(kTone, 265, 1087, false);  // 35 units up from 0.48
    gestures.buttonUp();
    EXPECT_THAT(rec.take(), ElementsAre("set 0 0.58", "perform 0 0.58", "invalidate", "end 0", "release"));

    // With the drag ended, each is a whole gesture again.
    gestures.key(EditKey::Home, false);
    // Home above acted on Body, which Tab had focused during the drag; the wheel acts on the curve
    // under the pointer.
    gestures.wheel(kCurve, 120, false);
    EXPECT_THAT(rec.take(), ElementsAre("begin 1", "set 1 0.57", "perform 1 0.57", "invalidate", "end 1",  //
                                        "begin 2", "set 2 0.51", "perform 2 0.51", "invalidate", "end 2"));
}

// The press has already set the slider to 1, so a Down, Home or wheel step that got through would
// show as a lower value.
TEST_F(Gestures, KeysAndWheelDuringASliderDragEditNothing) {
    gestures.press(sliderAt(380.0f), 0);
    rec.take();
    gestures.key(EditKey::Down, false);
    gestures.key(EditKey::Home, false);
    gestures.wheel(sliderAt(645.0f), -120, false);
    EXPECT_THAT(rec.take(), ElementsAre());
    EXPECT_EQ(rec.values[kParamOutput], 1.0);
    gestures.captureLost();
    EXPECT_THAT(rec.take(), ElementsAre("end 3"));
}

// Every way a drag gesture can end, each tried first and then followed by all the others.
struct Ending {
    const char* name;
    std::function<void(EditGestures&)> run;
};

class GestureEnd : public Gestures, public ::testing::WithParamInterface<Ending> {};

// An entry added here must end an open drag and must not begin a gesture on parameter 0, because
// the test below runs the whole list after the drag has ended.
const Ending kEndings[] = {
    {"ButtonUp", [](EditGestures& g) { g.buttonUp(); }},
    {"CaptureLost", [](EditGestures& g) { g.captureLost(); }},
    {"FocusLost", [](EditGestures& g) { g.focusLost(); }},
    {"DoubleClick", [](EditGestures& g) { g.doubleClick(kEmpty); }},
    {"Removal", [](EditGestures& g) { g.endDrag(); }},
    {"PressElsewhere", [](EditGestures& g) { g.press(kEmpty, 0); }},
    {"PressOnTheSwitch", [](EditGestures& g) { g.press(kPlayerSide, 0); }},
};

TEST_P(GestureEnd, SendsEndEditExactlyOnce) {
    gestures.press(kTone, 300);
    gestures.move(kTone, 250, 481, false);
    GetParam().run(gestures);
    EXPECT_EQ(gestures.draggedControl(), kNoControl);
    EXPECT_EQ(rec.count("end 0"), 1);
    // Runs the tested ending a second time as well. The press on the switch opens a gesture of its
    // own, but on parameter 10, so the counts for parameter 0 stay at one.
    for (const Ending& other : kEndings) other.run(gestures);
    EXPECT_EQ(rec.count("begin 0"), 1);
    EXPECT_EQ(rec.count("end 0"), 1);
    // Losing the capture sends no release of its own; in that case the recorder is cleared by an
    // ending that follows, such as the button release.
    EXPECT_FALSE(rec.holdsCapture);
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Ways, GestureEnd, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& param) { return param.param.name; });

// The capture is already gone, so no release is sent at that point. The button release that
// follows still sends one, but no second end.
TEST_F(Gestures, CaptureLossEndsTheDragWithoutARepaint) {
    gestures.press(kTone, 300);
    rec.take();
    gestures.captureLost();
    EXPECT_THAT(rec.take(), ElementsAre("end 0"));
    gestures.buttonUp();
    EXPECT_THAT(rec.take(), ElementsAre("release"));
}

TEST_F(Gestures, PollRepaintsOnlyWhenSomethingChanged) {
    EXPECT_TRUE(gestures.poll());  // the first tick always finds a change
    EXPECT_THAT(rec.take(), ElementsAre("invalidate"));
    EXPECT_FALSE(gestures.poll());
    EXPECT_THAT(rec.take(), ElementsAre());

    // The order matters: clearing the held keys counts as a change only because the entry before
    // it has set one.
    const std::vector<std::function<void()>> outsideChanges = {
        [&] { rec.values[kParamPerspective] = 1.0; },
        [&] { rec.values[kParamPedalNoise] = 0.25; },
        [&] { rec.keys.words[1] = 1; },
        [&] { rec.keys = {}; },  // the processor went away: the chord disappears
    };
    for (const auto& change : outsideChanges) {
        change();
        EXPECT_TRUE(gestures.poll());
        EXPECT_THAT(rec.take(), ElementsAre("invalidate"));
        // A second poll without a change must stay quiet, which shows that the first one
        // remembered the new values.
        EXPECT_FALSE(gestures.poll());
        EXPECT_THAT(rec.take(), ElementsAre());
    }
}

// Painting reads the keys from the shared state, so poll has to copy both words there, not just
// compare them.
TEST_F(Gestures, PollKeepsTheHeldKeysForPainting) {
    rec.keys.words[0] = 0x10;
    rec.keys.words[1] = 0x1;
    gestures.poll();
    EXPECT_EQ(state.shownHeldKeys[0], 0x10u);
    EXPECT_EQ(state.shownHeldKeys[1], 0x1u);
}

} // namespace
} // namespace kiro::editor
