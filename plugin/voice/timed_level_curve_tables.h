// Tables of the timed level curve: the velocity rows of the treble keys 82, 88, 89 and
// 99 and the three soft-note components of the keys of the soft lists.
#pragma once

#include <array>
#include <cstdint>

#include "voice/key_range.h"

namespace kiro {

// Key 82: six velocity rows (v = 48, 64, ..., 112, 127) of 22 dB values for the time
// points 2 to 23 of its 25-point curve.
inline constexpr int kKey82CurveRows = 6;
inline constexpr int kKey82CurveValues = 22;
using Key82CurveTable = std::array<std::array<float, kKey82CurveValues>, kKey82CurveRows>;
extern const Key82CurveTable kKey82LevelCurveDb;

// Keys 88, 89 and 99 (blocks 0 to 2): eleven velocity rows (v = 48, 56, ..., 120, 127)
// of 16 dB values for the time points 1 to 16.
inline constexpr int kTrebleCurveBlocks = 3;
inline constexpr int kTrebleCurveRows = 11;
inline constexpr int kTrebleCurveValues = 16;
using TrebleCurveTable =
    std::array<std::array<std::array<float, kTrebleCurveValues>, kTrebleCurveRows>, kTrebleCurveBlocks>;
extern const TrebleCurveTable kTrebleLevelCurveDb;

// Soft notes: per key three rows of six dB values at v = 8, 16, ..., 48: the bump A
// (0.2 s to 1.2 s), the onset level B (to 0.05 s) and the sustained level C (to 1.9 s).
// Every key has rows; only those of the keys in the soft lists are read, and keys 55 to
// 57 read row A only.
inline constexpr int kSoftCurveRows = 6;
struct SoftLevelRows {
    std::array<float, kSoftCurveRows> bump;
    std::array<float, kSoftCurveRows> onset;
    std::array<float, kSoftCurveRows> sustain;
};
using SoftLevelTable = std::array<SoftLevelRows, kKeyCount>;
extern const SoftLevelTable kSoftLevelCurveDb;

} // namespace kiro
