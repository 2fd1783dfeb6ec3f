// The editor's sizes and coordinate systems, free of any window system: the view's pixel
// size at a content scale, which content scales it accepts, the skin space in which the
// panel is designed and the mapping of client pixels into it, and the pre-scaled sizes of
// the skin's sprites at a client size.
#pragma once

#include <cstdint>

namespace kiro::editor {

// The view's size in pixels at content scale 1.0.
constexpr int kViewWidth = 640;
constexpr int kViewHeight = 481;

// Skin space: the panel's own coordinates, origin top left, y downwards.
inline constexpr float kSkinWidth = 1446.0f;
inline constexpr float kSkinHeight = 1087.0f;

struct SkinPoint {
    float x = 0.0f;
    float y = 0.0f;
};

// A rectangle in skin units, (x, y) its top-left corner.
struct SkinRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// The content scales the view takes, both ends included.
constexpr double kMinContentScale = 0.5;
constexpr double kMaxContentScale = 4.0;

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// A rectangle in an image's pixels, (x, y) its top-left corner.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Client pixels per skin unit.
struct SkinScale {
    float x = 1.0f;
    float y = 1.0f;
};

// The view's size at content scale s: each side rounded to the nearest pixel.
PixelSize scaledViewSize(double scale);

// Finite and within kMinContentScale..kMaxContentScale.
bool isAcceptedContentScale(float factor);

// The size to ask the host's frame for when the content scale goes from oldScale to
// factor: the current size scaled proportionally (it may differ from scaledViewSize by a
// pixel; the onSize that follows corrects it).
PixelSize proportionalViewSize(PixelSize current, float factor, double oldScale);

// Client pixels per skin unit for a client area of the given size.
SkinScale skinScaleFor(int clientWidth, int clientHeight);

// A mouse message's packed position (signed 16-bit x in the low word, y in the next) in
// skin units for a client area of the given size; a side of 0 counts as 1. Not clamped:
// a point outside the client area lies outside skin space.
SkinPoint packedClientPointToSkin(std::uint32_t packed, int clientWidth, int clientHeight);

// The size in pixels of something `units` skin units long at `scale` pixels per unit,
// rounded to the nearest pixel (single precision).
int skinUnitsToPixels(float scale, float units);

// A piece of a skin image cut out and pre-scaled to the client size: its source
// rectangle in image pixels (width or height 0: the whole image) and its size in skin units.
struct SpriteSpec {
    PixelRect source;
    float width, height;
};

constexpr SpriteSpec kLargeKnobSprite{{780, 65, 365, 365}, 186.0f, 186.0f};
constexpr SpriteSpec kSmallKnobSprite{{780, 65, 365, 365}, 128.0f, 128.0f};
constexpr SpriteSpec kSliderThumbSprite{{909, 580, 112, 72}, 110.0f, 65.0f};
constexpr SpriteSpec kSwitchSprite{{0, 0, 0, 0}, 305.0f, 58.7125f};

// A sprite's size in pixels at a skin scale; never below 1 x 1.
PixelSize spritePixelSize(const SpriteSpec& sprite, SkinScale scale);

} // namespace kiro::editor
