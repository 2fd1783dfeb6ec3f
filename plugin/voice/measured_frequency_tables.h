// Measured partial frequencies of the keys below the treble.
//
// kMeasuredFrequencies holds harmonics 1 to 32 of keys 21 to 83 and
// kMeasuredHighFrequencies harmonics 33 to 48 of keys 21 to 74 (keys 56 to 74 hold
// none there). An entry of 0 means that the partial was not measured.
#pragma once

#include <cstdint>

namespace kiro {

inline constexpr int kMeasuredKeys = 63;         // keys 21..83
inline constexpr int kMeasuredHarmonics = 32;    // harmonics 1..32
inline constexpr int kMeasuredHighKeys = 54;     // keys 21..74
inline constexpr int kMeasuredHighHarmonics = 16;  // harmonics 33..48

struct MeasuredFrequencyTable {
    float hz[kMeasuredKeys][kMeasuredHarmonics];
};
struct MeasuredHighFrequencyTable {
    double hz[kMeasuredHighKeys][kMeasuredHighHarmonics];
};
extern const MeasuredFrequencyTable kMeasuredFrequencies;
extern const MeasuredHighFrequencyTable kMeasuredHighFrequencies;

// The measured frequency of harmonic `harmonic` (1-based) of `key` in Hz, or 0 when
// neither table holds one.
double measuredFrequency(int32_t key, int32_t harmonic);

} // namespace kiro
