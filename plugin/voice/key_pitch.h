// The key-only values of a note that the stages set and the note-on caches are built
// from: fundamental, string stiffness, decay time, treble blend and striking position.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/dsp_math.h"

namespace kiro {

// Fundamental in Hz (equal temperament, A4 = 440 Hz).
inline double keyFundamental(int32_t key) { return 440.0 * std::exp2((static_cast<double>(key) - 69.0) / 12.0); }
// String stiffness coefficient B.
inline double keyInharmonicity(int32_t key) {
    const double stiffness = (static_cast<double>(key) - 54.0) / 54.0;
    return 1.8e-4 * stiffness * stiffness + 7.5e-5 + 4e-5 * std::exp2((static_cast<double>(key) - 72.0) / 12.0);
}
// Weight of the treble tables: 0 up to key 79, 1 from key 84.
inline double keyTrebleBlend(int32_t key) { return clamp01((key - 79) / 5.0); }
// Decay time of the note in seconds.
inline double keyDecayTime(int32_t key) { return clamp(4.8 * std::exp2((51.0 - key) / 39.0), 0.55, 8.0); }
// Striking position as a fraction of the string's length.
inline double keyStrikePosition(int32_t key) { return 0.118 + 0.011 * std::cos(0.091 * key); }
// Scale of the comb term in a partial's strike-point weight.
inline double keyCombLevelScale(int32_t key) { return 0.021 * std::exp2((key - 52) / 65.0); }

} // namespace kiro
