/*
 * Converts between content scales, client pixels and skin units. The two axes are scaled
 * independently, so a client area of another shape stretches the panel instead of leaving borders.
 * Pixel sizes are rounded by adding one half and truncating, which is nearest rounding only for
 * sizes that are not negative.
 */
#include "editor/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace kiro::editor {

namespace {

int roundedSide(double scale, int side) { return static_cast<int>(scale * side + 0.5); }

int proportionalSide(int side, float factor, double oldScale) {
    // The product is taken in single precision and the division in double; a side of 960 going
    // from scale 1.5 to 2 becomes 1920 / 1.5 = 1280.
    const float scaled = static_cast<float>(side) * factor;
    return static_cast<int>(static_cast<double>(scaled) * (1.0 / oldScale) + 0.5);
}

// The single-precision values nearest to 1/1446 and 1/1087.
constexpr float kPerSkinWidth = 0.00069156295f;
constexpr float kPerSkinHeight = 0.00091996317f;

} // namespace

PixelSize scaledViewSize(double scale) {
    return {roundedSide(scale, kViewWidth), roundedSide(scale, kViewHeight)};
}

bool isAcceptedContentScale(float factor) {
    return std::isfinite(factor) && factor >= kMinContentScale && factor <= kMaxContentScale;
}

PixelSize proportionalViewSize(PixelSize current, float factor, double oldScale) {
    return {proportionalSide(current.width, factor, oldScale), proportionalSide(current.height, factor, oldScale)};
}

SkinScale skinScaleFor(int clientWidth, int clientHeight) {
    return {static_cast<float>(clientWidth) * kPerSkinWidth, static_cast<float>(clientHeight) * kPerSkinHeight};
}

SkinPoint packedClientPointToSkin(std::uint32_t packed, int clientWidth, int clientHeight) {
    // The signed cast keeps positions left of or above the client area negative: a low word of
    // 0xFFF6 is -10, not 65526.
    const auto x = static_cast<std::int16_t>(packed & 0xFFFFu);
    const auto y = static_cast<std::int16_t>((packed >> 16) & 0xFFFFu);
    return {static_cast<float>(x) * kSkinWidth / static_cast<float>(std::max(clientWidth, 1)),
            static_cast<float>(y) * kSkinHeight / static_cast<float>(std::max(clientHeight, 1))};
}

int skinUnitsToPixels(float scale, float units) { return static_cast<int>(scale * units + 0.5f); }

PixelSize spritePixelSize(const SpriteSpec& sprite, SkinScale scale) {
    // A tiny or zero client size can round a side to 0, so each side is raised to 1.
    return {std::max(skinUnitsToPixels(scale.x, sprite.width), 1),
            std::max(skinUnitsToPixels(scale.y, sprite.height), 1)};
}

} // namespace kiro::editor
