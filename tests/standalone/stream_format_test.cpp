// Which shared-mode mix formats the render loop can write, and in which encoding.
#include <optional>

#include <gtest/gtest.h>

#include "stream_format.h"

namespace kiro::standalone {
namespace {

// The kind depends on tag, subformat and bit depth together. An empty optional marks a format that
// cannot be written, such as 24-bit PCM or 64-bit float.
TEST(StreamFormat, MixFormatKinds) {
    struct Case {
        uint16_t tag;
        SubFormat subFormat;
        uint16_t bits;
        std::optional<SampleKind> kind;
    };
    // The subformat counts only under the extensible tag. Rows with the plain float or PCM tag
    // pass kOther and still get a kind, while the extensible tag with kOther gets none even at 32
    // bits.
    const Case cases[] = {
        {kWaveFormatIeeeFloat, SubFormat::kOther, 32, kFloat32Samples},
        {kWaveFormatIeeeFloat, SubFormat::kOther, 64, std::nullopt},
        {kWaveFormatExtensible, SubFormat::kIeeeFloat, 32, kFloat32Samples},
        {kWaveFormatExtensible, SubFormat::kIeeeFloat, 64, std::nullopt},
        {kWaveFormatExtensible, SubFormat::kPcm, 16, kInt16Samples},
        {kWaveFormatExtensible, SubFormat::kPcm, 24, std::nullopt},
        {kWaveFormatExtensible, SubFormat::kPcm, 32, kInt32Samples},
        {kWaveFormatExtensible, SubFormat::kOther, 32, std::nullopt},
        {kWaveFormatPcm, SubFormat::kOther, 16, kInt16Samples},
        {kWaveFormatPcm, SubFormat::kOther, 32, kInt32Samples},
        {kWaveFormatPcm, SubFormat::kOther, 8, std::nullopt},
        {0x55, SubFormat::kOther, 16, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mixFormatKind(c.tag, c.subFormat, c.bits), c.kind) << c.tag << " " << c.bits;
}

}  // namespace
} // namespace kiro::standalone
