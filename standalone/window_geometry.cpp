/*
 * Computes window sizes and positions with plain arithmetic, without calling the system.
 */
#include "window_geometry.h"

namespace kiro::standalone {

namespace {
constexpr int kEditorWidth = 640;
constexpr int kEditorHeight = 481;
constexpr double kSkinWidth = 1446.0;
constexpr double kSkinHeight = 1087.0;
} // namespace

double dpiScale(unsigned dpi) { return static_cast<double>(dpi) * (1.0 / 96.0); }

// Adding 0.5 before truncation rounds: scale 1.5 gives 960 x 722, from 721.5.
PixelSize initialClientSize(double scale) {
    return {static_cast<int>(scale * kEditorWidth + 0.5), static_cast<int>(scale * kEditorHeight + 0.5)};
}

PixelSize minimumTrackingSize(unsigned dpi) {
    // The height uses the untruncated width: 96 DPI gives 560 wide and 420 high, from 420.97.
    const double width = static_cast<double>(dpi) * 35.0 / 6.0;
    return {static_cast<int>(width), static_cast<int>(width * kSkinHeight / kSkinWidth)};
}

PixelPoint centredOrigin(int workLeft, int workTop, int workRight, int workBottom, PixelSize size) {
    return {workLeft + (workRight - workLeft - size.width) / 2, workTop + (workBottom - workTop - size.height) / 2};
}

} // namespace kiro::standalone
