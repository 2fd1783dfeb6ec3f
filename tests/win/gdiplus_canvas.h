// Drawing helpers shared by the Windows drawing tests: GDI+ start-up, a 32-bit DIB
// canvas, the test PNG from the program's resources, and pixel checks.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdint>

namespace kiro::test {

constexpr int kTestPngResource = 101;

class GdiPlusSession
{
public:
	GdiPlusSession ();
	~GdiPlusSession ();
	bool started () const { return status == Gdiplus::Ok; }

private:
	ULONG_PTR token = 0;
	Gdiplus::Status status;
};

// A top-down 32-bit DIB section selected into a memory DC, filled white.
class Canvas
{
public:
	Canvas (int width, int height);
	~Canvas ();
	Canvas (const Canvas&) = delete;
	Canvas& operator= (const Canvas&) = delete;

	HDC dc () const { return memoryDc; }
	int width () const { return w; }
	int height () const { return h; }
	// 0xRRGGBB of one pixel.
	std::uint32_t rgb (int x, int y) const { return pixels[y * w + x] & 0xFFFFFF; }
	// Pixels darker than mid grey inside [x0, x1) x [y0, y1).
	int darkPixels (int x0, int y0, int x1, int y1) const;

private:
	int w, h;
	HDC memoryDc = nullptr;
	HBITMAP bitmap = nullptr;
	HGDIOBJ previous = nullptr;
	std::uint32_t* pixels = nullptr;
};

// Decodes a PNG stored as RCDATA in this program; null when that fails.
Gdiplus::GpBitmap* loadPngResource (int id);

// Draws the test scene: the PNG unscaled at (10, 10) and "Kiro" in the given family,
// 28 px, black, from (40, 4).
bool drawScene (HDC dc, const wchar_t* family);

} // namespace kiro::test
