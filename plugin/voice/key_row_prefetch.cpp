// Asks the memory system for the rows of the note's key in the tables note-on reads, as
// its first step. The rendering between two note-ons pushes those rows out of the caches,
// and each stage then waits for its own: asked for together, their loads overlap each
// other and the voice choice, the slot's reset and the first stages. Only the time of the
// loads changes, never a value.
#include "voice/key_row_prefetch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "voice/coef_set_table.h"
#include "voice/damped_mode_table.h"
#include "voice/extra_mode_tables.h"
#include "voice/gain_envelope_tables.h"
#include "voice/key_range.h"
#include "voice/key_scalar_tables.h"
#include "voice/level_envelope_tables.h"
#include "voice/mix_correction_tables.h"
#include "voice/note_level_tables.h"
#include "voice/note_on_caches.h"
#include "voice/note_on_context.h"
#include "voice/pan_angle_table.h"
#include "voice/partial_amplitude_tables.h"
#include "voice/partial_output_tables.h"
#include "voice/spectrum_table.h"
#include "voice/strike_shape_table.h"
#include "voice/timed_level_curve_tables.h"
#include "voice/treble_partial_table.h"
#include "voice/treble_extra_tables.h"
#include "voice/velocity_layer_tables.h"

namespace kiro {
namespace {

constexpr std::size_t kLineBytes = 64;

// Every line that holds a byte of [start, start + bytes): a range that starts inside a
// line ends inside one more line than its size in whole lines. The lines are asked for
// with locality 1 (on x86 prefetcht2: into the outer caches, not the first level), which
// measured a little faster on cold note-ons than into every level.
void prefetchBytes(const void* start, std::size_t bytes) {
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    for (std::uintptr_t line = first & ~(kLineBytes - 1); line < first + bytes; line += kLineBytes) {
        __builtin_prefetch(reinterpret_cast<const void*>(line), 0, 1);
    }
}

template <class Row>
void prefetchRow(const Row& row, std::size_t bytes = sizeof(Row)) {
    prefetchBytes(&row, bytes);
}

// The first `harmonics` entries of a row by harmonic.
template <class Entry, std::size_t kHarmonics>
void prefetchHarmonics(const Entry (&row)[kHarmonics], int32_t harmonics) {
    prefetchRow(row, sizeof(Entry) * static_cast<std::size_t>(std::clamp<int32_t>(harmonics, 0, kHarmonics)));
}

// The row of `key` in a table whose first row is that of firstKey, if it has one.
template <class Table>
void prefetchKeyRow(const Table& table, int32_t key, int32_t firstKey) {
    const auto index = static_cast<std::size_t>(key - firstKey);
    if (key >= firstKey && index < std::size(table)) prefetchRow(table[index]);
}

} // namespace

void prefetchKeyRows(const NoteOnCaches& caches, int32_t key, double sampleRate) {
    const int32_t row = keyRow(key);
    // The harmonics the strings carry, as countStringPartials counts them from the
    // fundamental (here the cached one, plus one for a note tuned a little lower).
    const double fit = sampleRate * 0.44 / caches.keyPitch[row].fundamental + 1.0;
    const int32_t first = fit >= kCachedHarmonics ? kCachedHarmonics : fit >= 1.0 ? static_cast<int32_t>(fit) : 1;
    const int32_t second = std::min(first, 16);
    prefetchHarmonics(caches.pitch[row][0], first);
    prefetchHarmonics(caches.pitch[row][1], second);
    prefetchHarmonics(caches.turn[row][0], first);
    prefetchHarmonics(caches.turn[row][1], second);
    prefetchHarmonics(caches.envelope[row][0], first);
    prefetchHarmonics(caches.envelope[row][1], second);
    prefetchHarmonics(caches.registerGain[row], first);
    prefetchHarmonics(caches.combSine[row], first);
    prefetchHarmonics(caches.lengthDecayTerm[row][0], first);
    prefetchHarmonics(caches.lengthDecayTerm[row][1], second);
    prefetchRow(caches.tabulatedDecayTerm[row]);
    prefetchHarmonics(caches.damperFactorA[row], first);
    prefetchHarmonics(caches.damperFactorB[row], first);

    prefetchKeyRow(kSpectrumTable, key, kLowestKey);
    prefetchKeyRow(kPartialOutputWeights, key, kLowestKey);
    prefetchKeyRow(kDamperDecayRates, key, kLowestKey);
    prefetchKeyRow(kKeyDamperTime, key, kLowestKey);
    prefetchKeyRow(kStrikeShapeTable, key, kLowestKey);
    prefetchKeyRow(kEnvelopeTable, key, kLowestKey);
    prefetchKeyRow(kEnvelope5Levels, key, kLowestKey);
    prefetchKeyRow(kSoftLevelCurveDb, key, kLowestKey);
    prefetchKeyRow(kVelocityGainTable, key, kLowestKey);
    prefetchKeyRow(kVelocityLevelTableA, key, kLowestKey);
    prefetchKeyRow(kVelocityLevelTableB, key, kLowestKey);
    prefetchKeyRow(kToneTiltTable, key, kLowestKey);
    for (const VelocityLayerTable& table : kVelocityLayerTables) prefetchKeyRow(table, key, kLowestKey);
    prefetchKeyRow(kPanAngle, key, kLowestKey);
    // The rows of the two table rates the engine's rate lies between.
    const int32_t rate = tableRateBelow(sampleRate);
    for (int32_t r = rate; r <= rate + 1; ++r) {
        prefetchKeyRow(kRateLevelTable[r], key, kLowestKey);
        prefetchKeyRow(kRateFactorTable[r], key, kLowestKey);
    }

    prefetchKeyRow(kLowCombFloor, key, kLowCombFloorFirstKey);
    prefetchKeyRow(kBassHighHarmonicDb, key, kLowCombFloorFirstKey);
    prefetchKeyRow(kStringDecayBlend, key, kStringDecayBlendFirstKey);
    prefetchKeyRow(kSecondStringRatio, key, kSecondStringRatioFirstKey);
    prefetchKeyRow(kUpperMidFactorTable, key, kUpperMidFirstKey);
    prefetchKeyRow(kUpperHarmonicDb, key, kUpperHarmonicFirstKey);
    prefetchKeyRow(kUpperDecayDb, key, kUpperHarmonicFirstKey);
    prefetchKeyRow(kTrebleVelocityFactorTable, key, kTrebleVelocityFirstKey);
    prefetchKeyRow(kBodyExciteTable, key, kTrebleVelocityFirstKey);
    prefetchKeyRow(kTrebleExtraPassTable, key, kTrebleExtraPassFirstKey);
    prefetchKeyRow(kTrebleExtraPartials, key, kTrebleExtraFirstKey);
    prefetchKeyRow(kTrebleExtraLevelDb, key, kTrebleExtraFirstKey);
    prefetchKeyRow(kTrebleExtraBalanceDb, key, kTrebleExtraFirstKey);
    prefetchKeyRow(kTrebleExtraAngles, key, kTrebleExtraFirstKey);
    prefetchKeyRow(kTopVelocityGainTable, key, kTopVelocityFirstKey);
    prefetchKeyRow(kSoftTrebleGainTable, key, kSoftTrebleFirstKey);
    prefetchKeyRow(kOnsetCurveDb, key, kOnsetCurveFirstKey);
    prefetchKeyRow(kMidVelocityGainTable, key, kMidVelocityFirstKey);
    prefetchKeyRow(kMidHarmonicDb, key, kMidHarmonicFirstKey);
    prefetchKeyRow(kMidBandDb, key, kMidBandFirstKey);
    prefetchKeyRow(kLowStringModes, key, kLowStringModeFirstKey);
    prefetchKeyRow(kLowModeSendTable, key, kLowModeSendFirstKey);
    prefetchKeyRow(kLateDecayDb, key, kLateDecayFirstKey);
    prefetchKeyRow(kDampedModeTable, key, kDampedModeFirstKey);
    prefetchKeyRow(kBassSecondStringDb, key, kBassSecondStringFirstKey);
    prefetchKeyRow(kTreblePartialTable.entries, key, kTrebleTableFirstKey);
}

void prefetchCoefSetRows(const NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    if (!(v > kCoefSetMinVelocity127)) return;
    const auto [table, harmonics] = coefSetRowsOf(ctx.key);
    if (table == nullptr) return;
    // setCoefSets reads the two velocity rows around v.
    const std::size_t rowValues = static_cast<std::size_t>(kCoefSetPoints * harmonics);
    prefetchBytes(table + static_cast<std::size_t>(upperRowPosition(v).row) * rowValues, 2 * rowValues * sizeof(float));
}

} // namespace kiro
