/*
 * Reads PNG files in two independent ways: the header fields straight from the first 29 bytes, and
 * the pixels through libpng's simplified interface. Both answer a file they cannot read with a
 * zeroed result.
 */
#include "png_file.h"

#include <png.h>

#include <array>
#include <fstream>
#include <string_view>

namespace kiro::test {

namespace {

std::uint32_t bigEndian32(const unsigned char* p) {
    // Each byte is widened before its shift, since a byte of 128 or more shifted by 24 would
    // overflow a signed int.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

PngHeader readPngHeader(const std::filesystem::path& file) {
    // Signature (8), IHDR length and type (8), then width, height, depth, colour type,
    // compression, filter and interlace.
    std::array<unsigned char, 29> bytes{};
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), bytes.size()) ||
        png_sig_cmp(bytes.data(), 0, 8) != 0 || std::string_view(reinterpret_cast<char*>(&bytes[12]), 4) != "IHDR") {
        return {};
    }
    return {bigEndian32(&bytes[16]), bigEndian32(&bytes[20]), bytes[24], bytes[25], bytes[28]};
}

RgbaImage decodePng(const std::filesystem::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.string().c_str())) {
        return {};
    }
    // Set between the two libpng calls, so the second converts whatever the file stores to four
    // bytes a pixel, the layout of Rgba.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage result{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    result.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    return result;
}

}  // namespace kiro::test
