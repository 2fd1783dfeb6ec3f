/*
 * Sorts window messages into calls on the gesture object, which calls back through the private
 * overrides to reach the controller and the child window. A press or move passes the point in skin
 * coordinates together with the raw client y. Focus, drag and poll state lives in the editor's
 * fields, handed over in the constructor. With no controller or no window, the callbacks do
 * nothing or return zero or empty values.
 */
#include "editor/win/editor_input.h"

#include "editor/win/kiro_editor.h"

namespace kiro {

namespace {

// Client coordinates go negative once a captured mouse leaves the window at the left or top: a low
// word of 0xFFF6 has to read as -10, not 65526.
int signedLow(LPARAM value) { return static_cast<std::int16_t>(LOWORD(value)); }
int signedHigh(LPARAM value) { return static_cast<std::int16_t>(HIWORD(value)); }

bool shiftHeld() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }

editor::EditKey editKey(WPARAM virtualKey) {
    switch (virtualKey) {
    case VK_TAB: return editor::EditKey::Tab;
    case VK_ESCAPE: return editor::EditKey::Escape;
    case VK_HOME: return editor::EditKey::Home;
    case VK_LEFT: return editor::EditKey::Left;
    case VK_RIGHT: return editor::EditKey::Right;
    case VK_UP: return editor::EditKey::Up;
    case VK_DOWN: return editor::EditKey::Down;
    default: return editor::EditKey::Other;
    }
}

} // namespace

// The fields handed over are initialised by then, because KiroEditor declares editorInput after
// them.
EditorInput::EditorInput(KiroEditor& owner)
    : editor(owner),
      editGestures(*this, *this,
                   {owner.focusedControl, owner.draggedControl, owner.dragStartY, owner.dragStartValue,
                    owner.polledControlValues, owner.polledPerspective, owner.shownHeldKeys}) {}

bool EditorInput::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    switch (message) {
    case WM_SETFOCUS: editGestures.focusGained(); return true;
    case WM_KILLFOCUS: editGestures.focusLost(); return true;
    // Without these flags a host's dialog handling would keep the arrow keys and Tab for moving
    // between its own controls.
    case WM_GETDLGCODE: result = DLGC_WANTARROWS | DLGC_WANTTAB; return true;
    case WM_KEYDOWN:
        // An open MIDI list takes Escape for itself; the gestures get that key only while the list
        // is closed.
        if (wParam == VK_ESCAPE && editor.midiListOpen) {
            editor.midiListOpen = false;
            invalidate();
        } else {
            editGestures.key(editKey(wParam), shiftHeld());
        }
        return true;
    case WM_TIMER: editGestures.poll(); return true;
    case WM_MOUSEMOVE:
        editGestures.move(editor.toSkinCoordinates(lParam), signedHigh(lParam), clientHeight(),
                          (wParam & MK_SHIFT) != 0);
        return true;
    case WM_LBUTTONDOWN: editGestures.press(editor.toSkinCoordinates(lParam), signedHigh(lParam)); return true;
    case WM_LBUTTONUP: editGestures.buttonUp(); return true;
    case WM_LBUTTONDBLCLK: editGestures.doubleClick(editor.toSkinCoordinates(lParam)); return true;
    case WM_MOUSEWHEEL: {
        // The wheel's position comes in screen coordinates.
        POINT point{signedLow(lParam), signedHigh(lParam)};
        ScreenToClient(window, &point);
        // Packed again in the form of a mouse message, so that the wheel can use toSkinCoordinates
        // like the other cases; the WORD casts keep the low 16 bits of a negative position.
        const LPARAM packed = MAKELPARAM(static_cast<WORD>(point.x), static_cast<WORD>(point.y));
        editGestures.wheel(editor.toSkinCoordinates(packed), GET_WHEEL_DELTA_WPARAM(wParam),
                           (GET_KEYSTATE_WPARAM(wParam) & MK_SHIFT) != 0);
        return true;
    }
    // Also arrives after this window's own ReleaseCapture, so captureLost runs on an ordinary
    // release as well.
    case WM_CAPTURECHANGED: editGestures.captureLost(); return true;
    default: return false;
    }
}

double EditorInput::getParamNormalized(std::uint32_t id) {
    return editor.editController ? editor.editController->getParamNormalized(id) : 0.0;
}

void EditorInput::setParamNormalized(std::uint32_t id, double value) {
    if (editor.editController) editor.editController->setParamNormalized(id, value);
}

void EditorInput::beginEdit(std::uint32_t id) {
    if (editor.editController) editor.editController->beginEdit(id);
}

void EditorInput::performEdit(std::uint32_t id, double value) {
    if (editor.editController) editor.editController->performEdit(id, value);
}

void EditorInput::endEdit(std::uint32_t id) {
    if (editor.editController) editor.editController->endEdit(id);
}

HeldKeysSnapshot EditorInput::heldKeys() {
    return editor.heldKeysSource ? readHeldKeys(editor.heldKeysSource->load()) : HeldKeysSnapshot{};
}

void EditorInput::invalidate() {
    // InvalidateRect on a null window would repaint all windows, hence the check. No erase is
    // asked for, since painting covers the whole client area.
    if (editor.childWindow) InvalidateRect(editor.childWindow, nullptr, FALSE);
}

void EditorInput::takeFocus() {
    if (editor.childWindow) SetFocus(editor.childWindow);
}

void EditorInput::captureMouse() {
    if (editor.childWindow) SetCapture(editor.childWindow);
}

void EditorInput::releaseCapture() {
    // Another window of this thread may hold the capture by now, and then keeps it.
    if (editor.childWindow && GetCapture() == editor.childWindow) ReleaseCapture();
}

int EditorInput::clientHeight() const {
    RECT client{0, 0, 0, 0};
    if (editor.childWindow) GetClientRect(editor.childWindow, &client);
    return client.bottom - client.top;
}

} // namespace kiro
