// Onset tables of keys 37 and 56, in dB at the six velocity rows 48, 64, 80, 96, 112
// and 127 (curvedVelocity127). Built in onset_key_tables.cpp.
#pragma once

#include <array>

namespace kiro {

// Key 37: thirteen time points of two interleaved curves.
extern const std::array<std::array<std::array<float, 2>, 13>, 6> kKey37PairTable;
// Key 37: a nine-point curve.
extern const std::array<std::array<float, 9>, 6> kKey37CurveTable;
// Key 37: four time points of four partials.
extern const std::array<std::array<std::array<float, 4>, 4>, 6> kKey37PartialTable;
// Key 56: four time points of harmonics 1 to 4, within -6 to +6 dB.
extern const std::array<std::array<std::array<float, 4>, 4>, 6> kKey56HarmonicTable;

} // namespace kiro
