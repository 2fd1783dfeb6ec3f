// The piano's key range and the row of a key in the per-key tables of the voice builder.
#pragma once

#include <cstdint>

#include "engine/dsp_math.h"

namespace kiro {

inline constexpr int32_t kLowestKey = 21;   // A0
inline constexpr int32_t kHighestKey = 108; // C8
inline constexpr int kKeyCount = kHighestKey - kLowestKey + 1;

inline constexpr bool isPianoKey(int32_t key) { return key >= kLowestKey && key <= kHighestKey; }

// Row of a key in a per-key table (key - 21), clamped to the table.
inline int keyRow(int32_t key) { return clamp(key - kLowestKey, 0, kKeyCount - 1); }

} // namespace kiro
