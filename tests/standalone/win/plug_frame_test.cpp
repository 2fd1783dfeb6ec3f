// The program's frame: its interfaces, and the main window sized to what the editor asks.
#include "plug_frame.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "main_window.h"
#include "public.sdk/source/common/pluginview.h"

namespace kiro::standalone {
namespace {

using namespace Steinberg;

TEST(Frame, HandsOutItselfWithoutCountingReferences) {
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(gFrame.queryInterface(IPlugFrame::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<IPlugFrame*>(&gFrame));
    EXPECT_EQ(gFrame.queryInterface(FUnknown::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<IPlugFrame*>(&gFrame));
    // obj still points to the frame from the query before, so the null checked next can only come
    // from this refused call.
    EXPECT_EQ(gFrame.queryInterface(IPlugView::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // Both calls answer 1, so the count never moves and no release can end the life of the global
    // frame.
    EXPECT_EQ(gFrame.addRef(), 1u);
    EXPECT_EQ(gFrame.release(), 1u);
}

TEST(Frame, ResizingNeedsASizeAndAMainWindow) {
    ViewRect size(0, 0, 800, 601);
    // gMainWindow is shared by all tests in this process, so each one has to leave it null for
    // this to hold.
    ASSERT_EQ(gMainWindow, nullptr);
    EXPECT_EQ(gFrame.resizeView(nullptr, &size), kInvalidArgument);
    // STATIC is a class Windows itself provides, so no class has to be registered.
    HWND window = CreateWindowExW(0, L"STATIC", L"", kMainWindowStyle, 10, 20, 300, 200, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(window, nullptr);
    gMainWindow = window;
    EXPECT_EQ(gFrame.resizeView(nullptr, nullptr), kInvalidArgument);
    gMainWindow = nullptr;
    DestroyWindow(window);
}

TEST(Frame, TheWindowTakesTheViewsSizeAsItsClientAreaAndKeepsItsPlace) {
    HWND window = CreateWindowExW(0, L"STATIC", L"", kMainWindowStyle, 10, 20, 300, 200, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(window, nullptr);
    gMainWindow = window;
    // owned takes over the reference that new created, so the view is freed when the test ends.
    IPtr<CPluginView> view = owned(new CPluginView());
    ViewRect size(0, 0, 800, 601);
    EXPECT_EQ(gFrame.resizeView(view, &size), kResultTrue);
    RECT client = {}, frame = {};
    GetClientRect(window, &client);
    GetWindowRect(window, &frame);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height. The borders
    // and caption come on top of the 800 by 601.
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 601);
    EXPECT_EQ(frame.left, 10);
    EXPECT_EQ(frame.top, 20);
    // The view starts without this size, so the frame must have passed it on as well as resizing
    // the window.
    EXPECT_EQ(view->getRect().getWidth(), 800);
    gMainWindow = nullptr;
    DestroyWindow(window);
}

} // namespace
} // namespace kiro::standalone
