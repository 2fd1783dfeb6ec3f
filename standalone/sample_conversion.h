// Conversion of the processor's stereo float output into the sample encoding of the
// device's interleaved buffer. Audio thread; allocates nothing.
#pragma once

#include <cstdint>

namespace kiro::standalone {

// Encoding of the samples in a device buffer.
enum SampleKind : uint32_t {
    kFloat32Samples = 0,  // 32-bit IEEE float, written as is
    kInt16Samples = 1,    // 16-bit signed integer
    kInt32Samples = 2,    // 32-bit signed integer (also 24 valid bits in a 32-bit container)
};

// Writes frames 0..frames-1 of left and right into device frames firstFrame.. of the
// interleaved buffer. NaN and infinities become 0. One channel gets (L + R) / 2; two or
// more get L, R and silence in every further channel. Integer kinds are clamped to -1..1
// and scaled by the largest positive value (so -32767..32767 and -2147483647..2147483647),
// rounded in the current rounding mode; float samples are not clamped.
void convertToDevice(const float* left, const float* right, uint32_t frames, void* buffer, uint32_t firstFrame,
                     uint32_t channelCount, SampleKind kind);

} // namespace kiro::standalone
