// The key's spectrum at the note's velocity: level factors and decay terms of harmonics
// 1 to 16, one row per key and velocity layer (curvedVelocity127 = 8, 32, 64, 96, 127).
#pragma once

#include <array>

#include "voice/key_range.h"
#include "voice/lookup_routines.h"
#include "voice/note_on_context.h"

namespace kiro {

inline constexpr int kSpectrumHarmonics = 16;
// Columns 0 to 15: level factors of harmonics 1 to 16. Columns 16 to 31: decay terms of
// harmonics 1 to 16, in nepers per second.
inline constexpr int kSpectrumDecayColumns = kSpectrumHarmonics;
inline constexpr int kSpectrumColumns = 2 * kSpectrumHarmonics;

using SpectrumTable = std::array<LayerRows<kSpectrumColumns>, kKeyCount>;
extern const SpectrumTable kSpectrumTable;

// Column `column` of the note's key, interpolated between the velocity layers around the
// note's velocity (velocitySegment and velocitySegmentFraction, set by the note levels).
inline double spectrumAtLayer(const NoteOnContext& ctx, int column) {
    return atVelocityLayer(kSpectrumTable[keyRow(ctx.key)], ctx, column);
}

} // namespace kiro
