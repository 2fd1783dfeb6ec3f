// Tables of the velocity-dependent spectral corrections of a finished voice and of its
// late-decay set. All levels in dB; the decay tables in dB per second. Velocity rows
// are on the raw velocity x 127.
#pragma once

#include <array>
#include <cstdint>

namespace kiro {

template <int Keys, int Rows, int Columns>
using KeyRowTable = std::array<std::array<std::array<float, Columns>, Rows>, Keys>;

// Key 104 at soft velocities: dB at v = 8, 9, ..., 32 for its two fundamentals.
inline constexpr double kKey104LowVelocityDb[25] = {
    -11.5, -9.5, -7.5, -3,  1.5,   0,   -1.5, 0.45, 2.4,   8,  -1.5, -6.5, -9.5,
    -11,   -12,  -12.5, -12.4, -12, -11.5, -11, -10, -8.5, -7, -4.5, 0,
};

// Keys 21 to 47: gain above 1.6 kHz at u = 8, 16, ..., 120, 127.
inline constexpr double kBassUpperGainPoints[16] = {8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120, 127};
inline constexpr double kBassUpperGainDb[16] = {1.47, 0.76, 0.05, 0, 0, 1.64, 3.64, 5.64,
                                                6,    4.6,  2.75, 1.27, 0.68, 0.52, 0, 0};

// Keys 28 to 52: harmonics 9 to 16 of the second string, rows at u = 16, 24, 40, ..., 120.
inline constexpr int32_t kBassSecondStringFirstKey = 28;
inline constexpr double kBassSecondStringRows[8] = {16, 24, 40, 56, 72, 88, 104, 120};
extern const KeyRowTable<25, 8, 8> kBassSecondStringDb;

// Keys 21 to 47: harmonics 13 to 48 (columns 12 to 47) of loud notes, rows at u = 72,
// 88, 104, 120.
inline constexpr double kBassHighHarmonicRows[4] = {72, 88, 104, 120};
extern const KeyRowTable<27, 4, 48> kBassHighHarmonicDb;

// Keys 33 to 64: levels at 1700, 2400, 3400, 4800, 6800 and 9600 Hz, rows at u = 16, 24,
// 40, ..., 120.
inline constexpr int32_t kMidBandFirstKey = 33;
inline constexpr double kMidBandRows[8] = {16, 24, 40, 56, 72, 88, 104, 120};
inline constexpr double kMidBandFrequencies[6] = {1700, 2400, 3400, 4800, 6800, 9600};
extern const KeyRowTable<32, 8, 6> kMidBandDb;

// Keys 55 to 84: harmonics 2 to 12, rows at u = 16, 24, 32, 40, 48, 64, 80, 96.
inline constexpr int32_t kMidHarmonicFirstKey = 55;
inline constexpr double kMidHarmonicRows[8] = {16, 24, 32, 40, 48, 64, 80, 96};
extern const KeyRowTable<30, 8, 11> kMidHarmonicDb;

// Keys 60 to 74: late level slopes (dB per second) of the four late-decay groups, rows
// at u = 24, 48, 72, 96, 120.
inline constexpr int32_t kLateDecayFirstKey = 60;
inline constexpr double kFiveRows[5] = {24, 48, 72, 96, 120};
extern const KeyRowTable<15, 5, 4> kLateDecayDb;

// Keys 82 to 94: harmonics 2 to 8, level (dB) and level slope (dB per second), rows at
// u = 24, 48, 72, 96, 120.
inline constexpr int32_t kUpperHarmonicFirstKey = 82;
extern const KeyRowTable<13, 5, 7> kUpperHarmonicDb;
extern const KeyRowTable<13, 5, 7> kUpperDecayDb;

} // namespace kiro
