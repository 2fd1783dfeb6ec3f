// Constant tables of the partial boost sets: per key, the gains (dB) of the boosted
// partials at four (key 57: nine) time points, in velocity rows. The measured row of
// each key is kept exactly; the other rows are generated in partial_boost_tables.cpp.
#pragma once

#include <array>
#include <cstddef>

namespace kiro {

// [velocity row][time point][slot], dB.
template <std::size_t Rows, std::size_t Points, std::size_t Slots>
using BoostTable = std::array<std::array<std::array<float, Slots>, Points>, Rows>;

// Keys 26 and 33: six rows at curvedVelocity127 = 48, 64, ..., 112, 127.
extern const BoostTable<6, 4, 3> kKey26BoostTable;
extern const BoostTable<6, 4, 3> kKey33BoostTable;
// Keys 75 and 76: five rows at raw velocity x 127 = 48, 64, ..., 112.
extern const BoostTable<5, 4, 2> kKey75BoostTable;
extern const BoostTable<5, 4, 2> kKey76BoostTable;
// Key 57: five rows at raw velocity x 127 = 48, 64, ..., 112; partial 0 and partial 3 at
// 0.45 + 0.3 i seconds.
extern const BoostTable<5, 9, 2> kKey57PairBoostTable;
// Keys 36 and 56: six rows at raw velocity x 127 = 48, 64, ..., 112, 127.
extern const BoostTable<6, 4, 3> kKey36BoostTable;
extern const BoostTable<6, 4, 3> kKey56BoostTable;
// Key 53: five rows at raw velocity x 127 = 32, 48, ..., 96.
extern const BoostTable<5, 4, 3> kKey53BoostTable;

// Key-69 release curve, dB: [row A or B][velocity break point 64, 80, 96, 112, 127][entry].
inline constexpr float kKey69ReleaseDb[2][5][5] = {
    {
        {-0.384229f, 0.361789f, 1.61183f, 2.28577f, 3.34559f},
        {0.111397f, 1.27976f, 2.42098f, 2.92314f, 4.15379f},
        {0.533512f, 2.37249f, 3.79156f, 3.02579f, 2.92878f},
        {0.039502f, 2.23271f, 4.25817f, 3.57037f, 4.24656f},
        {0.61457f, 3.429f, 6.22028f, 7.61978f, 10.5021f},
    },
    {
        {-0.384229f, 0.325848f, 1.37508f, 6.08817f, 8.32718f},
        {0.111397f, 1.26061f, 2.41959f, 7.77146f, 9.91457f},
        {0.533512f, 2.345f, 3.83463f, 8.7917f, 9.55627f},
        {0.039502f, 2.21724f, 4.28381f, 9.51082f, 11.1674f},
        {0.61457f, 3.4093f, 6.14367f, 13.5489f, 17.6288f},
    },
};
inline constexpr double kKey69ReleasePoints[5] = {64, 80, 96, 112, 127};

} // namespace kiro
