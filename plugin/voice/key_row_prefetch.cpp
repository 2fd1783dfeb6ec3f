// Asks the memory system for the rows of the note's key in the tables note-on reads, as
// its first step. The rendering between two note-ons pushes those rows out of the caches,
// and each stage then waits for its own: asked for together, their loads overlap each
// other and the voice choice, the slot's reset and the first stages. Only the time of the
// loads changes, never a value.
#include "voice/key_row_prefetch.h"

#include <cstddef>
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
#include "voice/partial_amplitude_tables.h"
#include "voice/pan_angle_table.h"
#include "voice/partial_output_tables.h"
#include "voice/spectrum_table.h"
#include "voice/strike_shape_table.h"
#include "voice/timed_level_curve_tables.h"
#include "voice/treble_extra_tables.h"
#include "voice/velocity_layer_tables.h"

namespace kiro {
namespace {

constexpr std::size_t kLineBytes = 64;

template <class Row>
void prefetchRow(const Row& row) {
    const char* const bytes = reinterpret_cast<const char*>(&row);
    for (std::size_t at = 0; at < sizeof(Row); at += kLineBytes) __builtin_prefetch(bytes + at);
}

// The row of `key` in a table whose first row is that of firstKey, if it has one.
template <class Table>
void prefetchKeyRow(const Table& table, int32_t key, int32_t firstKey) {
    const auto index = static_cast<std::size_t>(key - firstKey);
    if (key >= firstKey && index < std::size(table)) prefetchRow(table[index]);
}

} // namespace

void prefetchKeyRows(const NoteOnCaches& caches, int32_t key) {
    const int32_t row = keyRow(key);
    prefetchRow(caches.pitch[row]);
    prefetchRow(caches.turn[row]);
    prefetchRow(caches.envelope[row]);
    prefetchRow(caches.registerGain[row]);
    prefetchRow(caches.combSine[row]);
    prefetchRow(caches.damping[row]);
    prefetchRow(caches.damperFactorA[row]);
    prefetchRow(caches.damperFactorB[row]);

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
    for (const auto& rate : kRateLevelTable) prefetchKeyRow(rate, key, kLowestKey);
    for (const auto& rate : kRateFactorTable) prefetchKeyRow(rate, key, kLowestKey);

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
}

} // namespace kiro
