// The skin: the four embedded images, their pieces pre-scaled to the client size, and the
// back buffer that each paint composes the panel in.
#include "editor/win/gdiplus_handles.h"
#include "editor/win/kiro_editor.h"

#include <algorithm>
#include <cstring>

namespace kiro {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// The flat fill that stands in for a background image that could not be loaded.
constexpr ARGB kMissingBackgroundColour = 0xFF121414;

// Stores the new bitmap, then deletes the one it replaces.
void replaceBitmap(GpBitmap*& slot, GpBitmap* made) {
    // A null replacement also deletes the old bitmap and leaves the slot empty, so a bitmap of the
    // wrong size is not kept.
    GpBitmap* old = slot;
    slot = made;
    if (old) GdipDisposeImage(old);
}

// A null image gives an empty rectangle, which does no harm in makeSprite because that returns
// before using it.
editor::PixelRect wholeImage(GpBitmap* image) {
    UINT width = 0, height = 0;
    if (image) {
        GdipGetImageWidth(image, &width);
        GdipGetImageHeight(image, &height);
    }
    return {0, 0, static_cast<int>(width), static_cast<int>(height)};
}

// A sprite without a source rectangle takes the whole image.
editor::PixelRect spriteSource(GpBitmap* image, const editor::SpriteSpec& sprite) {
    if (sprite.source.width == 0 || sprite.source.height == 0) return wholeImage(image);
    return sprite.source;
}

// A null image still gives a sprite of the right size, fully transparent.
GpBitmap* makeScaledSprite(GpBitmap* image, const editor::SpriteSpec& sprite, editor::SkinScale scale) {
    const editor::PixelSize size = editor::spritePixelSize(sprite, scale);
    return KiroEditor::makeSprite(image, spriteSource(image, sprite), size.width, size.height);
}

} // namespace

// Copies the resource into a memory stream and decodes the bitmap from it. Returns null when any
// step fails. The slot is an index into imageStreams, which keeps the stream alive, since GDI+ may
// go on reading from it as long as the bitmap exists.
GpBitmap* KiroEditor::loadPngResource(WORD resourceId, int slot) {
    const HMODULE module = editorModule();
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!resource) return nullptr;
    const DWORD size = SizeofResource(module, resource);
    HGLOBAL resourceData = LoadResource(module, resource);
    const void* bytes = resourceData ? LockResource(resourceData) : nullptr;
    if (!bytes || size == 0) return nullptr;

    // CreateStreamOnHGlobal needs a movable block from GlobalAlloc, so the resource's own
    // read-only memory cannot serve.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return nullptr;
    void* target = GlobalLock(block);
    if (!target) {
        GlobalFree(block);
        return nullptr;
    }
    std::memcpy(target, bytes, size);
    GlobalUnlock(block);

    IStream* stream = nullptr;
    // TRUE hands the block to the stream, which frees it on its last release. After success it
    // must not be freed here; after failure it still belongs to this method.
    if (CreateStreamOnHGlobal(block, TRUE, &stream) != S_OK || !stream) {
        GlobalFree(block);
        return nullptr;
    }
    // A bitmap decoded earlier from this slot's stream must be gone by now.
    if (imageStreams[slot]) imageStreams[slot]->Release();
    imageStreams[slot] = stream;  // released only after the bitmap decoded from it

    GpBitmap* bitmap = nullptr;
    if (GdipCreateBitmapFromStream(stream, &bitmap) != Ok) {
        if (bitmap) GdipDisposeImage(bitmap);
        return nullptr;
    }
    return bitmap;
}

// Uses the window's size at this moment and not the cached one, so it does not depend on a paint
// having taken place.
editor::SkinPoint KiroEditor::toSkinCoordinates(LPARAM packedPoint) const {
    RECT client{0, 0, 0, 0};
    if (childWindow) GetClientRect(childWindow, &client);
    return editor::packedClientPointToSkin(static_cast<std::uint32_t>(packedPoint), client.right - client.left,
                                           client.bottom - client.top);
}

// Returns a new bitmap that the caller has to dispose of, with the source rectangle stretched over
// all of it. The result is null when the bitmap cannot be created; a later failure gives a
// transparent one instead.
GpBitmap* KiroEditor::makeSprite(GpBitmap* sourceImage, const editor::PixelRect& sourceRect, int targetWidth, int targetHeight) {
    // A small client can scale a sprite down to 0 pixels, and GDI+ makes no bitmap without an
    // area.
    const int width = std::max(targetWidth, 1);
    const int height = std::max(targetHeight, 1);
    GpBitmap* sprite = nullptr;
    if (GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppPARGB, nullptr, &sprite) != Ok || !sprite)
        return nullptr;

    gdiplus::Graphics graphics = gdiplus::graphicsOn(sprite);
    if (!graphics) return sprite;  // stays as GDI+ made it: transparent
    GdipSetInterpolationMode(graphics.get(), InterpolationModeHighQualityBicubic);
    // Samples at pixel centres, which avoids a shift of half a pixel when the image is resized.
    GdipSetPixelOffsetMode(graphics.get(), PixelOffsetModeHighQuality);
    GdipGraphicsClear(graphics.get(), 0);
    if (!sourceImage) return sprite;

    GpImageAttributes* created = nullptr;
    if (GdipCreateImageAttributes(&created) != Ok) return sprite;
    gdiplus::ImageAttributes attributes(created);
    // Mirrored tiles give the filter the pixels it needs beyond the rectangle's edges.
    GdipSetImageAttributesWrapMode(attributes.get(), WrapModeTileFlipXY, 0xFF000000, FALSE);
    GdipDrawImageRectRectI(graphics.get(), sourceImage, 0, 0, width, height, sourceRect.x, sourceRect.y,
                           sourceRect.width, sourceRect.height, UnitPixel, attributes.get(), nullptr, nullptr);
    return sprite;
}

