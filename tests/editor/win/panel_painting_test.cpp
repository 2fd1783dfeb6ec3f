// Painting the panel into a memory device context (no display needed), checked by its
// pixels at skin points.
#include "editor_test_support.h"

#include <cmath>
#include <numbers>

#include "editor/midi_selector_layout.h"
#include "editor/panel_geometry.h"
#include "editor/standalone_midi.h"
#include "shell/parameter_ids.h"

namespace kiro::test {
namespace {

using namespace Steinberg;

std::uint32_t rgbOf(Gdiplus::ARGB colour) { return colour & 0xFFFFFF; }

class PanelPaintingTest : public EditorFixture {
protected:
    // At the skin's own size one client pixel is one skin unit.
    static constexpr int kWidth = 1446;
    static constexpr int kHeight = 1087;

    void SetUp() override {
        EditorFixture::SetUp();
        host = std::make_unique<HostWindow>(1600, 1200);
        ASSERT_EQ(view->attached(host->handle(), kPlatformTypeHWND), kResultOk);
        SetWindowPos(editor().childWindow, nullptr, 0, 0, kWidth, kHeight, SWP_NOZORDER | SWP_NOMOVE);
    }
    void TearDown() override {
        if (view) view->removed();
        host.reset();
        EditorFixture::TearDown();
    }

    std::unique_ptr<Canvas> paintWith(Vst::ParamID id, double value) {
        controller->setParamNormalized(id, value);
        return paint();
    }
    std::unique_ptr<Canvas> paint() {
        auto canvas = std::make_unique<Canvas>(kWidth, kHeight);
        SendMessageW(editor().childWindow, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas->dc()), PRF_CLIENT);
        return canvas;
    }
    static std::uint32_t at(const Canvas& canvas, float x, float y) {
        return canvas.rgb(static_cast<int>(x), static_cast<int>(y));
    }
    // Pixels that differ between two paints inside a skin rectangle.
    static int changedPixels(const Canvas& a, const Canvas& b, const editor::SkinRect& r) {
        int n = 0;
        for (int y = static_cast<int>(r.y); y < static_cast<int>(r.y + r.height); ++y)
            for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.width); ++x) n += a.rgb(x, y) != b.rgb(x, y);
        return n;
    }
    // Pixels of (nearly) one colour inside a skin rectangle.
    static int pixelsOf(const Canvas& canvas, std::uint32_t colour, const editor::SkinRect& r) {
        int n = 0;
        for (int y = static_cast<int>(r.y); y < static_cast<int>(r.y + r.height); ++y)
            for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.width); ++x)
                n += nearColour(canvas.rgb(x, y), colour, 8);
        return n;
    }

    std::unique_ptr<HostWindow> host;
};

TEST_F(PanelPaintingTest, OutputBarShowsItsColourOnlyWhereTheValueReaches) {
    const float barX = 1316.0f;  // middle of the bar, x 1309 to 1323
    auto full = paintWith(kParamOutput, 1.0);
    EXPECT_TRUE(nearColour(at(*full, barX, 600.0f), rgbOf(editor::kSliderBarColour), 4));
    EXPECT_TRUE(nearColour(at(*full, barX, 440.0f), rgbOf(editor::kSliderBarColour), 4));
    auto none = paintWith(kParamOutput, 0.0);
    EXPECT_TRUE(nearColour(at(*none, barX, 600.0f), rgbOf(editor::kSliderTrackFillColour), 4));
    EXPECT_EQ(pixelsOf(*none, rgbOf(editor::kSliderBarColour), {1309.0f, 380.0f, 14.0f, 480.0f}), 0);
}

