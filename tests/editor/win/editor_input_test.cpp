// The editor window's input under real window messages: the controller hears every edit
// as begin, perform and end edits, each drag as one gesture, and the poll repaints only
// after a change.
#include "editor_test_support.h"

#include "editor/standalone_midi.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "shell/held_keys_message.h"
#include "shell/held_keys_registry.h"
#include "shell/parameter_ids.h"

namespace kiro::test {
namespace {

using namespace Steinberg;

// The view's size at content scale 1, at which SetUp attaches it. The skin-to-pixel conversions
// below go wrong if the two differ.
constexpr int kClientWidth = 640;
constexpr int kClientHeight = 481;

class EditorInputFixture : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        ASSERT_EQ(view->attached(host.handle(), kPlatformTypeHWND), kResultOk);
        child = editor().childWindow;
        ASSERT_NE(child, nullptr);
    }
    // Shift is let go first because the key state belongs to the thread and would last into the
    // next test. The view is then removed while its host window and controller still exist. A test
    // may have called removed itself, since a second call does no harm.
    void TearDown() override {
        setShift(false);
        if (view) view->removed();
        EditorFixture::TearDown();
    }

    // The window belongs to this thread, so SendMessageW runs its procedure directly and every
    // effect can be checked on return.
    LRESULT send(UINT message, WPARAM wParam, LPARAM lParam) { return SendMessageW(child, message, wParam, lParam); }
    // A mouse message at a skin point of the panel.
    LRESULT mouse(UINT message, float skinX, float skinY, WPARAM keys = 0) {
        const POINT p = clientPixelAt(skinX, skinY, kClientWidth, kClientHeight);
        return send(message, keys, packedPoint(p.x, p.y));
    }
    LRESULT mouseAtPixel(UINT message, POINT p, WPARAM keys = 0) { return send(message, keys, packedPoint(p.x, p.y)); }
    // Unlike the button and move messages, WM_MOUSEWHEEL carries screen coordinates, hence the
    // conversion. The signed delta sits in the high word of wParam, so -120 travels as 0xFF88.
    LRESULT wheel(float skinX, float skinY, int delta, WPARAM keys = 0) {
        POINT p = clientPixelAt(skinX, skinY, kClientWidth, kClientHeight);
        ClientToScreen(child, &p);
        return send(WM_MOUSEWHEEL, MAKEWPARAM(keys, static_cast<WORD>(static_cast<short>(delta))), packedPoint(p.x, p.y));
    }
    // Key messages carry no Shift flag, so the key tests change the thread's key table, where the
    // high bit 0x80 means down. The table is read first to leave the other keys as they were.
    // Mouse and wheel messages pass MK_SHIFT instead.
    static void setShift(bool down) {
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        keys[VK_SHIFT] = down ? 0x80 : 0;
        SetKeyboardState(keys);
    }
    double value(Vst::ParamID id) const { return controller->getParamNormalized(id); }
    // Asking does not clear the update region, so a test calls ValidateRect before it looks for a
    // new repaint.
    bool needsPaint() const { return GetUpdateRect(child, nullptr, FALSE) != FALSE; }

    // Visible, because a child of a hidden window gathers no update region and needsPaint would
    // stay false.
    HostWindow host{1000, 800, WS_POPUP | WS_VISIBLE};
    HWND child = nullptr;
};

TEST_F(EditorInputFixture, KnobDragIsOneGestureThatFollowsTheMouse) {
    const double start = value(kParamTone);
    const POINT press = clientPixelAt(800.0f, 485.0f, kClientWidth, kClientHeight);
    EXPECT_EQ(mouseAtPixel(WM_LBUTTONDOWN, press, MK_LBUTTON), 0);
    EXPECT_EQ(GetCapture(), child);
    EXPECT_EQ(GetFocus(), child);
    EXPECT_EQ(editor().draggedControl, 0);

    // 31 pixels up at a client height of 481 are 31 * 1087 / 481 skin units of 350.
    const double step = 31.0 * 1087.0 / 481.0 / 350.0;
    // The 40 pixels sideways count for nothing. The step is about 70.06 / 350 = 0.2.
    mouseAtPixel(WM_MOUSEMOVE, {press.x + 40, press.y - 31}, MK_LBUTTON);
    EXPECT_NEAR(value(kParamTone), start + step, 1e-9);
    // At the same height with Shift, the value falls back to start plus a tenth of the step, so it
    // is worked out from the press and not added to the last move.
    mouseAtPixel(WM_MOUSEMOVE, {press.x, press.y - 31}, MK_LBUTTON | MK_SHIFT);
    EXPECT_NEAR(value(kParamTone), start + 0.1 * step, 1e-9);
    EXPECT_EQ(mouseAtPixel(WM_LBUTTONUP, {press.x, press.y - 31}), 0);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(editor().draggedControl, -1);

    // The knob's press and release perform no edit of their own; the two performs come from the
    // two moves.
    ASSERT_EQ(handler->calls.size(), 4u);
    EXPECT_EQ(handler->calls[0].kind, EditCall::kBegin);
    EXPECT_EQ(handler->calls[1].kind, EditCall::kPerform);
    EXPECT_NEAR(handler->calls[1].value, start + step, 1e-9);
    EXPECT_EQ(handler->calls[2].kind, EditCall::kPerform);
    EXPECT_EQ(handler->calls[3].kind, EditCall::kEnd);
    for (const EditCall& call : handler->calls) EXPECT_EQ(call.id, kParamTone);
}

