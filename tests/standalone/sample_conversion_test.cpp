// The processor's float output as the device receives it, for every encoding and layout.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "sample_conversion.h"

namespace kiro::standalone {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One output value on both channels, as the first (left) sample of a stereo device frame.
struct SampleCase {
    float value;
    float asFloat;
    int16_t asInt16;
    int32_t asInt32;
};

// Integers are scaled by their largest positive value: -0.25 * 32767 is -8191.75, which rounds to
// -8192. Clamping comes first and is symmetric, so -1.5 ends at -32767 and not at -32768.
// Infinities become silence instead of being clamped to full scale.
const SampleCase kSampleCases[] = {
    {0.0f, 0.0f, 0, 0},
    {0.5f, 0.5f, 16384, 1073741824},  // 16383.5 and 1073741823.5 round to even
    {-0.25f, -0.25f, -8192, -536870912},
    {1.0f, 1.0f, 32767, 2147483647},
    {1.5f, 1.5f, 32767, 2147483647},
    {-1.5f, -1.5f, -32767, -2147483647},
    {kNaN, 0.0f, 0, 0},
    {kInf, 0.0f, 0, 0},
    {-kInf, 0.0f, 0, 0},
};

// Sample and kind must describe the same encoding, as the buffer is sized by one and filled
// according to the other. The fill of 99 exposes a channel that was left unwritten.
template <typename Sample>
std::vector<Sample> convertOne(float left, float right, uint32_t channels, SampleKind kind) {
    std::vector<Sample> out(channels, Sample(99));
    convertToDevice(&left, &right, 1, out.data(), 0, channels, kind);
    return out;
}

TEST(SampleConversion, EachEncodingClampsScalesAndZeroesNonFiniteValues) {
    for (const SampleCase& c : kSampleCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(convertOne<float>(c.value, c.value, 2, kFloat32Samples)[0], c.asFloat);
        EXPECT_EQ(convertOne<int16_t>(c.value, c.value, 2, kInt16Samples)[0], c.asInt16);
        EXPECT_EQ(convertOne<int32_t>(c.value, c.value, 2, kInt32Samples)[0], c.asInt32);
    }
}

struct LayoutCase {
    uint32_t channels;
    float left, right;
    std::vector<float> frame;
};

TEST(SampleConversion, ChannelLayouts) {
    // Mono gets the mean of both sides: (0.5 + 0.25) / 2 = 0.375. A NaN is zeroed before the
    // mixing, so the other side survives at half: (0 + 0.5) / 2 = 0.25. Channels past the second
    // are silent.
    const LayoutCase cases[] = {
        {1, 0.5f, 0.25f, {0.375f}},
        {1, kNaN, 0.5f, {0.25f}},
        {2, 0.5f, -0.25f, {0.5f, -0.25f}},
        {6, 0.5f, -0.25f, {0.5f, -0.25f, 0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.channels);
        EXPECT_EQ(convertOne<float>(c.left, c.right, c.channels, kFloat32Samples), c.frame);
    }
}

TEST(SampleConversion, FramesLandAtTheirOffsetInTheInterleavedBuffer) {
    const float left[] = {0.25f, 0.5f};
    const float right[] = {-0.25f, -0.5f};
    // Four frames of three channels. Writing two frames from frame 1 touches indices 3 to 8, and
    // the sevens on either side show that nothing spilled over.
    std::vector<int16_t> buffer(4 * 3, 7);
    convertToDevice(left, right, 2, buffer.data(), 1, 3, kInt16Samples);
    const std::vector<int16_t> expected = {7, 7, 7, 8192, -8192, 0, 16384, -16384, 0, 7, 7, 7};
    EXPECT_EQ(buffer, expected);
}

}  // namespace
} // namespace kiro::standalone
