/*
 * Creates GDI+ objects through the flat interface and returns each in an owning handle, which is
 * null when creation fails, so callers test the handle instead of a status. The font lookup goes
 * through up to three families in turn and moves on whenever a family is not found or yields no
 * font.
 */
#include "editor/win/gdiplus_handles.h"

namespace kiro::gdiplus {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

Graphics graphicsOn(GpBitmap* bitmap) {
    GpGraphics* graphics = nullptr;
    if (!bitmap || GdipGetImageGraphicsContext(bitmap, &graphics) != Ok) return nullptr;
    return Graphics(graphics);
}

Brush solidBrush(ARGB colour) {
    GpSolidFill* brush = nullptr;
    if (GdipCreateSolidFill(colour, &brush) != Ok) return nullptr;
    return Brush(brush);
}

Pen pen(ARGB colour, float width) {
    GpPen* created = nullptr;
    if (GdipCreatePen1(colour, width, UnitWorld, &created) != Ok) return nullptr;
    return Pen(created);
}

namespace {

Font fontOf(GpFontFamily* family, float size, int style) {
    GpFont* created = nullptr;
    if (!family || GdipCreateFont(family, size, style, UnitPixel, &created) != Ok) return nullptr;
    return Font(created);
}

} // namespace

Font font(const wchar_t* family, float size, int style) {
    GpFontFamily* named = nullptr;
    if (GdipCreateFontFamilyFromName(family, nullptr, &named) == Ok) {
        // Frees the named family on both ways out of this block, whether or not a font could be
        // made from it.
        FontFamily owned(named);
        if (Font made = fontOf(named, size, style)) return made;
    }
    // The generic family belongs to GDI+ and is not deleted.
    GpFontFamily* generic = nullptr;
    if (GdipGetGenericFontFamilySansSerif(&generic) == Ok)
        if (Font made = fontOf(generic, size, style)) return made;
    // A system may lack even its generic family's font (Wine without Windows fonts): then
    // the first installed family serves.
    GpFontCollection* installed = nullptr;
    INT found = 0;
    // One slot is asked for, so found is at most 1; with no installed family it stays 0 and the
    // result is null.
    if (GdipNewInstalledFontCollection(&installed) != Ok ||
        GdipGetFontCollectionFamilyList(installed, 1, &generic, &found) != Ok || found < 1)
        return nullptr;
    return fontOf(generic, size, style);
}

StringFormat typographicFormat(int addedFlags) {
    GpStringFormat* generic = nullptr;
    GpStringFormat* copy = nullptr;
    if (GdipStringFormatGetGenericTypographic(&generic) != Ok || GdipCloneStringFormat(generic, &copy) != Ok)
        return nullptr;
    StringFormat format(copy);
    // The clone is changed, not the shared generic format. Its own flags are read first so that
    // the OR keeps them.
    INT flags = 0;
    GdipGetStringFormatFlags(copy, &flags);
    GdipSetStringFormatFlags(copy, flags | addedFlags);
    return format;
}

} // namespace kiro::gdiplus