void KiroEditor::freeBackBuffer() {
    if (backBuffer) GdipDisposeImage(backBuffer);  // it refers to the DIB's pixels: first
    backBuffer = nullptr;
    if (backBufferDC) {
        // GDI does not delete a bitmap that is still selected into a DC, so the DC gets its first
        // bitmap back before the DIB goes. The handles are cleared along the way, which makes a
        // second call do nothing.
        SelectObject(backBufferDC, previousDcBitmap);
        DeleteDC(backBufferDC);
        backBufferDC = nullptr;
    }
    previousDcBitmap = nullptr;
    if (backBufferDib) {
        DeleteObject(backBufferDib);
        backBufferDib = nullptr;
    }
}

void KiroEditor::rebuildSkinCache(int clientWidth, int clientHeight) {
    // Nothing is rebuilt while the size stays the same and a background exists. A background that
    // could not be made is tried again at the next paint.
    if (clientWidth == cachedClientWidth && clientHeight == cachedClientHeight && scaledBackground) return;
    cachedClientWidth = clientWidth;
    cachedClientHeight = clientHeight;
    const editor::SkinScale scale = editor::skinScaleFor(clientWidth, clientHeight);
    skinScaleX = scale.x;
    skinScaleY = scale.y;

    replaceBitmap(scaledBackground, makeSprite(backgroundImage, wholeImage(backgroundImage), clientWidth, clientHeight));
    // Without an image makeSprite has left the bitmap transparent, so it is filled with an opaque
    // colour here.
    if (!backgroundImage && scaledBackground) {
        if (gdiplus::Graphics graphics = gdiplus::graphicsOn(scaledBackground))
            GdipGraphicsClear(graphics.get(), kMissingBackgroundColour);
    }
    replaceBitmap(largeKnobSprite, makeScaledSprite(spriteSheet, editor::kLargeKnobSprite, scale));
    replaceBitmap(smallKnobSprite, makeScaledSprite(spriteSheet, editor::kSmallKnobSprite, scale));
    replaceBitmap(sliderThumbSprite, makeScaledSprite(spriteSheet, editor::kSliderThumbSprite, scale));
    // Index 1 is the image that paintPerspectiveSwitch shows for the audience, index 0 the other.
    for (int i = 0; i < 2; ++i)
        replaceBitmap(scaledSwitchImages[i], makeScaledSprite(switchImages[i], editor::kSwitchSprite, scale));

    // The handles are overwritten below, so the old ones have to be released first.
    freeBackBuffer();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = clientWidth;
    info.bmiHeader.biHeight = -clientHeight;  // rows top-down
    info.bmiHeader.biPlanes = 1;
    // With 4 bytes to a pixel the rows need no padding, so the stride passed to GDI+ is the width
    // times 4: 5784 bytes for 1446 pixels.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    backBufferDib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (backBufferDib && pixels) {
        backBufferDC = CreateCompatibleDC(nullptr);
        // Keeps the bitmap that the DC came with, which freeBackBuffer selects again. Without a DC
        // the DIB is still drawn into, and paint shows it through GDI+.
        if (backBufferDC) previousDcBitmap = SelectObject(backBufferDC, backBufferDib);
        // GDI+ draws straight into the DIB's memory: blue, green, red, premultiplied alpha.
        if (GdipCreateBitmapFromScan0(clientWidth, clientHeight, clientWidth * 4, PixelFormat32bppPARGB,
                                      static_cast<BYTE*>(pixels), &backBuffer) != Ok)
            backBuffer = nullptr;
        return;
    }
    if (backBufferDib) {
        DeleteObject(backBufferDib);
        backBufferDib = nullptr;
    }
    // Without a DIB section GDI+ allocates the pixels itself. There is no memory DC in this case,
    // so paint takes its GDI+ route to the target.
    if (GdipCreateBitmapFromScan0(clientWidth, clientHeight, 0, PixelFormat32bppPARGB, nullptr, &backBuffer) != Ok)
        backBuffer = nullptr;
}

} // namespace kiro
