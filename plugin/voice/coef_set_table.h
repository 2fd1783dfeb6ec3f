// Gain curves (dB) of the coefficient sets: for each listed key, velocity rows at
// v = 96, 112 and 127, 25 time points 50 ms apart, and harmonics 1 to 12 (key 76: 1 to 3).
#pragma once

#include <cstdint>

namespace kiro {

inline constexpr int kCoefSetKeyCount = 17;
inline constexpr int kCoefSetRows = 3;
inline constexpr int kCoefSetPoints = 25;
inline constexpr int kCoefSetHarmonics = 12;
inline constexpr int kKey76CoefSetHarmonics = 3;
// Only notes whose curved velocity (x 127) lies above it take coefficient sets.
inline constexpr double kCoefSetMinVelocity127 = 80.0;

// The keys with a 12-harmonic set, in table order.
inline constexpr int32_t kCoefSetKeys[kCoefSetKeyCount] = {27, 28, 36, 38, 39, 41, 54, 55, 56,
                                                          57, 58, 62, 63, 69, 74, 75, 77};

struct CoefSetTable {
    float db[kCoefSetKeyCount][kCoefSetRows][kCoefSetPoints][kCoefSetHarmonics];
    float key76Db[kCoefSetRows][kCoefSetPoints][kKey76CoefSetHarmonics];
};
extern const CoefSetTable kCoefSetTable;

// The key's curves in kCoefSetTable, [kCoefSetRows][kCoefSetPoints][harmonics], with
// their harmonics; null and 0 for a key without coefficient sets.
struct CoefSetRows {
    const float* db;
    int harmonics;
};
CoefSetRows coefSetRowsOf(int32_t key);

} // namespace kiro