TEST_F(PanelPaintingTest, ToneArcReachesTheTrackEndOnlyAtFullValue) {
    // The track's end, 45 degrees below the right of the Tone knob's centre, mid-stroke.
    const double end = std::numbers::pi / 4.0;
    const float x = static_cast<float>(800.0 + 105.0 * std::cos(end));
    const float y = static_cast<float>(485.0 + 105.0 * std::sin(end));
    auto full = paintWith(kParamTone, 1.0);
    EXPECT_TRUE(nearColour(at(*full, x, y), rgbOf(editor::kAccentColour), 12)) << std::hex << at(*full, x, y);
    auto half = paintWith(kParamTone, 0.5);
    EXPECT_TRUE(nearColour(at(*half, x, y), rgbOf(editor::kKnobTrackColour), 12)) << std::hex << at(*half, x, y);
    // The arc's start, at the lower left, is lit at both values.
    EXPECT_TRUE(nearColour(at(*half, 800.0f - (x - 800.0f), y), rgbOf(editor::kAccentColour), 12));
}

TEST_F(PanelPaintingTest, AudienceImageFromPerspectiveOneHalf) {
    const editor::SkinRect switchArea{30.0f, 816.0f, 305.0f, 58.0f};
    auto player = paintWith(kParamPerspective, 0.0);
    auto belowHalf = paintWith(kParamPerspective, 0.49);
    auto half = paintWith(kParamPerspective, 0.5);
    auto audience = paintWith(kParamPerspective, 1.0);
    EXPECT_EQ(changedPixels(*player, *belowHalf, switchArea), 0);
    EXPECT_EQ(changedPixels(*half, *audience, switchArea), 0);
    EXPECT_GT(changedPixels(*belowHalf, *half, switchArea), 1000);
}

TEST_F(PanelPaintingTest, HeldKeysFillTheCaptionBox) {
    const editor::SkinRect captionBox{300.0f, 190.0f, 846.0f, 62.0f};
    auto empty = paint();
    AnnouncedHeldKeys keys(*controller);
    for (int key : {60, 64, 67}) keys.press(key);
    editor().shownHeldKeys[0] = keys.word(0);
    editor().shownHeldKeys[1] = keys.word(1);
    auto chord = paint();
    EXPECT_GT(changedPixels(*empty, *chord, captionBox), 500);
    // Notes in the light text colour left of the centre, the name in amber right of it.
    EXPECT_GT(pixelsOf(*chord, rgbOf(editor::kTextColour), {300.0f, 190.0f, 423.0f, 62.0f}), 20);
    EXPECT_GT(pixelsOf(*chord, rgbOf(editor::kAccentColour), {723.0f, 190.0f, 423.0f, 62.0f}), 20);
}

TEST_F(PanelPaintingTest, AVeryLongCaptionStaysInsideItsWidth) {
    editor().shownHeldKeys[0] = ~std::uint64_t{0};  // eighty-eight keys: ten notes and "  ..."
    editor().shownHeldKeys[1] = ~std::uint64_t{0};
    auto caption = paint();
    editor().shownHeldKeys[0] = editor().shownHeldKeys[1] = 0;
    auto empty = paint();
    // Shrunk to at most 860 units about x 723: nothing drawn beyond x 293 .. 1153.
    EXPECT_EQ(changedPixels(*empty, *caption, {150.0f, 190.0f, 140.0f, 62.0f}), 0);
    EXPECT_EQ(changedPixels(*empty, *caption, {1157.0f, 190.0f, 140.0f, 62.0f}), 0);
    EXPECT_GT(changedPixels(*empty, *caption, {293.0f, 190.0f, 860.0f, 62.0f}), 500);
}

TEST_F(PanelPaintingTest, VelocityCurveBendsWithTouch) {
    // At Touch 0.5 the curve is the straight line from (380, 930) to (880, 755).
    auto straight = paintWith(kParamTouch, 0.5);
    EXPECT_TRUE(nearColour(at(*straight, 630.0f, 842.5f), rgbOf(editor::kCurveColour), 24));
    auto bent = paintWith(kParamTouch, 0.0);  // exponent 2: at the middle, a quarter of the rise
    EXPECT_FALSE(nearColour(at(*bent, 630.0f, 842.5f), rgbOf(editor::kCurveColour), 24));
    EXPECT_TRUE(nearColour(at(*bent, 630.0f, 930.0f - 175.0f * 0.25f), rgbOf(editor::kCurveColour), 24));
}

