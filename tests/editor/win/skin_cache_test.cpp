// The skin images, the cache of their pre-scaled pieces and the back buffer.
#include "editor_test_support.h"
#include "win/gdiplus_canvas.h"

namespace kiro::test {
namespace {

using namespace Steinberg;

// Checks that skin images are decoded once, scaled to the child window's client size on painting,
// and kept until that size changes. Each test attaches the view to a host window, sends paints
// into a memory canvas through printClient, then reads the editor's bitmaps and handles directly,
// with imageSize asking GDI+ for their pixel sizes. The child starts at 640 by 481, so tests that
// never call resizeChild rely on that size. The last two tests take images away before painting
// and expect the flat panel colour.
editor::PixelSize imageSize(Gdiplus::GpBitmap* image) {
    UINT width = 0, height = 0;
    Gdiplus::DllExports::GdipGetImageWidth(image, &width);
    Gdiplus::DllExports::GdipGetImageHeight(image, &height);
    return {static_cast<int>(width), static_cast<int>(height)};
}

class SkinCacheTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        host = std::make_unique<HostWindow>(2000, 1600);
        // A failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(view->attached(host->handle(), kPlatformTypeHWND), kResultOk);
    }
    void TearDown() override {
        // The view lets go before the host is destroyed, because destroying a parent window also
        // destroys its children.
        if (view) view->removed();
        host.reset();
        EditorFixture::TearDown();
    }
    // Paints the panel into a canvas of the child window's size, as WM_PRINTCLIENT does.
    void printClient(Canvas& canvas) {
        SendMessageW(editor().childWindow, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc()), PRF_CLIENT);
    }
    void resizeChild(int width, int height) {
        // The flags make Windows ignore the zero position and the null z-order argument, so only
        // the size changes.
        SetWindowPos(editor().childWindow, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE);
    }

    std::unique_ptr<HostWindow> host;
};

TEST_F(SkinCacheTest, TheFourImagesAreDecodedAtTheirSizes) {
    ASSERT_NE(editor().backgroundImage, nullptr);
    ASSERT_NE(editor().spriteSheet, nullptr);
    ASSERT_NE(editor().switchImages[0], nullptr);
    ASSERT_NE(editor().switchImages[1], nullptr);
    EXPECT_EQ(imageSize(editor().backgroundImage), (editor::PixelSize{1446, 1088}));
    EXPECT_EQ(imageSize(editor().spriteSheet), (editor::PixelSize{1448, 1086}));
    EXPECT_EQ(imageSize(editor().switchImages[0]), (editor::PixelSize{800, 154}));
    EXPECT_EQ(imageSize(editor().switchImages[1]), (editor::PixelSize{800, 153}));
    // GDI+ may read from a stream for as long as its image lives, so the streams must outlast
    // decoding.
    for (IStream* stream : editor().imageStreams) EXPECT_NE(stream, nullptr);
}

TEST_F(SkinCacheTest, FirstPaintBuildsTheCacheAtTheClientSize) {
    Canvas canvas(640, 481);
    printClient(canvas);
    EXPECT_EQ(editor().cachedClientWidth, 640);
    EXPECT_EQ(editor().cachedClientHeight, 481);
    // 640 / 1446 = 0.4426.
    EXPECT_NEAR(editor().skinScaleX, 0.4426f, 1e-4f);
    EXPECT_EQ(imageSize(editor().scaledBackground), (editor::PixelSize{640, 481}));
    EXPECT_EQ(imageSize(editor().largeKnobSprite), (editor::PixelSize{82, 82}));
    EXPECT_EQ(imageSize(editor().smallKnobSprite), (editor::PixelSize{57, 57}));
    EXPECT_EQ(imageSize(editor().sliderThumbSprite), (editor::PixelSize{49, 29}));
    // The sources are 154 and 153 pixels high, yet both switch states must come out equal in size.
    EXPECT_EQ(imageSize(editor().scaledSwitchImages[0]), (editor::PixelSize{135, 26}));
    EXPECT_EQ(imageSize(editor().scaledSwitchImages[1]), (editor::PixelSize{135, 26}));
    EXPECT_EQ(imageSize(editor().backBuffer), (editor::PixelSize{640, 481}));
    // A back buffer bitmap can exist without a DIB section, so its size alone would not prove that
    // these two were made.
    EXPECT_NE(editor().backBufferDC, nullptr);
    EXPECT_NE(editor().backBufferDib, nullptr);
}

