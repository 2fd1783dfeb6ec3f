// The key's spectrum at the note's velocity: level factors and decay terms of harmonics
// 1 to 16, one row per key and velocity layer (curvedVelocity127 = 8, 32, 64, 96, 127).
#pragma once

#include <array>

#include "voice/key_range.h"
#include "voice/lookup_routines.h"

namespace kiro {

inline constexpr int kSpectrumHarmonics = 16;
// Columns 0 to 15: level factors of harmonics 1 to 16. Columns 16 to 31: decay terms of
// harmonics 1 to 16, in nepers per second.
inline constexpr int kSpectrumDecayColumns = kSpectrumHarmonics;
inline constexpr int kSpectrumColumns = 2 * kSpectrumHarmonics;

using SpectrumTable = std::array<LayerRows<kSpectrumColumns>, kKeyCount>;
extern const SpectrumTable kSpectrumTable;

} // namespace kiro
