/*
 * Creates the program's window, hosts the plug-in's editor view in it and answers its messages.
 * The class must be registered before createMainWindow, and attachEditor needs both the window and
 * gEditController. Size and DPI changes reach the view through gPlugView, which is null before
 * attachEditor and after removeEditor, so the helpers do nothing then. gDpiScale is set at
 * creation and again by WM_DPICHANGED. Closing destroys the window, and its destruction posts the
 * quit message.
 */
#include "main_window.h"

#include "editor/standalone_midi.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "plug_frame.h"
#include "plugin_binding.h"
#include "program_names.h"
#include "window_geometry.h"

namespace kiro::standalone {

using namespace Steinberg;

HWND gMainWindow = nullptr;
IPlugView* gPlugView = nullptr;
double gDpiScale = 1.0;

namespace {

void setViewContentScale(double scale) {
    if (!gPlugView) return;
    // queryInterface adds a reference on success, which the release below gives back; a view
    // without the interface is left unscaled.
    IPlugViewContentScaleSupport* scaling = nullptr;
    if (gPlugView->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scaling)) ==
            kResultOk &&
        scaling) {
        scaling->setContentScaleFactor(static_cast<IPlugViewContentScaleSupport::ScaleFactor>(scale));
        scaling->release();
    }
}

void sizeViewToClient(int width, int height) {
    if (!gPlugView) return;
    ViewRect rect(0, 0, width, height);
    gPlugView->onSize(&rect);
}

} // namespace

void registerMainWindowClass(HINSTANCE instance) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = mainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = CreateSolidBrush(RGB(18, 20, 20));
    windowClass.lpszClassName = kMainWindowClassName;
    RegisterClassExW(&windowClass);
}

HWND createMainWindow(HINSTANCE instance) {
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);

    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    gDpiScale = dpiScale(static_cast<unsigned>(dpi));

    const PixelSize client = initialClientSize(gDpiScale);
    RECT rect = {0, 0, client.width, client.height};
    // Grows the client area by the caption and borders, which makes left and top negative; the
    // outer size is therefore a difference, not simply right and bottom.
    AdjustWindowRectExForDpi(&rect, kMainWindowFrameStyle, FALSE, 0, static_cast<UINT>(dpi));
    const PixelSize size{rect.right - rect.left, rect.bottom - rect.top};
    const RECT& work = monitor.rcWork;
    const PixelPoint origin = centredOrigin(work.left, work.top, work.right, work.bottom, size);

    gMainWindow = CreateWindowExW(0, kMainWindowClassName, kMainWindowTitle, kMainWindowStyle, origin.x, origin.y,
                                  size.width, size.height, nullptr, nullptr, instance, nullptr);
    return gMainWindow;
}

void attachEditor() {
    if (!gEditController || !gMainWindow) return;
    gPlugView = gEditController->createView("editor");
    if (!gPlugView) return;
    // Scaled before it has a frame or a window, so that it opens at its final size.
    setViewContentScale(gDpiScale);
    // The frame is set before attaching, so the view can already ask its host for a resize while
    // it attaches.
    gPlugView->setFrame(&gFrame);
    gPlugView->attached(gMainWindow, kPlatformTypeHWND);
    RECT client = {};
    GetClientRect(gMainWindow, &client);
    sizeViewToClient(client.right, client.bottom);
}

void removeEditor() {
    if (!gPlugView) return;
    // Must come before the release, while the view still exists to let go of its parent window.
    gPlugView->removed();
    gPlugView->release();
    gPlugView = nullptr;
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        sizeViewToClient(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_SETFOCUS:
        if (HWND child = GetWindow(window, GW_CHILD)) SetFocus(child);
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_GETMINMAXINFO: {
        // Windows sends this during CreateWindowExW too, before gMainWindow is set, so the DPI
        // comes from the window parameter.
        const PixelSize minimum = minimumTrackingSize(GetDpiForWindow(window));
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = POINT{minimum.width, minimum.height};
        return 0;
    }
    case WM_TIMER:
        if (gStandaloneMidi) gStandaloneMidi->refresh();
        return 0;
    case WM_DPICHANGED: {
        // The high word is the new vertical DPI, equal to the horizontal one: 144 gives 144 / 96 =
        // 1.5.
        gDpiScale = dpiScale(HIWORD(wParam));
        // SetWindowPos sends WM_SIZE before it returns, so the view must have its new scale before
        // it gets its new size.
        setViewContentScale(gDpiScale);
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace kiro::standalone
