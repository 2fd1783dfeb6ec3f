// The four skin images the editor embeds: their formats, the transparent margins around the
// two sprite rectangles it cuts, the switch's lit side, and the plain places of the
// background that the editor paints over.
#include "png_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace kiro::test {
namespace {

const std::filesystem::path kImages = KIRO_SKIN_IMAGES;

struct ImageFormat {
    const char* file;
    std::uint32_t width;
    std::uint32_t height;
    int colourType;
};

// Background 101, sprite sheet 102, switch 103 (player side lit) and 104 (audience side lit).
constexpr ImageFormat kFormats[] = {
    {"background.png", 1446, 1088, 2},
    {"sprites.png", 1448, 1086, 6},
    {"switch_player.png", 800, 154, 6},
    {"switch_audience.png", 800, 153, 6},
};

TEST(SkinImages, HeadersHaveTheSizesAndEightBitColourTypesTheEditorExpects) {
    for (const auto& format : kFormats) {
        SCOPED_TRACE(format.file);
        const PngHeader header = readPngHeader(kImages / format.file);
        EXPECT_EQ(header.width, format.width);
        EXPECT_EQ(header.height, format.height);
        EXPECT_EQ(header.bitDepth, 8);
        EXPECT_EQ(header.colourType, format.colourType);
        EXPECT_EQ(header.interlace, 0);
    }
}

struct PixelRect {
    const char* name;
    int x, y, width, height;
};

// The unlit knob face and the unlit slider thumb, the two rectangles the editor cuts.
constexpr PixelRect kSpriteRects[] = {
    {"knob face", 780, 65, 365, 365},
    {"slider thumb", 909, 580, 112, 72},
};
constexpr int kSpriteMargin = 8;

TEST(SkinImages, SpriteRectanglesAreOpaqueInsideAndClearAroundThemselves) {
    const RgbaImage sheet = decodePng(kImages / "sprites.png");
    ASSERT_EQ(sheet.width, 1448);
    for (const auto& rect : kSpriteRects) {
        SCOPED_TRACE(rect.name);
        EXPECT_GT(sheet.at(rect.x + rect.width / 2, rect.y + rect.height / 2).a, 0);
        int covered = 0;
        for (int y = rect.y - kSpriteMargin; y < rect.y + rect.height + kSpriteMargin; ++y) {
            for (int x = rect.x - kSpriteMargin; x < rect.x + rect.width + kSpriteMargin; ++x) {
                const bool inside = x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
                covered += !inside && sheet.at(x, y).a != 0;
            }
        }
        EXPECT_EQ(covered, 0) << "pixels with alpha in the margin";
    }
    EXPECT_EQ(sheet.at(0, 0).a, 0);
    EXPECT_EQ(sheet.at(sheet.width - 1, sheet.height - 1).a, 0);
}

// The editor draws the 72-pixel thumb 65 units high with the value line 25 units below its
// top: the thumb's brightest rows, its grip line, must lie about that row.
TEST(SkinImages, ThumbGripLineLiesOnTheValueLine) {
    const RgbaImage sheet = decodePng(kImages / "sprites.png");
    ASSERT_EQ(sheet.width, 1448);
    const PixelRect& thumb = kSpriteRects[1];
    const auto brightness = [&](int row) {
        const Rgba& p = sheet.at(thumb.x + thumb.width / 2, row);
        return p.a * (p.r + p.g + p.b);
    };
    int brightest = 0, first = 0, last = 0;
    for (int y = thumb.y; y < thumb.y + thumb.height; ++y) {
        if (brightness(y) > brightest) {
            brightest = brightness(y);
            first = y;
        }
        if (brightness(y) == brightest) {
            last = y;
        }
    }
    EXPECT_NEAR((first + last + 1) / 2.0, thumb.y + thumb.height * 25.0 / 65.0, 1.0);
}

struct SwitchImage {
    const char* file;
    bool leftLit;
};

constexpr SwitchImage kSwitches[] = {{"switch_player.png", true}, {"switch_audience.png", false}};

TEST(SkinImages, SwitchHasTransparentCornersAndTheRightSegmentLit) {
    for (const auto& sw : kSwitches) {
        SCOPED_TRACE(sw.file);
        const RgbaImage image = decodePng(kImages / sw.file);
        ASSERT_EQ(image.width, 800);
        const int w = image.width, h = image.height;
        for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
            EXPECT_EQ(image.at(x, y).a, 0);
        }
        // Above the label line of each segment, halfway between the middle and the end.
        const Rgba left = image.at(w * 3 / 10, h / 4);
        const Rgba right = image.at(w * 7 / 10, h / 4);
        EXPECT_EQ(left.a, 255);
        EXPECT_EQ(right.a, 255);
        const int leftBrightness = left.r + left.g + left.b;
        const int rightBrightness = right.r + right.g + right.b;
        EXPECT_EQ(leftBrightness > rightBrightness, sw.leftLit);
    }
}

// Places of the panel in skin units (1446 x 1087) where the editor draws: rectangles, or
// with `round` the circle inscribed in the square.
struct SkinArea {
    const char* name;
    double x, y, width, height;
    bool round = false;
};

constexpr SkinArea kPaintedAreas[] = {
    {"chord caption", 293, 197, 860, 48},
    {"tone knob", 689, 374, 222, 222, true},
    {"tone percentage", 695, 600, 210, 36},
    {"body knob", 949, 374, 222, 222, true},
    {"body percentage", 955, 600, 210, 36},
    {"pedal noise knob", 998, 768, 164, 164, true},
    {"pedal noise percentage", 1004, 936, 152, 36},
    {"output track and thumb travel", 1261, 355, 110, 595},
    {"output percentage", 1235, 940, 165, 38},
    {"velocity curve", 378, 753, 504, 179},
    {"touch caption", 380, 965, 500, 32},
    {"perspective title", 40, 678, 285, 44},
    {"perspective switch", 30, 816, 305, 59},
    {"bottom band: version, focus caption, MIDI input", 0, 1014, 1446, 73},
};

TEST(SkinImages, BackgroundIsOneDarkFlatColourWhereverTheEditorPaints) {
    const RgbaImage panel = decodePng(kImages / "background.png");
    ASSERT_EQ(panel.width, 1446);
    // The image's 1088 rows are stretched onto the 1087 units of skin space.
    const double rowsPerUnit = panel.height / 1087.0;
    for (const auto& area : kPaintedAreas) {
        SCOPED_TRACE(area.name);
        const double cx = area.x + area.width / 2, cy = area.y + area.height / 2;
        const Rgba flat = panel.at(static_cast<int>(cx), static_cast<int>(cy * rowsPerUnit));
        EXPECT_LE(std::max({flat.r, flat.g, flat.b}), 0x30) << "too light for the editor's light texts";
        int differing = 0;
        for (int py = static_cast<int>(area.y * rowsPerUnit); py < std::ceil((area.y + area.height) * rowsPerUnit); ++py) {
            for (int px = static_cast<int>(area.x); px < std::ceil(area.x + area.width); ++px) {
                const double u = (px + 0.5 - cx) / (area.width / 2), v = ((py + 0.5) / rowsPerUnit - cy) / (area.height / 2);
                const bool inside = area.round ? u * u + v * v <= 1 : std::abs(u) <= 1 && std::abs(v) <= 1;
                differing += inside && !(panel.at(px, py) == flat);
            }
        }
        EXPECT_EQ(differing, 0) << "pixels that differ from the area's colour";
    }
}

}  // namespace
}  // namespace kiro::test