TEST_F(SkinCacheTest, PaintingAgainAtOneSizeMakesNoNewBitmap) {
    Canvas canvas(640, 481);
    printClient(canvas);
    KiroEditor& e = editor();
    // Kept only to compare identity: equal addresses and handles after the second paint mean
    // nothing was replaced.
    const auto* background = e.scaledBackground;
    const auto* knob = e.largeKnobSprite;
    const auto* buffer = e.backBuffer;
    const HBITMAP dib = e.backBufferDib;
    const HDC dc = e.backBufferDC;
    printClient(canvas);
    EXPECT_EQ(e.scaledBackground, background);
    EXPECT_EQ(e.largeKnobSprite, knob);
    EXPECT_EQ(e.backBuffer, buffer);
    EXPECT_EQ(e.backBufferDib, dib);
    EXPECT_EQ(e.backBufferDC, dc);
}

TEST_F(SkinCacheTest, ANewWidthOrHeightRebuildsEverything) {
    Canvas canvas(1280, 962);
    printClient(canvas);
    // From 640 by 481, the first step changes only the width and the second only the height, so
    // each dimension must trigger a rebuild by itself.
    for (const auto size : {editor::PixelSize{1280, 481}, editor::PixelSize{1280, 962}}) {
        const auto* background = editor().scaledBackground;
        const auto* thumb = editor().sliderThumbSprite;
        resizeChild(size.width, size.height);
        printClient(canvas);
        EXPECT_NE(editor().scaledBackground, background);
        EXPECT_NE(editor().sliderThumbSprite, thumb);
        EXPECT_EQ(imageSize(editor().backBuffer), size);
    }
    // Sizes are rounded afresh from skin units: 165 is not twice the 82 of the half-size panel,
    // nor is 97 twice 49.
    EXPECT_EQ(imageSize(editor().largeKnobSprite), (editor::PixelSize{165, 165}));
    EXPECT_EQ(imageSize(editor().sliderThumbSprite), (editor::PixelSize{97, 58}));
    EXPECT_EQ(imageSize(editor().scaledSwitchImages[0]), (editor::PixelSize{270, 52}));
}

TEST_F(SkinCacheTest, ClientPointsMapThroughTheWindowsPresentSize) {
    const editor::SkinPoint corner = editor().toSkinCoordinates(packedPoint(640, 481));
    EXPECT_FLOAT_EQ(corner.x, 1446.0f);
    EXPECT_FLOAT_EQ(corner.y, 1087.0f);
    resizeChild(1446, 1087);
    // Each coordinate is a signed 16-bit half of the packed value; read as unsigned, -10 would
    // become 65526. Points left of the window are not clamped.
    const editor::SkinPoint same = editor().toSkinCoordinates(packedPoint(-10, 700));
    EXPECT_FLOAT_EQ(same.x, -10.0f);
    EXPECT_FLOAT_EQ(same.y, 700.0f);
}

TEST_F(SkinCacheTest, WithoutTheBackgroundImageThePanelIsAFlatFill) {
    Gdiplus::DllExports::GdipDisposeImage(editor().backgroundImage);
    // Null marks the image as absent; the disposed pointer would otherwise dangle.
    editor().backgroundImage = nullptr;
    Canvas canvas(640, 481);
    printClient(canvas);
    // A point of plain panel, away from every drawn element.
    const POINT p = clientPixelAt(1400.0f, 60.0f, 640, 481);
    EXPECT_EQ(canvas.rgb(p.x, p.y), 0x121414u);
}

TEST_F(SkinCacheTest, WithoutAnySkinImageTheViewStillPaints) {
    KiroEditor& e = editor();
    // Holds the addresses of the editor's own fields, so the loop clears the fields and not
    // copies.
    for (auto** image : {&e.backgroundImage, &e.spriteSheet, &e.switchImages[0], &e.switchImages[1]}) {
        Gdiplus::DllExports::GdipDisposeImage(*image);
        *image = nullptr;
    }
    Canvas canvas(640, 481);
    printClient(canvas);
    // The sprite keeps its usual size even with no sheet to draw from.
    EXPECT_EQ(imageSize(e.largeKnobSprite), (editor::PixelSize{82, 82}));
    EXPECT_EQ(canvas.rgb(2, 2), 0x121414u);
}

} // namespace
} // namespace kiro::test
