// Tables of the extra treble partials of keys 80 to 108: the inharmonic components
// that sound beside the strings, their second pass, level and balance.
#pragma once

#include <array>
#include <cstdint>

namespace kiro {

inline constexpr int32_t kTrebleExtraFirstKey = 80;
inline constexpr int32_t kTrebleExtraLastKey = 108;
inline constexpr int kTrebleExtraKeys = kTrebleExtraLastKey - kTrebleExtraFirstKey + 1;
inline constexpr int kTrebleExtraEntries = 3;

// One component: frequency (Hz), decay rate (nepers per second) and gains at v = 16,
// 32, 64, 96, 127.
struct TrebleExtraPartial {
    float frequency;
    float rate;
    float gains[5];
};
inline constexpr double kTrebleExtraGainVelocities[5] = {16, 32, 64, 96, 127};
using TrebleExtraRow = std::array<TrebleExtraPartial, kTrebleExtraEntries>;
extern const std::array<TrebleExtraRow, kTrebleExtraKeys> kTrebleExtraPartials;

// Keys 100 to 108, per entry: rate offset of pass 0, rate factor of pass 1, gain of pass
// 0, gain of pass 1.
inline constexpr int32_t kTrebleExtraPassFirstKey = 100;
using TrebleExtraPassRow = std::array<std::array<float, 4>, kTrebleExtraEntries>;
extern const std::array<TrebleExtraPassRow, 9> kTrebleExtraPassTable;

// Level of the components in dB at v = 24, 56, 104.
extern const std::array<std::array<float, 3>, kTrebleExtraKeys> kTrebleExtraLevelDb;
// Balance of the second partial sum over the first (dB) and turn of the complex weight
// (radians) of each component.
extern const std::array<std::array<float, kTrebleExtraEntries>, kTrebleExtraKeys> kTrebleExtraBalanceDb;
extern const std::array<std::array<float, kTrebleExtraEntries>, kTrebleExtraKeys> kTrebleExtraAngles;

} // namespace kiro
