// Runs only on a real display (tools/test.sh starts Xvfb for the tests labelled
// "screenshot"): what a window paints reaches the screen, read back from the screen.
#include "../gdiplus_canvas.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kiro::test;

namespace {

// Only copies a canvas that was drawn beforehand, so a wrong pixel on the screen points to the
// window or the display rather than to GDI+.
struct SceneWindow
{
	Canvas canvas {240, 40};

	static LRESULT CALLBACK proc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
	{
		auto* self = reinterpret_cast<SceneWindow*> (GetWindowLongPtrW (window, GWLP_USERDATA));
		if (message == WM_PAINT && self)
		{
			PAINTSTRUCT ps;
			HDC dc = BeginPaint (window, &ps);
			BitBlt (dc, 0, 0, 240, 40, self->canvas.dc (), 0, 0, SRCCOPY);
			EndPaint (window, &ps);
			return 0;
		}
		return DefWindowProcW (window, message, wParam, lParam);
	}
};

void pumpMessagesFor (DWORD milliseconds)
{
	const DWORD end = GetTickCount () + milliseconds;
	// The signed difference stays right when the tick counter wraps: with an end of 0x10 and a
	// current tick of 0xFFFFFFF0, 32 ms are left.
	while (static_cast<LONG> (end - GetTickCount ()) > 0)
	{
		MSG message;
		// Empties the queue before each short sleep, so that paint requests are answered during
		// the wait.
		while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
		{
			TranslateMessage (&message);
			DispatchMessageW (&message);
		}
		Sleep (10);
	}
}

} // namespace

TEST (Screenshot, APaintedWindowAppearsOnTheScreen)
{
	GdiPlusSession session;
	ASSERT_TRUE (session.started ());
	auto scene = std::make_unique<SceneWindow> ();
	ASSERT_TRUE (drawScene (scene->canvas.dc (), L"Segoe UI"));

	WNDCLASSEXW windowClass {};
	windowClass.cbSize = sizeof windowClass;
	windowClass.lpfnWndProc = SceneWindow::proc;
	windowClass.hInstance = GetModuleHandleW (nullptr);
	windowClass.lpszClassName = L"KiroBenchScreenshotTest";
	ASSERT_NE (RegisterClassExW (&windowClass), 0);
	// A popup without a frame, so its client area is the full 240 x 40 of the canvas; being
	// topmost keeps ordinary windows from covering it.
	HWND window = CreateWindowExW (WS_EX_TOPMOST, windowClass.lpszClassName, L"Kiro bench", WS_POPUP, 100, 100,
	                               240, 40, nullptr, nullptr, windowClass.hInstance, nullptr);
	ASSERT_NE (window, nullptr);
	SetWindowLongPtrW (window, GWLP_USERDATA, reinterpret_cast<LONG_PTR> (scene.get ()));
	ShowWindow (window, SW_SHOWNORMAL);
	UpdateWindow (window);
	// Gives the display time to show the window before the screen is read.
	pumpMessagesFor (500);

	POINT origin {0, 0};
	// The screen's device context counts from the screen's corner, so the client corner is
	// converted first. The copy then has the scene's own coordinates, and the checks can use the
	// same points as on the canvas.
	ClientToScreen (window, &origin);
	Canvas shot (240, 40);
	HDC screen = GetDC (nullptr);
	ASSERT_TRUE (BitBlt (shot.dc (), 0, 0, 240, 40, screen, origin.x, origin.y, SRCCOPY));
	ReleaseDC (nullptr, screen);

	EXPECT_EQ (shot.rgb (12, 12), 0xFF0000u);
	EXPECT_EQ (shot.rgb (23, 23), 0x0000FFu);
	EXPECT_GT (shot.darkPixels (40, 0, 240, 40), 60);

	DestroyWindow (window);
	UnregisterClassW (windowClass.lpszClassName, windowClass.hInstance);
}
