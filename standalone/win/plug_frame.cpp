/*
 * Turns the client size a view asks for into an outer size for the main window, then tells the
 * view the size it asked for.
 */
#include "plug_frame.h"

#include <windows.h>

#include "main_window.h"

namespace kiro::standalone {

using namespace Steinberg;

Frame gFrame;

tresult PLUGIN_API Frame::queryInterface(const TUID interfaceId, void** obj) {
    if (!obj) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(interfaceId, IPlugFrame::iid) || FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid)) {
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API Frame::resizeView(IPlugView* view, ViewRect* newSize) {
    if (!newSize || !gMainWindow) return kInvalidArgument;
    RECT rect = {0, 0, newSize->getWidth(), newSize->getHeight()};
    // The rectangle grows outward from the client area by the frame, so left and top can turn
    // negative; the window size is the distance between the edges, not right and bottom.
    AdjustWindowRectExForDpi(&rect, kMainWindowFrameStyle, FALSE, 0, GetDpiForWindow(gMainWindow));
    SetWindowPos(gMainWindow, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return view ? view->onSize(newSize) : kInvalidArgument;
}

} // namespace kiro::standalone
