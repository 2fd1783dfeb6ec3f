// The tables of the quadrature bands of key 40: seven bands at harmonics of the key,
// three modelled strings per band with their frequencies, decay rates and complex output
// gains at four velocity rows.
#pragma once

#include <array>
#include <cstdint>

#include "engine/voice_records.h"

namespace kiro {

inline constexpr int kQuadratureStrings = QuadratureBands::kBands * QuadratureBands::kStrings;
inline constexpr int kQuadratureVelocityRows = 4;
// curvedVelocity127 of the four velocity rows.
inline constexpr double kQuadratureRowVelocities[kQuadratureVelocityRows] = {32.0, 64.0, 96.0, 127.0};
// Fundamental of key 40 (Hz).
inline constexpr double kQuadratureFundamental = 82.4068892282175;

// Harmonic of the key at the centre of each band.
inline constexpr int32_t kQuadratureHarmonics[QuadratureBands::kBands] = {1, 2, 3, 4, 5, 7, 10};

using QuadratureStringValues = std::array<double, kQuadratureStrings>;
// Frequency (Hz) and decay rate (1/s) of string n = 3 band + string.
extern const QuadratureStringValues kQuadratureFrequencies;
extern const QuadratureStringValues kQuadratureDecayRates;

// Output gains of the strings by band, velocity row, string and output: natural log of
// the magnitude, and the phase in radians (interpolated between rows without wrapping).
using QuadratureGainTable =
    std::array<std::array<std::array<std::array<double, QuadratureBands::kOutputs>, QuadratureBands::kStrings>,
                          kQuadratureVelocityRows>,
               QuadratureBands::kBands>;
extern const QuadratureGainTable kQuadratureLogMagnitudes;
extern const QuadratureGainTable kQuadraturePhases;

} // namespace kiro
