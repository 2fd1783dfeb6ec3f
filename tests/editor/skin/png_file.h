// Reading the skin's PNG files in tests: the header fields as stored, and the pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kiro::test {

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;  // 2 RGB, 6 RGBA
    int interlace = 0;   // 0 none
};

// The IHDR fields of a PNG file; all zero when the file is missing or not a PNG.
PngHeader readPngHeader(const std::filesystem::path& file);

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A decoded image, 8-bit RGBA, rows top down (opaque images get alpha 255).
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;

    const Rgba& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Decodes a PNG file; an empty image when it cannot.
RgbaImage decodePng(const std::filesystem::path& file);

}  // namespace kiro::test
