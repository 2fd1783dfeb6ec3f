// The measured high modes of the lowest strings (keys 21 to 35): per key, a soft and a
// loud set of eight modes, each (frequency Hz, decay rate 1/s, gain into output D re
// and im, gain into output E re and im). Built in extra_mode_tables.cpp.
#pragma once

#include <array>
#include <cstdint>

namespace kiro {

inline constexpr int32_t kLowStringModeFirstKey = 21;
inline constexpr int32_t kLowStringModeLastKey = 35;
inline constexpr int kLowStringModeKeys = kLowStringModeLastKey - kLowStringModeFirstKey + 1;
inline constexpr int kLowStringModesPerSet = 8;

struct LowStringMode {
    float frequency;
    float decay;
    float gains[4];
};
using LowStringModeTable = std::array<std::array<std::array<LowStringMode, kLowStringModesPerSet>, 2>, kLowStringModeKeys>;
extern const LowStringModeTable kLowStringModes;

} // namespace kiro
