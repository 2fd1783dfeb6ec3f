/*
 * Interleaves two float channels into a device buffer, with one loop shared by three small
 * encoding types. The switch on the sample kind is made once per call, so the loop itself has no
 * branch on it. Each frame is cleaned of non-finite values, then mixed or spread over the
 * channels, then encoded.
 */
#include "sample_conversion.h"

#include <algorithm>
#include <cmath>

namespace kiro::standalone {

namespace {

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

struct Float32Encoding {
    using Sample = float;
    static Sample encode(float v) { return v; }
};

struct Int16Encoding {
    using Sample = int16_t;
    // Full scale maps to 32767 and -1.0 to -32767, so -32768 is never produced; 0.5 gives 16383.5
    // before rounding.
    static Sample encode(float v) { return static_cast<Sample>(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }
};

struct Int32Encoding {
    using Sample = int32_t;
    static Sample encode(float v) {
        // The product is formed in double because a float cannot hold 2147483647: it would round
        // to 2147483648, which overflows int32_t.
        return static_cast<Sample>(std::llrint(static_cast<double>(std::clamp(v, -1.0f, 1.0f)) * 2147483647.0));
    }
};

template <typename Encoding>
void convert(const float* left, const float* right, uint32_t frames, void* buffer, uint32_t firstFrame,
             uint32_t channelCount) {
    using Sample = typename Encoding::Sample;
    // The offset counts samples, not bytes: frame 10 of a stereo buffer starts at sample 20.
    Sample* out = static_cast<Sample*>(buffer) + static_cast<size_t>(firstFrame) * channelCount;
    for (uint32_t j = 0; j < frames; ++j) {
        const float l = finiteOrZero(left[j]);
        const float r = finiteOrZero(right[j]);
        if (channelCount == 1) {
            *out++ = Encoding::encode((l + r) * 0.5f);
            continue;
        }
        *out++ = Encoding::encode(l);
        *out++ = Encoding::encode(r);
        for (uint32_t c = 2; c < channelCount; ++c)
            *out++ = Encoding::encode(0.0f);
    }
}

}  // namespace

void convertToDevice(const float* left, const float* right, uint32_t frames, void* buffer, uint32_t firstFrame,
                     uint32_t channelCount, SampleKind kind) {
    if (channelCount == 0)
        return;
    switch (kind) {
    case kFloat32Samples:
        convert<Float32Encoding>(left, right, frames, buffer, firstFrame, channelCount);
        break;
    case kInt16Samples:
        convert<Int16Encoding>(left, right, frames, buffer, firstFrame, channelCount);
        break;
    case kInt32Samples:
        convert<Int32Encoding>(left, right, frames, buffer, firstFrame, channelCount);
        break;
    }
}

} // namespace kiro::standalone