TEST_F(PanelPaintingTest, MidiSelectorOnlyInTheStandaloneProgram) {
    auto plugIn = paint();
    EXPECT_EQ(editor().midiBoxRect.width, 0.0f);

    FixedMidiInputs midi({L"Keys A", L"Keys B", L"Keys C"}, 1);
    StandaloneMidiScope scope(midi);
    auto closed = paint();
    const editor::SkinRect box = editor().midiBoxRect;
    EXPECT_GT(box.width, 100.0f);
    EXPECT_NEAR(box.x + box.width / 2.0f, 723.0f, 0.01f);
    EXPECT_FLOAT_EQ(box.y, 1028.0f);
    EXPECT_FLOAT_EQ(box.height, 32.0f);
    EXPECT_GT(changedPixels(*plugIn, *closed, box), 100);
    EXPECT_EQ(editor().midiListRect.width, 0.0f);

    editor().midiListOpen = true;
    editor().midiRowTexts = {L"All MIDI inputs", L"Keys A", L"Keys B", L"Keys C"};
    auto open = paint();
    const editor::SkinRect list = editor().midiListRect;
    EXPECT_FLOAT_EQ(list.y + list.height, 1020.0f);
    EXPECT_FLOAT_EQ(list.height, 34.0f * 4.0f + 16.0f);
    EXPECT_GT(pixelsOf(*open, rgbOf(editor::kMidiListFillColour), list), 1000);
    // Row 2 (device 1) is the chosen row: its band.
    EXPECT_GT(pixelsOf(*open, rgbOf(editor::kMidiChosenBandColour), {list.x, list.y + 76.0f, list.width, 32.0f}), 500);
}

TEST_F(PanelPaintingTest, MidiSelectorAsksForTheChoiceOncePerPaint) {
    FixedMidiInputs midi({L"Keys A", L"Keys B", L"Keys C"}, 1);
    StandaloneMidiScope scope(midi);
    editor().midiListOpen = true;  // the label and the chosen row both need the choice
    editor().midiRowTexts = {L"All MIDI inputs", L"Keys A", L"Keys B", L"Keys C"};
    paint();
    EXPECT_EQ(midi.selectedCalls, 1);
    EXPECT_EQ(midi.countCalls, 1);
    EXPECT_EQ(midi.nameCalls, 1);  // the chosen device's, for the label

    midi.selectDevice(-1);  // all inputs: no name to ask
    paint();
    EXPECT_EQ(midi.selectedCalls, 2);
    EXPECT_EQ(midi.countCalls, 2);
    EXPECT_EQ(midi.nameCalls, 1);
}

TEST_F(PanelPaintingTest, FocusCaptionOnlyWhileTheWindowHasTheFocusInThePlugIn) {
    const editor::SkinRect captionBox{500.0f, 1020.0f, 700.0f, 30.0f};
    auto unfocused = paint();
    FixedMidiInputs midi({}, -1);
    auto standalone = std::make_unique<StandaloneMidiScope>(midi);
    auto standaloneUnfocused = paint();
    SetFocus(editor().childWindow);
    if (GetFocus() != editor().childWindow) GTEST_SKIP() << "the bench gives this window no focus";
    auto standaloneFocused = paint();
    standalone.reset();
    auto focused = paint();
    EXPECT_GT(changedPixels(*unfocused, *focused, captionBox), 100);
    EXPECT_EQ(changedPixels(*standaloneUnfocused, *standaloneFocused, captionBox), 0);
}

TEST_F(PanelPaintingTest, AFailedBackBufferStillShowsThePanel) {
    // No DIB section: the back buffer lives in GDI+'s memory and reaches the target through GDI+.
    auto withDib = paint();
    editor().freeBackBuffer();
    Gdiplus::DllExports::GdipCreateBitmapFromScan0(kWidth, kHeight, 0, PixelFormat32bppPARGB, nullptr,
                                                   &editor().backBuffer);
    auto withoutDib = paint();
    EXPECT_EQ(changedPixels(*withDib, *withoutDib, {0.0f, 0.0f, 1446.0f, 1087.0f}), 0);
}

} // namespace
} // namespace kiro::test
