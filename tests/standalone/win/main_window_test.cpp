// The main window's procedure in this process: the minimum tracking size, a DPI change and
// the sizes the editor view is given.
#include "main_window.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "public.sdk/source/common/pluginview.h"

namespace kiro::standalone {
namespace {

using namespace Steinberg;

// A view that keeps the sizes it is given.
class SizedView : public CPluginView {
public:
    int sizes = 0;
    tresult PLUGIN_API onSize(ViewRect* newSize) override {
        ++sizes;
        return CPluginView::onSize(newSize);
    }
};

// The program's main window made in this process, with a test view in gPlugView.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        registerMainWindowClass(GetModuleHandleW(nullptr));
        ASSERT_NE(createMainWindow(GetModuleHandleW(nullptr)), nullptr);
        view = owned(new SizedView());
        gPlugView = view;
    }
    void TearDown() override {
        gPlugView = nullptr;
        if (gMainWindow) DestroyWindow(gMainWindow);
        gMainWindow = nullptr;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        gDpiScale = 1.0;
    }
    IPtr<SizedView> view;
};

TEST_F(MainWindow, OpensWithTheEditorsClientSizeAtTheScreensDpi) {
    RECT client = {};
    GetClientRect(gMainWindow, &client);
    EXPECT_EQ(client.right, 640);  // the bench's screen has 96 DPI
    EXPECT_EQ(client.bottom, 481);
    EXPECT_EQ(gDpiScale, 1.0);
    EXPECT_EQ(GetWindowLongW(gMainWindow, GWL_STYLE) & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
}

TEST_F(MainWindow, AnswersTheMinimumTrackingSizeOfItsDpi) {
    MINMAXINFO info = {};
    info.ptMaxTrackSize = POINT{5000, 4000};
    EXPECT_EQ(SendMessageW(gMainWindow, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_EQ(info.ptMinTrackSize.x, 560);
    EXPECT_EQ(info.ptMinTrackSize.y, 420);
    EXPECT_EQ(info.ptMaxTrackSize.x, 5000);
}

TEST_F(MainWindow, ADpiChangeSetsTheScaleAndTakesTheSuggestedRectangle) {
    RECT suggested = {30, 40, 30 + 976, 40 + 757};
    EXPECT_EQ(SendMessageW(gMainWindow, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)), 0);
    EXPECT_EQ(gDpiScale, 1.5);
    RECT frame = {};
    GetWindowRect(gMainWindow, &frame);
    EXPECT_EQ(frame.left, 30);
    EXPECT_EQ(frame.top, 40);
    EXPECT_EQ(frame.right - frame.left, 976);
    EXPECT_EQ(frame.bottom - frame.top, 757);
    // The view follows the client area the new window size leaves.
    RECT client = {};
    GetClientRect(gMainWindow, &client);
    EXPECT_EQ(view->getRect().getWidth(), client.right);
    EXPECT_EQ(view->getRect().getHeight(), client.bottom);
}

TEST_F(MainWindow, AMinimisedWindowGivesTheViewAnEmptySize) {
    SendMessageW(gMainWindow, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
    EXPECT_EQ(view->sizes, 1);
    EXPECT_EQ(view->getRect().getWidth(), 0);
    EXPECT_EQ(view->getRect().getHeight(), 0);
}

TEST_F(MainWindow, ClosingDestroysTheWindowAndEndsTheMessageLoop) {
    HWND window = gMainWindow;
    EXPECT_EQ(SendMessageW(window, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(window));
    gMainWindow = nullptr;
    MSG message = {};
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 0u);
}

} // namespace
} // namespace kiro::standalone
