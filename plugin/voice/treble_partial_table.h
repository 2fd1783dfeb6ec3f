// Measured partials of the treble keys 80 to 108: harmonics 1 to 16 with their
// frequency, the second string's offset and the decay rates of both strings.
#pragma once

#include <cstdint>

namespace kiro {

inline constexpr int kTrebleTableFirstKey = 80;
inline constexpr int kTrebleTableKeys = 29;       // keys 80..108
inline constexpr int kTrebleTableHarmonics = 16;  // harmonics 1..16

struct TreblePartial {
    float frequency;              // Hz; 0 = not measured
    float secondStringOffset;     // Hz, added on the second string
    float firstStringDecayRate;   // nepers per second
    float secondStringDecayRate;  // nepers per second
};
struct TreblePartialTable {
    TreblePartial entries[kTrebleTableKeys][kTrebleTableHarmonics];
};
extern const TreblePartialTable kTreblePartialTable;

// The entry that pulls the partial toward it: only while the treble blend is above 0,
// for harmonics 1 to 16 of keys up to 108 with a measured frequency; null otherwise.
const TreblePartial* activeTreblePartial(int32_t key, int32_t harmonic, double trebleBlend);

} // namespace kiro
