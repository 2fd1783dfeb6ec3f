// The test bench draws like Windows: windows open with no display, GDI+ decodes a PNG
// from the program's resources and finds the interface fonts, and both really draw.
#include "gdiplus_canvas.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;
using namespace kiro::test;

namespace {

// In the 0xRRGGBB form that Canvas::rgb returns, without the alpha byte.
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kBlue = 0x0000FF;

// Starts GDI+ for each test. A failed start in SetUp skips the test body, and the session outlives
// the body's local canvases.
class GdiPlusTest : public ::testing::Test
{
protected:
	void SetUp () override { ASSERT_TRUE (session.started ()); }
	GdiPlusSession session;
};

} // namespace

TEST_F (GdiPlusTest, DecodesThePngResource)
{
	GpBitmap* png = loadPngResource (kTestPngResource);
	ASSERT_NE (png, nullptr);
	UINT width = 0, height = 0;
	GdipGetImageWidth (png, &width);
	GdipGetImageHeight (png, &height);
	EXPECT_EQ (width, 16u);
	EXPECT_EQ (height, 16u);
	ARGB left = 0, right = 0;
	// One pixel from each half of the 16-pixel width; both must be fully opaque, hence the leading
	// FF.
	GdipBitmapGetPixel (png, 3, 8, &left);
	GdipBitmapGetPixel (png, 12, 8, &right);
	EXPECT_EQ (left, 0xFFFF0000u);
	EXPECT_EQ (right, 0xFF0000FFu);
	GdipDisposeImage (png);
}

TEST_F (GdiPlusTest, FindsTheInterfaceFontFamilies)
{
	for (const wchar_t* name : {L"Segoe UI", L"Segoe UI Semibold"})
	{
		GpFontFamily* family = nullptr;
		EXPECT_EQ (GdipCreateFontFamilyFromName (name, nullptr, &family), Ok);
		if (family)
			GdipDeleteFontFamily (family);
	}
}

TEST_F (GdiPlusTest, DrawsImageAndTextIntoABitmap)
{
	Canvas regular (240, 40), semibold (240, 40);
	ASSERT_TRUE (drawScene (regular.dc (), L"Segoe UI"));
	ASSERT_TRUE (drawScene (semibold.dc (), L"Segoe UI Semibold"));

	// The image covers 10 to 25 on both axes, so (12, 12) is its pixel (2, 2) and (23, 23) its
	// pixel (13, 13), while (8, 8) lies just outside.
	EXPECT_EQ (regular.rgb (12, 12), kRed);
	EXPECT_EQ (regular.rgb (23, 23), kBlue);
	EXPECT_EQ (regular.rgb (8, 8), 0xFFFFFFu) << "nothing outside the image";

	// Starts at 40, where the text layout begins, because the image's red and blue would count as
	// dark too.
	const int regularInk = regular.darkPixels (40, 0, 240, 40);
	const int semiboldInk = semibold.darkPixels (40, 0, 240, 40);
	EXPECT_GT (regularInk, 60);
	EXPECT_GT (semiboldInk, regularInk) << "the semibold face is a face of its own";
	EXPECT_EQ (regular.darkPixels (0, 30, 40, 40), 0);
}

namespace {

// Paints the test scene into a canvas and shows it, as an editor paints its back buffer.
struct PaintedWindow
{
	Canvas canvas {240, 40};
	int paints = 0;
	bool drawn = false;

	static LRESULT CALLBACK proc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
	{
		// The pointer is null until the test stores it after creation, so messages sent while the
		// window is being created take the default path.
		auto* self = reinterpret_cast<PaintedWindow*> (GetWindowLongPtrW (window, GWLP_USERDATA));
		if (message == WM_PAINT && self)
		{
			PAINTSTRUCT ps;
			// BeginPaint also marks the area as painted; without it Windows would keep asking for
			// a repaint.
			HDC dc = BeginPaint (window, &ps);
			self->drawn = drawScene (self->canvas.dc (), L"Segoe UI");
			BitBlt (dc, 0, 0, 240, 40, self->canvas.dc (), 0, 0, SRCCOPY);
			EndPaint (window, &ps);
			++self->paints;
			return 0;
		}
		return DefWindowProcW (window, message, wParam, lParam);
	}
};

} // namespace

TEST_F (GdiPlusTest, AWindowOpensAndPaints)
{
	WNDCLASSEXW windowClass {};
	windowClass.cbSize = sizeof windowClass;
	windowClass.lpfnWndProc = PaintedWindow::proc;
	windowClass.hInstance = GetModuleHandleW (nullptr);
	windowClass.lpszClassName = L"KiroBenchPaintTest";
	ASSERT_NE (RegisterClassExW (&windowClass), 0);

	auto painted = std::make_unique<PaintedWindow> ();
	HWND window = CreateWindowExW (0, windowClass.lpszClassName, L"Kiro bench", WS_OVERLAPPEDWINDOW,
	                               0, 0, 320, 120, nullptr, nullptr, windowClass.hInstance, nullptr);
	ASSERT_NE (window, nullptr) << "error " << GetLastError ();
	// Must come before the window is shown, or the first paint would find no object and draw
	// nothing.
	SetWindowLongPtrW (window, GWLP_USERDATA, reinterpret_cast<LONG_PTR> (painted.get ()));
	ShowWindow (window, SW_SHOWNORMAL);
	// Sends the pending WM_PAINT straight to the window procedure, so the results can be checked
	// on return without a message loop.
	UpdateWindow (window);

	EXPECT_GE (painted->paints, 1);
	EXPECT_TRUE (painted->drawn);
	EXPECT_EQ (painted->canvas.rgb (12, 12), kRed);
	EXPECT_GT (painted->canvas.darkPixels (40, 0, 240, 40), 60);

	// The window goes first, as a class cannot be unregistered while a window of it exists.
	DestroyWindow (window);
	UnregisterClassW (windowClass.lpszClassName, windowClass.hInstance);
}
