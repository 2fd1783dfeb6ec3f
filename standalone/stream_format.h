// The sample formats a render stream may use: the formats asked for in exclusive mode, in
// order of preference, and which shared-mode mix formats can be written.
#pragma once

#include <cstdint>
#include <optional>

#include "sample_conversion.h"

namespace kiro::standalone {

// The sub-format of an extensible wave format, as far as it matters here.
enum class SubFormat { kOther, kPcm, kIeeeFloat };

// Format tags of a wave format header.
inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// One stereo exclusive-mode format.
struct ExclusiveFormat {
    uint16_t containerBits;  // bits per sample as stored
    uint16_t validBits;      // significant bits
    SubFormat subFormat;
    SampleKind sampleKind;
};

// Tried in this order; the first the device accepts serves the session.
inline constexpr ExclusiveFormat kExclusiveFormats[] = {
    {32, 24, SubFormat::kPcm, kInt32Samples},
    {32, 32, SubFormat::kIeeeFloat, kFloat32Samples},
    {32, 32, SubFormat::kPcm, kInt32Samples},
    {16, 16, SubFormat::kPcm, kInt16Samples},
};

// The encoding of a shared-mode mix format (subFormat counts only for the extensible tag),
// or nothing when it cannot be written. The valid bits are not looked at: 24 bits in a
// 32-bit container are written as full 32-bit integers.
std::optional<SampleKind> mixFormatKind(uint16_t formatTag, SubFormat subFormat, uint16_t bitsPerSample);

} // namespace kiro::standalone
