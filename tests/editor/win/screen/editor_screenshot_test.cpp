// Runs only on a real display (tools/test.sh starts Xvfb for the tests labelled
// "screenshot"): the editor attached to a host window reaches the screen, at content scale
// 1 and 1.5, and so does the standalone program's MIDI-input selector opened by a click.
// Leaves pictures of the panel and of the open selector at scale 1 in the build folder.
#include "editor/win/editor_test_support.h"

#include <memory>
#include <string>

#include "editor/midi_selector_layout.h"

namespace kiro::test {
namespace {

using namespace Steinberg;

// Plain places of the panel's background, away from everything drawn over it, and a few of
// the drawn elements.
struct SkinSample {
    float x, y;
};
constexpr SkinSample kPlainBackground[] = {{723.0f, 221.0f}, {450.0f, 790.0f}, {60.0f, 1070.0f}, {1400.0f, 1075.0f}};

class EditorScreenshot : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        host = std::make_unique<HostWindow>(1000, 800, WS_POPUP | WS_VISIBLE);
        SetWindowPos(host->handle(), HWND_TOPMOST, 0, 0, 1000, 800, SWP_SHOWWINDOW);
        ASSERT_EQ(view->attached(host->handle(), kPlatformTypeHWND), kResultOk);
    }
    void TearDown() override {
        if (view) view->removed();
        host.reset();
        EditorFixture::TearDown();
    }

    // What the screen shows of the child window's client area.
    std::unique_ptr<Canvas> screenshot() {
        InvalidateRect(editor().childWindow, nullptr, FALSE);
        UpdateWindow(editor().childWindow);
        pumpMessages(300);
        RECT client{};
        GetClientRect(editor().childWindow, &client);
        POINT origin{0, 0};
        ClientToScreen(editor().childWindow, &origin);
        auto shot = std::make_unique<Canvas>(client.right, client.bottom);
        HDC screen = GetDC(nullptr);
        EXPECT_TRUE(BitBlt(shot->dc(), 0, 0, client.right, client.bottom, screen, origin.x, origin.y, SRCCOPY));
        ReleaseDC(nullptr, screen);
        return shot;
    }

    // The panel as paint draws it into memory, for comparison with the screen.
    std::unique_ptr<Canvas> printed() {
        RECT client{};
        GetClientRect(editor().childWindow, &client);
        auto canvas = std::make_unique<Canvas>(client.right, client.bottom);
        SendMessageW(editor().childWindow, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas->dc()), PRF_CLIENT);
        return canvas;
    }

    void expectBackgroundOnScreen(const Canvas& shot, const Canvas& expected) {
        for (const SkinSample& s : kPlainBackground) {
            const POINT p = clientPixelAt(s.x, s.y, shot.width(), shot.height());
            EXPECT_TRUE(nearColour(shot.rgb(p.x, p.y), expected.rgb(p.x, p.y), 2))
                << "skin (" << s.x << ", " << s.y << "): screen " << std::hex << shot.rgb(p.x, p.y) << ", painted "
                << expected.rgb(p.x, p.y);
            // The panel is dark; the host window behind it is white.
            EXPECT_LT(shot.rgb(p.x, p.y) & 0xFF, 0x60u);
        }
    }

    std::unique_ptr<HostWindow> host;
};

TEST_F(EditorScreenshot, ThePanelReachesTheScreenAtScaleOneAndOneAndAHalf) {
    // A chord in the caption, held as a connected processor would hold it.
    AnnouncedHeldKeys keys(*controller);
    for (int key : {52, 60, 64, 67}) keys.press(key);  // C major over E
    editor().shownHeldKeys[0] = keys.word(0);
    editor().shownHeldKeys[1] = keys.word(1);

    auto shot = screenshot();
    ASSERT_EQ(shot->width(), 640);
    ASSERT_EQ(shot->height(), 481);
    expectBackgroundOnScreen(*shot, *printed());
    const std::wstring path = std::wstring(L"" KIRO_SCREENSHOT_FOLDER) + L"/editor_panel.png";
    EXPECT_TRUE(savePng(*shot, path.c_str()));

    ASSERT_EQ(editor().setContentScaleFactor(1.5f), kResultOk);
    auto larger = screenshot();
    ASSERT_EQ(larger->width(), 960);
    ASSERT_EQ(larger->height(), 722);
    expectBackgroundOnScreen(*larger, *printed());
}

TEST_F(EditorScreenshot, AClickOnTheMidiBoxOpensTheListOnTheScreen) {
    FixedMidiInputs midi({L"Keys A", L"Keys B", L"Keys C"}, 1);
    StandaloneMidiScope scope(midi);
    screenshot();  // paint places the box
    const editor::SkinRect box = editor().midiBoxRect;
    ASSERT_GT(box.width, 0.0f);

    RECT client{};
    GetClientRect(editor().childWindow, &client);
    const POINT centre = clientPixelAt(box.x + box.width / 2.0f, box.y + box.height / 2.0f, client.right, client.bottom);
    PostMessageW(editor().childWindow, WM_LBUTTONDOWN, MK_LBUTTON, packedPoint(centre.x, centre.y));
    PostMessageW(editor().childWindow, WM_LBUTTONUP, 0, packedPoint(centre.x, centre.y));
    pumpMessages(100);
    ASSERT_TRUE(editor().midiListOpen);

    auto shot = screenshot();
    const std::wstring path = std::wstring(L"" KIRO_SCREENSHOT_FOLDER) + L"/editor_midi_selector.png";
    EXPECT_TRUE(savePng(*shot, path.c_str()));
    const editor::SkinRect list = editor().midiListRect;
    EXPECT_FLOAT_EQ(list.height, 34.0f * 4.0f + 16.0f);  // all inputs and three devices
    // Each row near the right end of its band, beyond its text: row 2 (device 1) shows the
    // chosen row's band, the others the list's fill.
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        const editor::MidiRowLayout layout = editor::layoutMidiRow(list, row);
        const float right = layout.band.x + layout.band.width - 12.0f;
        const POINT p = clientPixelAt(right, layout.band.y + layout.band.height / 2.0f, shot->width(), shot->height());
        const std::uint32_t expected = (row == 2 ? editor::kMidiChosenBandColour : editor::kMidiListFillColour) & 0xFFFFFF;
        EXPECT_TRUE(nearColour(shot->rgb(p.x, p.y), expected, 3)) << std::hex << shot->rgb(p.x, p.y);
    }
}

} // namespace
} // namespace kiro::test
