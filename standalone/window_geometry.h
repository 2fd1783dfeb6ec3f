// Sizes of the program's main window, from the screen's DPI: the editor's 640 x 481
// pixels at 96 DPI, and the smallest window the user may drag it to.
#pragma once

namespace kiro::standalone {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The content scale at a DPI: DPI / 96.
double dpiScale(unsigned dpi);

// The client area at a content scale: 640 x 481 times the scale, each rounded half up.
PixelSize initialClientSize(double scale);

// The minimum tracking size (window frame included) at a DPI: the width is DPI x 35/6,
// the height keeps the skin's 1446 : 1087 proportion; both truncated.
PixelSize minimumTrackingSize(unsigned dpi);

// The top-left corner that centres a window of `size` in a work area; a window larger than
// the area lies above or left of it.
struct PixelPoint {
    int x = 0;
    int y = 0;
    bool operator==(const PixelPoint&) const = default;
};
PixelPoint centredOrigin(int workLeft, int workTop, int workRight, int workBottom, PixelSize size);

} // namespace kiro::standalone
