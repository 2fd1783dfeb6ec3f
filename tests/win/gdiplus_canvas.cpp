/*
 * Draws a fixed scene of one PNG and one word through the flat GDI+ functions, and provides a
 * memory bitmap whose pixels can be read back. A GdiPlusSession must be alive around any GDI+
 * work. The scene goes to whatever device context it is given, usually that of a Canvas, whose
 * pixel memory the checks then read directly. The scene loads its image through loadPngResource,
 * whose result belongs to the caller and is freed with GdipDisposeImage.
 */
#include "gdiplus_canvas.h"

#include <shlwapi.h>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace kiro::test {

GdiPlusSession::GdiPlusSession ()
{
	GdiplusStartupInput input;
	status = GdiplusStartup (&token, &input, nullptr);
}

GdiPlusSession::~GdiPlusSession ()
{
	// Only a successful start yields a token that may be shut down.
	if (status == Ok)
		GdiplusShutdown (token);
}

Canvas::Canvas (int width, int height) : w (width), h (height)
{
	BITMAPINFO info {};
	info.bmiHeader.biSize = sizeof (BITMAPINFOHEADER);
	info.bmiHeader.biWidth = width;
	info.bmiHeader.biHeight = -height; // top-down rows
	info.bmiHeader.biPlanes = 1;
	info.bmiHeader.biBitCount = 32;
	info.bmiHeader.biCompression = BI_RGB;
	void* bits = nullptr;
	// The pixel memory belongs to the bitmap and lives until DeleteObject. At 32 bits a pixel the
	// rows need no padding, so y * width + x finds a pixel.
	bitmap = CreateDIBSection (nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
	pixels = static_cast<std::uint32_t*> (bits);
	memoryDc = CreateCompatibleDC (nullptr);
	previous = SelectObject (memoryDc, bitmap);
	for (int i = 0; i < width * height; ++i)
		pixels[i] = 0xFFFFFFFF;
}

Canvas::~Canvas ()
{
	// A bitmap cannot be deleted while selected into a device context, so the earlier one goes
	// back first.
	SelectObject (memoryDc, previous);
	DeleteDC (memoryDc);
	DeleteObject (bitmap);
}

int Canvas::darkPixels (int x0, int y0, int x1, int y1) const
{
	int count = 0;
	for (int y = y0; y < y1; ++y)
		for (int x = x0; x < x1; ++x)
		{
			const std::uint32_t c = rgb (x, y);
			// A plain average of the channels, so pure red or blue gives 255 / 3 = 85 and counts
			// as dark. Keep coloured areas out of the rectangle when counting text.
			const int luminance = static_cast<int> (((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3;
			count += luminance < 128;
		}
	return count;
}

GpBitmap* loadPngResource (int id)
{
	HMODULE self = GetModuleHandleW (nullptr);
	HRSRC resource = FindResourceW (self, MAKEINTRESOURCEW (id), MAKEINTRESOURCEW (10)); // RT_RCDATA
	if (!resource)
		return nullptr;
	HGLOBAL loaded = LoadResource (self, resource);
	const auto* bytes = static_cast<const BYTE*> (LockResource (loaded));
	const DWORD size = SizeofResource (self, resource);
	if (!bytes || size == 0)
		return nullptr;
	IStream* stream = SHCreateMemStream (bytes, size);
	if (!stream)
		return nullptr;
	GpBitmap* bitmap = nullptr;
	if (GdipCreateBitmapFromStream (stream, &bitmap) != Ok)
		bitmap = nullptr;
	// Drops only this function's reference; the decoded bitmap keeps its own on the stream.
	stream->Release ();
	return bitmap;
}

bool drawScene (HDC dc, const wchar_t* family)
{
	GpGraphics* graphics = nullptr;
	if (GdipCreateFromHDC (dc, &graphics) != Ok)
		return false;
	bool drawn = true;

	GpBitmap* png = loadPngResource (kTestPngResource);
	// Failures are gathered in the flag instead of returning, so the clean-up below still runs.
	drawn &= png && GdipDrawImageRectI (graphics, png, 10, 10, 16, 16) == Ok;
	if (png)
		GdipDisposeImage (png);

	GpFontFamily* fontFamily = nullptr;
	GpFont* font = nullptr;
	GpSolidFill* black = nullptr;
	drawn &= GdipCreateFontFamilyFromName (family, nullptr, &fontFamily) == Ok;
	drawn &= fontFamily && GdipCreateFont (fontFamily, 28.0f, FontStyleRegular, UnitPixel, &font) == Ok;
	drawn &= GdipCreateSolidFill (0xFF000000, &black) == Ok;
	if (font && black)
	{
		GdipSetTextRenderingHint (graphics, TextRenderingHintAntiAliasGridFit);
		RectF layout (40.0f, 4.0f, 200.0f, 40.0f);
		drawn &= GdipDrawString (graphics, L"Kiro", -1, font, &layout, nullptr, black) == Ok;
	}
	if (black)
		GdipDeleteBrush (black);
	if (font)
		GdipDeleteFont (font);
	if (fontFamily)
		GdipDeleteFontFamily (fontFamily);
	GdipDeleteGraphics (graphics);
	return drawn;
}

} // namespace kiro::test
