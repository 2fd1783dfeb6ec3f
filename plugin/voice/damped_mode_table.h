// The damped modes of keys 60 to 84: up to five decaying oscillators per key, each with
// a complex gain into the two damped-mode buses at four velocity layers.
#pragma once

#include <array>

namespace kiro {

inline constexpr int kDampedModeFirstKey = 60;
inline constexpr int kDampedModeKeys = 25;
inline constexpr int kDampedModesPerKey = 5;
inline constexpr int kDampedModeLayers = 4;
// Velocities (curvedVelocity127) of the four layers.
inline constexpr double kDampedModeLayerVelocities[kDampedModeLayers] = {1.0, 16.0, 64.0, 127.0};

// One mode record: [0] frequency in Hz (a value not above 0 ends the key's list),
// [1] decay rate in 1/s, [2 + 4 layer + 2 output] magnitude and [3 + 4 layer + 2 output]
// phase in radians of the gain of a layer into output 0 (left bus) or 1 (right bus).
inline constexpr int kDampedModeRecord = 18;
inline constexpr int magnitudeIndex(int layer, int output) { return 2 + 4 * layer + 2 * output; }
inline constexpr int phaseIndex(int layer, int output) { return 3 + 4 * layer + 2 * output; }

using DampedModeTable =
    std::array<std::array<std::array<double, kDampedModeRecord>, kDampedModesPerKey>, kDampedModeKeys>;
// Row key - 60.
extern const DampedModeTable kDampedModeTable;

} // namespace kiro
