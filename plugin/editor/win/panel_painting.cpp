// Painting the panel: every paint composes the whole panel in the back buffer from the
// skin cache and the controller's current values, then shows it with one copy.
#include "editor/win/gdiplus_handles.h"
#include "editor/win/kiro_editor.h"

namespace kiro {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// The single-precision reciprocals of the skin's width and height.
constexpr float kPerSkinWidth = 1.0f / 1446.0f;
constexpr float kPerSkinHeight = 1.0f / 1087.0f;

} // namespace

void KiroEditor::paint(HDC dc) {
    PAINTSTRUCT paintStruct{};
    HDC target = dc;
    if (!dc) target = childWindow ? BeginPaint(childWindow, &paintStruct) : nullptr;

    RECT client{0, 0, 0, 0};
    if (childWindow) GetClientRect(childWindow, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (target && width > 0 && height > 0) {
        rebuildSkinCache(width, height);
        if (gdiplus::Graphics graphics = gdiplus::graphicsOn(backBuffer)) {
            GpGraphics* g = graphics.get();
            GdipSetCompositingMode(g, CompositingModeSourceCopy);
            GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);
            if (scaledBackground) GdipDrawImageRectI(g, scaledBackground, 0, 0, width, height);

            GdipSetCompositingMode(g, CompositingModeSourceOver);
            GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
            GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic);
            GdipScaleWorldTransform(g, static_cast<float>(width) * kPerSkinWidth,
                                    static_cast<float>(height) * kPerSkinHeight, MatrixOrderPrepend);
            GdipFlush(g, FlushIntentionSync);
        }
        if (backBufferDC) {
            BitBlt(target, 0, 0, width, height, backBufferDC, 0, 0, SRCCOPY);
        } else if (backBuffer) {
            GpGraphics* created = nullptr;
            if (GdipCreateFromHDC(target, &created) == Ok) {
                gdiplus::Graphics onTarget(created);
                GdipSetCompositingMode(created, CompositingModeSourceCopy);
                GdipDrawImageRectI(created, backBuffer, 0, 0, width, height);
            }
        }
    }
    if (!dc && childWindow) EndPaint(childWindow, &paintStruct);
}

} // namespace kiro
