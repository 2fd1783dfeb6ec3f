// Constant tables of the partial output stage: how each partial is routed into the
// voice's two partial sums, and how fast the damper stops it.
//
// The generated tables (output weights, damping rates, damper times) are built at compile
// time in partial_output_tables.cpp; the small register and key-67 tables are given here.
#pragma once

#include <array>
#include <cstdint>

#include "voice/key_range.h"

namespace kiro {

inline constexpr int kOutputHarmonics = 16;  // harmonics beyond 16 use the row of 16

// Unit vector (w_A, w_B, w_C) per key row, string (0 first, 1 second) and harmonic 1 to
// 16: w_A weights the partial's sine part into sum A; (w_B, w_C) is the complex weight of
// the partial in sum B.
using OutputWeight = std::array<float, 3>;
using OutputWeightTable = std::array<std::array<std::array<OutputWeight, kOutputHarmonics>, 2>, kKeyCount>;
extern const OutputWeightTable kPartialOutputWeights;

// A value for each of the two damper factors A and B.
struct DamperPair {
    float a;
    float b;
};
// Base damping rates (nepers per second) of factors A and B, per key row and harmonic 1
// to 16.
using DamperRateTable = std::array<std::array<DamperPair, kOutputHarmonics>, kKeyCount>;
extern const DamperRateTable kDamperDecayRates;

// Per-key damper time (seconds); its inverse enters both damping rates.
extern const std::array<double, kKeyCount> kKeyDamperTime;

// Register factors of the two damping rates at keys 28, 40, ..., 100 (factor A, factor B).
inline constexpr int32_t kDamperRegisterFirstKey = 28;
inline constexpr int32_t kDamperRegisterKeySpacing = 12;
inline constexpr int kDamperRegisterRows = 7;
inline constexpr DamperPair kDamperRegisterFactors[kDamperRegisterRows] = {
    {1.0f, 1.0f}, {1.7f, 1.7f}, {1.7f, 1.35f}, {1.0f, 0.5f}, {1.0f, 0.5f}, {0.5f, 0.25f}, {1.0f, 1.0f},
};

// Key 67, harmonic 1: offsets of the two damping rates at curvedVelocity127 = 16, 32, 64,
// 96 and 127 (used by its release decay pair).
inline constexpr double kKey67DamperOffsetPoints[5] = {16, 32, 64, 96, 127};
inline constexpr DamperPair kKey67DamperOffsets[5] = {
    {4.779114f, -1.995304f}, {5.0f, -2.823846f}, {5.0f, -4.0f}, {5.0f, -1.870598f}, {-3.027785f, 0.672106f},
};

} // namespace kiro
