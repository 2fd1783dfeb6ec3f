// The editor window's input: turns the child window's focus, keyboard, mouse, wheel and
// timer messages into the editing gestures, and gives those gestures the controller and
// the window to act on.
#pragma once

#include <windows.h>

#include "editor/edit_gestures.h"

namespace kiro {

class KiroEditor;

class EditorInput final : private editor::EditorParameters, private editor::EditorSurface {
public:
    // Works on the editor's fields; the editor must outlive it (it is one of its members).
    explicit EditorInput(KiroEditor& owner);
    EditorInput(const EditorInput&) = delete;
    EditorInput& operator=(const EditorInput&) = delete;

    // Handles the message when it is one of the input's: true, with the window procedure's
    // result in `result`; false for every other message.
    bool handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    editor::EditGestures& gestures() { return editGestures; }

private:
    // The controller.
    double getParamNormalized(std::uint32_t id) override;
    void setParamNormalized(std::uint32_t id, double value) override;
    void beginEdit(std::uint32_t id) override;
    void performEdit(std::uint32_t id, double value) override;
    void endEdit(std::uint32_t id) override;
    HeldKeysSnapshot heldKeys() override;

    // The child window.
    void invalidate() override;
    void takeFocus() override;
    void captureMouse() override;
    void releaseCapture() override;

    int clientHeight() const;

    KiroEditor& editor;
    editor::EditGestures editGestures;
};

} // namespace kiro
