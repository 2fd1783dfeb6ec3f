// The GDI+ helpers of the painter: fonts that fall back rather than vanish, and the
// rounded-rectangle outline.
#include "editor/win/gdiplus_handles.h"
#include "editor/win/kiro_editor.h"
#include "win/gdiplus_canvas.h"

#include <gtest/gtest.h>

namespace kiro::test {
namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

// The buffer starts zeroed, so a failed lookup returns an empty name. GdipGetFamily hands over a
// family object that must be deleted here.
std::wstring familyName(GpFont* font) {
    GpFontFamily* family = nullptr;
    WCHAR name[LF_FACESIZE] = {};
    if (GdipGetFamily(font, &family) == Ok) {
        GdipGetFamilyName(family, name, LANG_NEUTRAL);
        GdipDeleteFontFamily(family);
    }
    return name;
}

TEST(GdiplusHandles, AMissingFontFamilyFallsBackRatherThanVanishing) {
    // Declared first so that it is destroyed last: GDI+ objects must be gone before GDI+ shuts
    // down.
    GdiPlusSession session;
    ASSERT_TRUE(session.started());
    const gdiplus::Font missing = gdiplus::font(L"No Such Family Anywhere", 20.0f, FontStyleRegular);
    ASSERT_NE(missing, nullptr);
    GpFontFamily* generic = nullptr;
    // The exact name is compared only where the system offers a generic sans serif; the checks
    // after it hold either way.
    if (GdipGetGenericFontFamilySansSerif(&generic) == Ok) {
        WCHAR genericName[LF_FACESIZE] = {};
        GdipGetFamilyName(generic, genericName, LANG_NEUTRAL);
        EXPECT_EQ(familyName(missing.get()), genericName);
    }
    EXPECT_FALSE(familyName(missing.get()).empty());
    float size = 0.0f;
    GdipGetFontSize(missing.get(), &size);
    EXPECT_FLOAT_EQ(size, 20.0f);
}

TEST(GdiplusHandles, RoundedRectangleOutlineSpansItsRectangle) {
    GdiPlusSession session;
    ASSERT_TRUE(session.started());
    GpPath* created = nullptr;
    ASSERT_EQ(GdipCreatePath(FillModeAlternate, &created), Ok);
    // The wrapper takes over the raw path and deletes it at the end of the test.
    gdiplus::Path path(created);
    KiroEditor::addRoundedRect(path.get(), {100.0f, 50.0f, 200.0f, 80.0f}, 12.0f);
    RectF bounds;
    ASSERT_EQ(GdipGetPathWorldBounds(path.get(), &bounds, nullptr, nullptr), Ok);
    EXPECT_NEAR(bounds.X, 100.0f, 0.01f);
    EXPECT_NEAR(bounds.Y, 50.0f, 0.01f);
    EXPECT_NEAR(bounds.Width, 200.0f, 0.01f);
    EXPECT_NEAR(bounds.Height, 80.0f, 0.01f);
    // Inside near a corner's square but outside its arc: not part of the shape.
    BOOL inside = TRUE;
    // Taken as a radius, 12 puts the corner's centre at (112, 62), about 15.6 away from this
    // point. The flag starts as TRUE, so a call that failed could not pass for "outside".
    GdipIsVisiblePathPoint(path.get(), 101.0f, 51.0f, nullptr, &inside);
    EXPECT_FALSE(inside);
    // The rectangle's centre. The flag is FALSE from the check before, so again a failed call
    // would show.
    GdipIsVisiblePathPoint(path.get(), 200.0f, 90.0f, nullptr, &inside);
    EXPECT_TRUE(inside);
}

} // namespace
} // namespace kiro::test
