// Decay rates and second-string detune of the eight lowest harmonics of every key.
//
// The table has one row per group of three keys (row r stands for key 21 + 3r, row 29
// for key 108); a key between two rows is interpolated linearly. Each row holds, for
// harmonics 1 to 8, the decay rate of the first string and of the second string (nepers
// per second) and the detune of the second string in Hz.
#pragma once

#include <cstdint>

namespace kiro {

inline constexpr int kStringPairRows = 30;
inline constexpr int kStringPairHarmonics = 8;

// Elements of one entry.
inline constexpr int kFirstStringDecayRate = 0;
inline constexpr int kSecondStringDecayRate = 1;
inline constexpr int kSecondStringDetuneHz = 2;

struct StringPairTable {
    double entries[kStringPairRows][kStringPairHarmonics][3];
};
extern const StringPairTable kStringPairTable;

// Element `element` of the entry of `harmonic` (clamped to 1..8) at `key`, interpolated
// between the two rows around the key: the generic detuneAt bound to this table.
double detuneAt(int32_t key, int32_t harmonic, int element);

} // namespace kiro
