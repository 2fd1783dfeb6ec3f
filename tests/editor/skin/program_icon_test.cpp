// The standalone program's icon file: one 32-bit image of each size Windows asks for.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace {

std::uint32_t littleEndian(const std::vector<unsigned char>& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes.at(at + i);
    }
    return value;
}

TEST(ProgramIcon, HoldsOneThirtyTwoBitImageOfEachSize) {
    std::ifstream in(std::filesystem::path(KIRO_ICON_FILE), std::ios::binary);
    const std::vector<unsigned char> ico{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(littleEndian(ico, 0, 2), 0u);  // reserved
    EXPECT_EQ(littleEndian(ico, 2, 2), 1u);  // icon, not cursor
    const std::uint32_t count = littleEndian(ico, 4, 2);
    std::multiset<std::uint32_t> sizes;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * i;
        const std::uint32_t width = ico.at(entry) == 0 ? 256 : ico.at(entry);
        const std::uint32_t height = ico.at(entry + 1) == 0 ? 256 : ico.at(entry + 1);
        SCOPED_TRACE(width);
        EXPECT_EQ(width, height);
        EXPECT_EQ(littleEndian(ico, entry + 6, 2), 32u);  // bits per pixel
        const std::uint32_t bytes = littleEndian(ico, entry + 8, 4), offset = littleEndian(ico, entry + 12, 4);
        ASSERT_LE(std::uint64_t{offset} + bytes, ico.size());
        // The image itself: a PNG with alpha, or a bitmap header of 32 bits per pixel.
        if (ico.at(offset) == 0x89) {
            EXPECT_EQ(ico.at(offset + 25), 6);
        } else {
            EXPECT_EQ(littleEndian(ico, offset + 14, 2), 32u);
        }
        sizes.insert(width);
    }
    EXPECT_EQ(sizes, (std::multiset<std::uint32_t>{16, 24, 32, 48, 64, 128, 256}));
}

}  // namespace
