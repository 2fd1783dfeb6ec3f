// Tables of the per-key scalar sets: the onset gain curves of the top keys, the soft
// shaping of key 89, the mid-key gain curves of keys 53 to 69 and the listed-key onset
// levels.
#pragma once

#include <array>
#include <cstdint>

namespace kiro {

// Onset gain curves of keys 95 to 108 in dB: per key five velocity rows (v = 8, 32, 64,
// 96, 127) of 21 points, point b standing for the note's (b + 0.5)th millisecond. Point 0
// lies between -24 and -8 dB in every row and point 20 is 0 dB in every row. Keys 95 to
// 99 and 100 to 108 are two tables of the instrument that share this layout.
inline constexpr int32_t kOnsetCurveFirstKey = 95;
inline constexpr int32_t kOnsetCurveLastKey = 108;
inline constexpr int kOnsetCurveKeys = kOnsetCurveLastKey - kOnsetCurveFirstKey + 1;
inline constexpr int kOnsetCurveRows = 5;
inline constexpr int kOnsetCurvePoints = 21;
inline constexpr double kOnsetCurveVelocities[kOnsetCurveRows] = {8, 32, 64, 96, 127};
using OnsetCurveRow = std::array<float, kOnsetCurvePoints>;
using OnsetCurveTable = std::array<std::array<OnsetCurveRow, kOnsetCurveRows>, kOnsetCurveKeys>;
extern const OnsetCurveTable kOnsetCurveDb;

// Key 89 at soft velocities: dB at v - 1 = 0, 1, ..., 24.
inline constexpr double kKey89SoftDb[25] = {
    7.439219,  10.29445,  12.510166, 12.125228, 11.47423,  11.688994, 9.530817,  5.114816, 2.470733,
    1.11898,   0.347726,  -0.423528, -0.865088, -0.765343, -0.665597, -0.565851, -0.443022, -0.320193,
    -0.197365, -0.074536, -0.055902, -0.037268, -0.018634, 0,         0,
};

// Mid-key gain curves of keys 53 to 69 in dB: per set six velocity rows (v = 48, 64, 80,
// 96, 112, 127) of four gains; the set of key k is kMidGainSet[k - 53] (-1: none).
inline constexpr int32_t kMidGainFirstKey = 53;
inline constexpr int32_t kMidGainLastKey = 69;
inline constexpr int kMidGainSets = 14;
inline constexpr int kMidGainRows = 6;
inline constexpr int kMidGainPoints = 4;
inline constexpr int32_t kMidGainSet[kMidGainLastKey - kMidGainFirstKey + 1] = {
    0, 1, 2, 3, 4, -1, 5, 6, 7, -1, 8, 9, 10, -1, 11, 12, 13,
};
using MidGainTable = std::array<std::array<std::array<float, kMidGainPoints>, kMidGainRows>, kMidGainSets>;
extern const MidGainTable kMidGainDb;

// Listed keys with a short onset level change above v = 64, and its full level in dB.
struct ListedKeyLevel {
    int32_t key;
    double db;
};
inline constexpr ListedKeyLevel kListedKeyLevels[] = {
    {29, -5.25}, {30, -6.14}, {31, -6.0}, {33, -8.6}, {40, -7.3},
    {47, -6.16}, {48, -7.3},  {64, -3.2}, {99, 8.9},
};

} // namespace kiro
