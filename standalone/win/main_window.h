// The program's one top-level window, with the editor view as its only child.
#pragma once

#include <windows.h>

#include "pluginterfaces/gui/iplugview.h"

namespace kiro::standalone {

// The style of the window, and the frame style every window-size calculation uses: a
// caption with the system menu and a minimise box, no sizing border.
inline constexpr DWORD kMainWindowFrameStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
inline constexpr DWORD kMainWindowStyle = kMainWindowFrameStyle | WS_CLIPCHILDREN;

extern HWND gMainWindow;                 // null until the window exists
extern Steinberg::IPlugView* gPlugView;  // the editor, null when there is none
extern double gDpiScale;                 // the window's content scale, DPI / 96

// Registers the window class (icon resource 1 of the program, dark background).
void registerMainWindowClass(HINSTANCE instance);

// Creates the window centred in the work area of the monitor at (0, 0), with a client
// area of the editor's size at the screen's DPI, and stores it in gMainWindow. Sets
// gDpiScale. Null when the window cannot be made.
HWND createMainWindow(HINSTANCE instance);

// Makes the controller's editor view, scales it, and attaches it to the main window.
// Without a view the window stays empty.
void attachEditor();

// Detaches and releases the editor view.
void removeEditor();

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace kiro::standalone
