// Owning handles for the GDI+ flat interface's objects: each is released exactly once when
// its handle goes out of scope, also on the early returns of a failed call.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <memory>

namespace kiro::gdiplus {

template <class T, Gdiplus::GpStatus (*Delete)(T*)>
struct Deleter {
    void operator()(T* object) const { Delete(object); }
};

template <class T, Gdiplus::GpStatus (*Delete)(T*)>
using Handle = std::unique_ptr<T, Deleter<T, Delete>>;

inline Gdiplus::GpStatus disposeBitmap(Gdiplus::GpBitmap* bitmap) {
    return Gdiplus::DllExports::GdipDisposeImage(bitmap);
}

using Graphics = Handle<Gdiplus::GpGraphics, Gdiplus::DllExports::GdipDeleteGraphics>;
using Bitmap = Handle<Gdiplus::GpBitmap, disposeBitmap>;
using Pen = Handle<Gdiplus::GpPen, Gdiplus::DllExports::GdipDeletePen>;
using Brush = Handle<Gdiplus::GpBrush, Gdiplus::DllExports::GdipDeleteBrush>;
using FontFamily = Handle<Gdiplus::GpFontFamily, Gdiplus::DllExports::GdipDeleteFontFamily>;
using Font = Handle<Gdiplus::GpFont, Gdiplus::DllExports::GdipDeleteFont>;
using StringFormat = Handle<Gdiplus::GpStringFormat, Gdiplus::DllExports::GdipDeleteStringFormat>;
using ImageAttributes = Handle<Gdiplus::GpImageAttributes, Gdiplus::DllExports::GdipDisposeImageAttributes>;
using Path = Handle<Gdiplus::GpPath, Gdiplus::DllExports::GdipDeletePath>;

// A graphics object drawing into a bitmap; null when GDI+ cannot make one.
Graphics graphicsOn(Gdiplus::GpBitmap* bitmap);
// A solid brush of one colour; null on failure.
Brush solidBrush(Gdiplus::ARGB colour);
// A pen of one colour, its width in world units; null on failure.
Pen pen(Gdiplus::ARGB colour, float width);
// A font of the family in pixel units (skin units under the panel's transform). Where the
// family is not installed, or no font can be made from it, the system's generic
// sans-serif family stands in, or failing that the first installed family, so that no
// text disappears. Null only when all three fail.
Font font(const wchar_t* family, float size, int style);
// A copy of the generic typographic format with the given flags added; null on failure.
StringFormat typographicFormat(int addedFlags);

} // namespace kiro::gdiplus