// Unlike a knob, the slider takes a new value on the press itself, before any move.
TEST_F(EditorInputFixture, OutputSliderJumpsToThePressAndFollowsThePointer) {
    mouse(WM_LBUTTONDOWN, 1316.0f, 380.0f, MK_LBUTTON);
    EXPECT_EQ(value(kParamOutput), 1.0);
    mouse(WM_MOUSEMOVE, 1316.0f, 645.0f, MK_LBUTTON);
    // The pointer lands on whole pixels of about 2.26 skin units each, so it cannot stand exactly
    // at the middle.
    EXPECT_NEAR(value(kParamOutput), 0.5, 0.005);  // to the pixel
    mouse(WM_LBUTTONUP, 1316.0f, 645.0f);
    EXPECT_EQ(handler->endCalls(kParamOutput), 1);
}

TEST_F(EditorInputFixture, KeysStepTheFocusedControlOneGestureEach) {
    SetFocus(child);
    // This answer keeps a dialog's keyboard handling from taking the arrows and Tab for itself.
    EXPECT_EQ(send(WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS | DLGC_WANTTAB);
    // Focus starts at control 0, so three Tabs reach control 3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send(WM_KEYDOWN, VK_TAB, 0), 0);
    EXPECT_EQ(editor().focusedControl, 3);  // Output

    const double start = value(kParamOutput);
    send(WM_KEYDOWN, VK_UP, 0);
    EXPECT_NEAR(value(kParamOutput), start + 0.01, 1e-12);
    setShift(true);
    send(WM_KEYDOWN, VK_DOWN, 0);
    // Shift makes the step ten times finer: up 0.01, then down 0.001, leaves start + 0.009.
    EXPECT_NEAR(value(kParamOutput), start + 0.009, 1e-12);
    send(WM_KEYDOWN, VK_TAB, 0);  // Shift+Tab: back to the curve
    EXPECT_EQ(editor().focusedControl, 2);
    setShift(false);
    send(WM_KEYDOWN, VK_HOME, 0);
    EXPECT_EQ(value(kParamTouch), 0.5);
    // A letter key edits nothing, and the count of calls below would show it if it did.
    EXPECT_EQ(send(WM_KEYDOWN, 'A', 0), 0);

    EXPECT_EQ(handler->calls.size(), 9u);  // three whole gestures
    EXPECT_EQ(handler->endCalls(kParamOutput), 2);
    EXPECT_EQ(handler->endCalls(kParamTouch), 1);
}

// The point lies on the curve, control 2. One notch is 120; the Shift notch back is a tenth as
// large, giving 0.01 - 0.001 = 0.009. The wheel leaves the focus at control 0, and each notch is a
// whole gesture of three calls.
TEST_F(EditorInputFixture, WheelStepsTheControlUnderThePointer) {
    const double start = value(kParamTouch);
    EXPECT_EQ(wheel(630.0f, 842.0f, 120), 0);
    EXPECT_NEAR(value(kParamTouch), start + 0.01, 1e-12);
    wheel(630.0f, 842.0f, -120, MK_SHIFT);
    EXPECT_NEAR(value(kParamTouch), start + 0.009, 1e-12);
    EXPECT_EQ(editor().focusedControl, 0);
    EXPECT_EQ(handler->calls.size(), 6u);

    EXPECT_EQ(wheel(200.0f, 200.0f, 120), 0);  // empty panel: taken, nothing changes
    EXPECT_EQ(handler->calls.size(), 6u);
}

// A key or wheel step is a gesture of its own, so letting one through here would put a begin and
// end inside the drag's open pair.
TEST_F(EditorInputFixture, KeysAndWheelDuringADragEditNothing) {
    mouse(WM_LBUTTONDOWN, 800.0f, 485.0f, MK_LBUTTON);
    ASSERT_EQ(editor().draggedControl, 0);
    send(WM_KEYDOWN, VK_UP, 0);
    send(WM_KEYDOWN, VK_HOME, 0);
    wheel(800.0f, 485.0f, 120);  // over the dragged knob
    wheel(630.0f, 842.0f, 120);  // over the curve
    mouse(WM_MOUSEMOVE, 800.0f, 450.0f, MK_LBUTTON);
    mouse(WM_LBUTTONUP, 800.0f, 450.0f);

    ASSERT_EQ(handler->calls.size(), 3u);  // the drag's own gesture, nothing inside it
    EXPECT_EQ(handler->calls[0].kind, EditCall::kBegin);
    EXPECT_EQ(handler->calls[1].kind, EditCall::kPerform);
    EXPECT_EQ(handler->calls[2].kind, EditCall::kEnd);
    for (const EditCall& call : handler->calls) EXPECT_EQ(call.id, kParamTone);
}

// The switch finishes its gesture on the press and takes no capture. Windows sends the second
// press of a double click as WM_LBUTTONDBLCLK in place of WM_LBUTTONDOWN, so that message has to
// be handled too.
TEST_F(EditorInputFixture, SwitchClickSetsAudienceAndDoubleClickPlayer) {
    mouse(WM_LBUTTONDOWN, 250.0f, 845.0f, MK_LBUTTON);
    EXPECT_EQ(value(kParamPerspective), 1.0);
    EXPECT_EQ(GetCapture(), nullptr);
    mouse(WM_LBUTTONUP, 250.0f, 845.0f);
    mouse(WM_LBUTTONDBLCLK, 250.0f, 845.0f, MK_LBUTTON);
    EXPECT_EQ(value(kParamPerspective), 0.0);
    EXPECT_EQ(handler->endCalls(kParamPerspective), 2);
}

TEST_F(EditorInputFixture, CaptureLossEndsTheDragOnce) {
    mouse(WM_LBUTTONDOWN, 1060.0f, 485.0f, MK_LBUTTON);
    // Windows tells the window of the loss with WM_CAPTURECHANGED, which ends the drag. The later
    // button-up must find no drag open.
    ReleaseCapture();
    EXPECT_EQ(handler->endCalls(kParamBody), 1);
    mouse(WM_LBUTTONUP, 1060.0f, 485.0f);
    EXPECT_EQ(handler->endCalls(kParamBody), 1);
}

TEST_F(EditorInputFixture, FocusLossEndsTheDragOnceAndReleasesTheCapture) {
    mouse(WM_LBUTTONDOWN, 1080.0f, 850.0f, MK_LBUTTON);
    // Without the focus on the child, moving it to the host would send no WM_KILLFOCUS and prove
    // nothing.
    ASSERT_EQ(GetFocus(), child);
    // Giving up the capture in answer to the focus loss brings a capture message as well, so the
    // end has several possible triggers but may be reported once.
    SetFocus(host.handle());
    EXPECT_EQ(handler->endCalls(kParamPedalNoise), 1);
    EXPECT_EQ(GetCapture(), nullptr);
    mouse(WM_LBUTTONUP, 1080.0f, 850.0f);
    view->removed();
    EXPECT_EQ(handler->endCalls(kParamPedalNoise), 1);
}

TEST_F(EditorInputFixture, PressDuringAnOpenDragEndsItFirst) {
    mouse(WM_LBUTTONDOWN, 800.0f, 485.0f, MK_LBUTTON);
    // No button-up came between the presses. Tone's gesture has to close before Body's opens, and
    // the capture must be held for the new drag afterwards.
    mouse(WM_LBUTTONDOWN, 1060.0f, 485.0f, MK_LBUTTON);
    EXPECT_EQ(handler->endCalls(kParamTone), 1);
    EXPECT_EQ(editor().draggedControl, 1);
    EXPECT_EQ(GetCapture(), child);
    mouse(WM_LBUTTONUP, 1060.0f, 485.0f);
    EXPECT_EQ(handler->endCalls(kParamBody), 1);
    EXPECT_EQ(handler->endCalls(kParamTone), 1);
}

// The ticks are sent by hand and no queue is pumped, so the window's real timer cannot add a tick
// between two checks.
TEST_F(EditorInputFixture, PollRepaintsOnlyAfterAChange) {
    ValidateRect(child, nullptr);
    send(WM_TIMER, 1, 0);
    EXPECT_TRUE(needsPaint());  // the first tick always repaints
    ValidateRect(child, nullptr);
    send(WM_TIMER, 1, 0);
    EXPECT_FALSE(needsPaint());

    controller->setParamNormalized(kParamBody, 0.2);  // as host automation would
    send(WM_TIMER, 1, 0);
    EXPECT_TRUE(needsPaint());
    ValidateRect(child, nullptr);
    send(WM_TIMER, 1, 0);
    EXPECT_FALSE(needsPaint());
    // A change made by the host is shown but not reported back to it as an edit.
    EXPECT_TRUE(handler->calls.empty());
}

TEST_F(EditorInputFixture, PollTakesTheHeldKeysOfTheAnnouncedProcessor) {
    // Declared before the registration that refers to it, so it is destroyed after it.
    HeldKeys keys;
    HeldKeysRegistration registration(keys);
    const auto announce = [&](std::int64_t handle) {
        IPtr<Vst::HostMessage> message = owned(new Vst::HostMessage());
        message->setMessageID(kHeldKeysMessageId);
        message->getAttributes()->setInt(kHeldKeysAddressAttribute, handle);
        controller->notify(message);
    };
    announce(registration.handle());
    // Uses up the first tick, which repaints in any case, so the next repaint can be put down to
    // the keys.
    send(WM_TIMER, 1, 0);
    ValidateRect(child, nullptr);

    keys.press(60);
    keys.press(108);
    send(WM_TIMER, 1, 0);
    EXPECT_TRUE(needsPaint());
    // Bits count from key 21 across two 64-bit words: 60 - 21 = 39 in the first, and 108 - 21 = 87
    // = 64 + 23 in the second.
    EXPECT_EQ(editor().shownHeldKeys[0], std::uint64_t{1} << 39);
    EXPECT_EQ(editor().shownHeldKeys[1], std::uint64_t{1} << 23);

    ValidateRect(child, nullptr);
    // Both keys are still pressed in the registered object; zero comes from the lost connection,
    // not from a release.
    announce(0);  // the processor went away: the keys read as none
    send(WM_TIMER, 1, 0);
    EXPECT_TRUE(needsPaint());
    EXPECT_EQ(editor().shownHeldKeys[0], 0u);
    EXPECT_EQ(editor().shownHeldKeys[1], 0u);
}

// The standalone program's MIDI inputs, as long as the test runs.
class ThreeInputs : public KiroStandaloneMidi {
public:
    // The selector exists for the editor while this pointer is set. Clearing it in the destructor
    // lets the next test start without inputs.
    ThreeInputs() { gStandaloneMidi = this; }
    ~ThreeInputs() override { gStandaloneMidi = nullptr; }
    std::vector<std::int32_t> selections;

    void refresh() override {}
    std::int32_t deviceCount() override { return 3; }
    std::wstring deviceName(std::int32_t i) override { return i >= 0 && i < 3 ? L"Input " + std::to_wstring(i) : L""; }
    std::int32_t selectedDevice() override { return -1; }
    void selectDevice(std::int32_t i) override { selections.push_back(i); }
};

// No paint runs here, so the test sets the box itself. The press hits its centre: 600 + 123 = 723
// and 1028 + 16 = 1044.
TEST_F(EditorInputFixture, WithoutMidiInputsTheSelectorsPlaceTakesNoPress) {
    editor().midiBoxRect = {600.0f, 1028.0f, 246.0f, 32.0f};
    mouse(WM_LBUTTONDOWN, 723.0f, 1044.0f, MK_LBUTTON);
    EXPECT_FALSE(editor().midiListOpen);
    EXPECT_TRUE(handler->calls.empty());
}

TEST_F(EditorInputFixture, OpenMidiListTakesEveryPressAndEscape) {
    ThreeInputs midi;
    editor().midiBoxRect = {600.0f, 1028.0f, 246.0f, 32.0f};  // as paint leaves it
    mouse(WM_LBUTTONDOWN, 723.0f, 1044.0f, MK_LBUTTON);
    mouse(WM_LBUTTONUP, 723.0f, 1044.0f);
    ASSERT_TRUE(editor().midiListOpen);
    // One row for all inputs, then one for each of the three devices.
    EXPECT_EQ(editor().midiRowTexts.size(), 4u);

    // A press on a knob only closes the list: no focus, no capture, no gesture.
    mouse(WM_LBUTTONDOWN, 800.0f, 485.0f, MK_LBUTTON);
    EXPECT_FALSE(editor().midiListOpen);
    EXPECT_EQ(editor().draggedControl, -1);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(handler->calls.empty());
    EXPECT_TRUE(midi.selections.empty());

    mouse(WM_LBUTTONDOWN, 723.0f, 1044.0f, MK_LBUTTON);
    ASSERT_TRUE(editor().midiListOpen);
    send(WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_FALSE(editor().midiListOpen);
    EXPECT_EQ(editor().focusedControl, 0);
}

} // namespace
} // namespace kiro::test
