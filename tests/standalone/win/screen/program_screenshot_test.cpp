// Runs only on a real display (tools/test.sh starts Xvfb for the tests labelled
// "screenshot"): the program's window as the user sees it, read back from the screen. The
// picture is left in the build folder (program_window.png).
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_names.h"
#include "standalone/win/program_runner.h"
#include "win/gdiplus_canvas.h"

namespace kiro::test {
namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

// The PNG encoder of GDI+.
const CLSID kPngEncoder = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

bool savePng(const Canvas& canvas, const std::wstring& path) {
    GpBitmap* bitmap = nullptr;
    auto* dib = static_cast<HBITMAP>(GetCurrentObject(canvas.dc(), OBJ_BITMAP));
    if (GdipCreateBitmapFromHBITMAP(dib, nullptr, &bitmap) != Ok) return false;
    const bool saved = GdipSaveImageToFile(bitmap, path.c_str(), &kPngEncoder, nullptr) == Ok;
    GdipDisposeImage(bitmap);
    return saved;
}

// Pixels of the given colour inside the whole canvas.
int pixelsOf(const Canvas& canvas, std::uint32_t rgb) {
    int count = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) count += canvas.rgb(x, y) == rgb;
    return count;
}

TEST(ProgramScreenshot, TheMainWindowShowsTheEditorsPanel) {
    GdiPlusSession session;
    ASSERT_TRUE(session.started());
    removeStateFile();
    RunningProgram program;
    ASSERT_TRUE(program.started());
    HWND window = waitForMainWindow(20000);
    ASSERT_NE(window, nullptr);
    SetForegroundWindow(window);
    Sleep(1000);  // time to paint

    RECT client = {};
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    Canvas shot(client.right, client.bottom);
    HDC screen = GetDC(nullptr);
    ASSERT_TRUE(BitBlt(shot.dc(), 0, 0, client.right, client.bottom, screen, origin.x, origin.y, SRCCOPY));
    ReleaseDC(nullptr, screen);
    EXPECT_TRUE(savePng(shot, std::wstring(KIRO_SCREENSHOT_FOLDER) + L"\\program_window.png"));

    // The panel covers the window's background colour and the white of an empty canvas.
    const int all = shot.width() * shot.height();
    EXPECT_LT(pixelsOf(shot, 0x121414), all / 20);
    EXPECT_LT(pixelsOf(shot, 0xFFFFFF), all / 20);

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.waitForExit(20000), 0u);
    removeStateFile();
}

} // namespace
} // namespace kiro::test
