// Runs only on a real display (tools/test.sh starts Xvfb for the tests labelled
// "screenshot"): the editor attached to a host window reaches the screen, at content scale
// 1 and 1.5. Leaves a picture of the panel at scale 1 in the build folder.
#include "editor/win/editor_test_support.h"

#include <memory>
#include <string>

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

} // namespace
} // namespace kiro::test
