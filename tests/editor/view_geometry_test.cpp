/*
 * Checks the arithmetic that ties a content scale, a client area in pixels and the skin's 1446 x
 * 1087 units together. Most cases are rows of a table run through one function, with the row's
 * input printed on failure. Sizes are compared exactly, because a pixel of rounding matters, while
 * mapped points and scales get a small tolerance.
 */
#include "editor/view_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kiro::editor {
namespace {

struct ScaleCase {
    double scale;
    PixelSize size;
};

// The height shows the rounding: 481 * 1.5 = 721.5 gives 722 and 481 * 0.5 = 240.5 gives 241, so
// halves go up rather than being cut off or rounded to even.
TEST(ViewGeometry, ViewSizeAtEachContentScale) {
    const ScaleCase cases[] = {{1.0, {640, 481}},  {1.25, {800, 601}},  {1.5, {960, 722}},
                               {1.75, {1120, 842}}, {2.0, {1280, 962}}, {0.5, {320, 241}},
                               {4.0, {2560, 1924}}};
    for (const auto& c : cases) EXPECT_EQ(scaledViewSize(c.scale), c.size) << "scale " << c.scale;
}

TEST(ViewGeometry, ContentScalesAcceptedAndRefused) {
    const float inf = std::numeric_limits<float>::infinity();
    for (float accepted : {0.5f, 1.0f, 1.5f, 4.0f}) EXPECT_TRUE(isAcceptedContentScale(accepted)) << accepted;
    // Both limits belong to the range. NaN fails every ordered comparison, so a test written as
    // "below 0.5 or above 4" would let it through.
    for (float refused : {0.49f, 4.01f, 0.0f, -1.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_FALSE(isAcceptedContentScale(refused)) << refused;
}

TEST(ViewGeometry, ProportionalRequestCanMissTheExactSizeByAPixel) {
    // From 800 x 601 at 1.25 to 1.75 the frame is asked for 1120 x 841, one short of 842.
    EXPECT_EQ(proportionalViewSize({800, 601}, 1.75f, 1.25), (PixelSize{1120, 841}));
    // From scale 1.0 the two ways agree: 481 * 1.5 = 721.5, rounded to 722.
    EXPECT_EQ(proportionalViewSize({640, 481}, 1.5f, 1.0), (PixelSize{960, 722}));
}

// Each coordinate is cut to 16 bits first, or the sign bits of a negative x would overwrite y:
// (-10, 5) packs to 0x0005FFF6.
std::uint32_t pack(int x, int y) {
    return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) | static_cast<std::uint16_t>(x);
}

TEST(ViewGeometry, ClientPointsMapIntoSkinSpace) {
    struct Case {
        int x, y, width, height;
        float skinX, skinY;
    };
    const Case cases[] = {
        {640, 481, 640, 481, 1446.0f, 1087.0f},
        {320, 240, 640, 481, 723.0f, 240.0f * 1087.0f / 481.0f},
        {-10, 5, 640, 481, -10.0f * 1446.0f / 640.0f, 5.0f * 1087.0f / 481.0f},
        {3, 3, 0, 0, 4338.0f, 3261.0f},  // a zero-sized client divides by 1
        {100, -700, 1446, 1087, 100.0f, -700.0f},
    };
    for (const auto& c : cases) {
        const SkinPoint p = packedClientPointToSkin(pack(c.x, c.y), c.width, c.height);
        EXPECT_NEAR(p.x, c.skinX, 1e-3f) << c.x << "," << c.y;
        EXPECT_NEAR(p.y, c.skinY, 1e-3f) << c.x << "," << c.y;
    }
}

TEST(ViewGeometry, SkinScaleIsOneAtTheSkinsOwnSize) {
    const SkinScale s = skinScaleFor(1446, 1087);
    EXPECT_FLOAT_EQ(s.x, 1.0f);
    EXPECT_FLOAT_EQ(s.y, 1.0f);
    const SkinScale small = skinScaleFor(640, 481);
    EXPECT_NEAR(small.x, 0.4426f, 1e-4f);
    EXPECT_NEAR(small.y, 0.4425f, 1e-4f);
}

// Sizes round to the nearest pixel: 128 * 640 / 1446 = 56.7 gives 57. In a 1 x 1 client each would
// round to 0, so 1 is the least size.
TEST(ViewGeometry, SpriteSizesAtThreeClientSizes) {
    struct Case {
        int width, height;
        PixelSize large, small, thumb, switchImage;
    };
    const Case cases[] = {
        {640, 481, {82, 82}, {57, 57}, {49, 29}, {135, 26}},
        {1280, 962, {165, 165}, {113, 113}, {97, 58}, {270, 52}},
        {1446, 1087, {186, 186}, {128, 128}, {110, 65}, {305, 59}},
        {1, 1, {1, 1}, {1, 1}, {1, 1}, {1, 1}},
    };
    for (const auto& c : cases) {
        const SkinScale s = skinScaleFor(c.width, c.height);
        EXPECT_EQ(spritePixelSize(kLargeKnobSprite, s), c.large) << c.width;
        EXPECT_EQ(spritePixelSize(kSmallKnobSprite, s), c.small) << c.width;
        EXPECT_EQ(spritePixelSize(kSliderThumbSprite, s), c.thumb) << c.width;
        EXPECT_EQ(spritePixelSize(kSwitchSprite, s), c.switchImage) << c.width;
    }
}

} // namespace
} // namespace kiro::editor
