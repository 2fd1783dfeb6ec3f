// Tables of the voice's level envelope: the per-key velocity rows of the strike factor
// multiplier and the first six stage levels, and the treble envelope rows of keys 80
// to 108.
//
// Both are generated at compile time from a few anchor keys by linear interpolation
// across the keys between them. Anchor keys keep their values exactly; every other key
// is a blend of its two neighbouring anchors, so no table leaves the range its anchors
// span. Anchors marked "shaped" set the register trend and reach the ends of a table's
// range; the others are measured values of the instrument.
//
// The envelope table has five velocity rows per key, at v = 8, 32, 64, 96 and 127 (v
// the Touch-curved velocity x 127). Column 0 multiplies the strike factor (0.45 to 2.1),
// columns 1 to 6 are the levels of stages 0 to 5 relative to the held level 1 that the
// envelope reaches at 0.2 s (0.16 to 4). A measured key may lack some velocity rows;
// they are filled by linear interpolation in v between the rows it has.
//
// The treble rows hold, per key, a start and an end value of each treble term that
// the note's velocity blends between (see level_envelope.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "voice/anchor_rows.h"
#include "voice/key_range.h"
#include "voice/lookup_routines.h"
#include "voice/note_level_tables.h"

namespace kiro {

inline constexpr int kEnvelopeColumns = 7;
using EnvelopeRow = std::array<float, kEnvelopeColumns>;
using EnvelopeKeyRows = LayerRows<kEnvelopeColumns>;  // rows at kLayerPoints
using EnvelopeTable = std::array<EnvelopeKeyRows, kKeyCount>;

inline constexpr int32_t kTrebleEnvelopeFirstKey = 80;
inline constexpr int kTrebleEnvelopeKeys = kHighestKey - kTrebleEnvelopeFirstKey + 1;

namespace level_envelope_detail {

constexpr EnvelopeRow blendRows(const EnvelopeRow& a, const EnvelopeRow& b, double t) {
    EnvelopeRow out{};
    for (int n = 0; n < kEnvelopeColumns; ++n)
        out[n] = static_cast<float>(double(a[n]) + (double(b[n]) - double(a[n])) * t);
    return out;
}

// A key of the envelope table with the velocity rows that were measured (`given`).
struct EnvelopeAnchor {
    int32_t key;
    EnvelopeKeyRows rows;
    std::array<bool, kLayerRows> given;
};

// Fills the rows an anchor lacks by interpolation in v between its nearest given rows
// (rows 0 and 4 are always given).
constexpr EnvelopeKeyRows completeRows(const EnvelopeAnchor& anchor) {
    EnvelopeKeyRows rows = anchor.rows;
    for (int r = 1; r < kLayerRows - 1; ++r) {
        if (anchor.given[r]) continue;
        int lo = r - 1;
        while (!anchor.given[lo]) --lo;
        int hi = r + 1;
        while (!anchor.given[hi]) ++hi;
        const double t = (kLayerPoints[r] - kLayerPoints[lo]) / (kLayerPoints[hi] - kLayerPoints[lo]);
        rows[r] = blendRows(anchor.rows[lo], anchor.rows[hi], t);
    }
    return rows;
}

constexpr EnvelopeRow kUnmeasured{};
constexpr bool kGiven = true;
constexpr bool kFilled = false;  // filled in v

// Key 21: a late swell around 25 to 50 ms, softer and earlier when struck hard.
// Key 60: a quick rise to a flat plateau. Key 96 (shaped): the treble attack stands well
// above the held level, and the felt of a soft strike is at its softest (0.45). Key
// 108: the top key starts four times above the held level.
constexpr EnvelopeAnchor kEnvelopeAnchors[] = {
    {21,
     {{{2.1f, 0.16f, 0.21089341f, 2.9728177f, 0.657802f, 0.9603616f, 0.7710711f},
       kUnmeasured,
       kUnmeasured,
       kUnmeasured,
       {2.1f, 0.26929697f, 0.9296038f, 2.3385377f, 0.8661779f, 0.9626521f, 0.84200776f}}},
     {kGiven, kFilled, kFilled, kFilled, kGiven}},
    {60,
     {{{1.0f, 0.21126059f, 0.78487366f, 0.9355066f, 0.9227255f, 0.82453847f, 0.8534724f},
       kUnmeasured,
       {2.1f, 0.35873687f, 0.783263f, 0.9275448f, 0.88830405f, 0.83985525f, 0.8423481f},
       kUnmeasured,
       {1.45f, 0.42245007f, 0.7315176f, 0.91823334f, 0.8941158f, 0.87384665f, 0.8530938f}}},
     {kGiven, kFilled, kGiven, kFilled, kGiven}},
    {96,  // shaped
     {{{0.45f, 2.5f, 2.9f, 3.0f, 2.9f, 2.7f, 2.5f},
       kUnmeasured,
       kUnmeasured,
       kUnmeasured,
       {1.45f, 2.6f, 3.0f, 3.0f, 1.9f, 1.4f, 1.15f}}},
     {kGiven, kFilled, kFilled, kFilled, kGiven}},
    {108,
     {{{2.1f, 4.0f, 4.0f, 4.0f, 4.0f, 4.0f, 4.0f},
       kUnmeasured,
       kUnmeasured,
       kUnmeasured,
       {1.45f, 4.0f, 4.0f, 4.0f, 2.3119774f, 1.5934352f, 1.2288798f}}},
     {kGiven, kFilled, kFilled, kFilled, kGiven}},
};

// The key blend runs on each key's five rows laid end to end.
inline constexpr std::size_t kFlatColumns = std::size_t(kLayerRows) * kEnvelopeColumns;

constexpr AnchorRow<kFlatColumns> flatten(const EnvelopeAnchor& anchor) {
    const EnvelopeKeyRows rows = completeRows(anchor);
    AnchorRow<kFlatColumns> flat{anchor.key, {}};
    for (int r = 0; r < kLayerRows; ++r)
        for (int n = 0; n < kEnvelopeColumns; ++n) flat.row[r * kEnvelopeColumns + n] = rows[r][n];
    return flat;
}

constexpr EnvelopeTable buildEnvelopeTable() {
    constexpr std::size_t count = std::size(kEnvelopeAnchors);
    AnchorRow<kFlatColumns> anchors[count]{};
    for (std::size_t i = 0; i < count; ++i) anchors[i] = flatten(kEnvelopeAnchors[i]);
    const auto flat = interpolateAnchorRows<kKeyCount>(kLowestKey, anchors);
    EnvelopeTable table{};
    for (int k = 0; k < kKeyCount; ++k)
        for (int r = 0; r < kLayerRows; ++r)
            for (int n = 0; n < kEnvelopeColumns; ++n) table[k][r][n] = flat[k][r * kEnvelopeColumns + n];
    return table;
}

template <std::size_t Columns, std::size_t N>
constexpr auto trebleTable(const AnchorRow<Columns> (&anchors)[N]) {
    return interpolateAnchorRows<kTrebleEnvelopeKeys>(kTrebleEnvelopeFirstKey, anchors);
}

// Terms of the late channel mix (start and end of its three terms).
constexpr AnchorRow<6> kMixAnchors[] = {
    {80, {0.77011806f, -0.8f, 1.9f, 0.8699507f, -0.10586895f, 1.232097f}},
    {108, {0.67748594f, 0.5482523f, 0.78754175f, 0.86991554f, -0.8f, 1.9f}},
};
// Rotation angle in radians (-0.32 to 0.32); key 92 (shaped) turns the other way.
constexpr AnchorRow<2> kAngleAnchors[] = {
    {80, {0.145f, 0.14f}},
    {92, {-0.32f, -0.24f}},  // shaped
    {108, {0.32f, 0.32f}},
};
// Factor of stages 4 and 5.
constexpr AnchorRow<2> kMidStageAnchors[] = {
    {80, {1.089808f, 1.1680192f}},
    {108, {1.278645f, 1.3329076f}},
};
// Level of stages 6 and 7, held from 0.2 s to 0.38 s.
constexpr AnchorRow<2> kShelfAnchors[] = {
    {80, {0.81507957f, 1.0702864f}},
    {108, {1.7782794f, 1.3970116f}},
};
// Factors of stages 0 and 1: both starts, then both ends.
constexpr AnchorRow<4> kAttackAnchors[] = {
    {80, {0.6592498f, 0.8845044f, 0.767715f, 0.9357288f}},
    {108, {0.3548134f, 0.9545529f, 1.8422561f, 1.7680722f}},
};

} // namespace level_envelope_detail

// Strike factor multiplier and stage levels 0 to 5, by key row (key - 21) and velocity
// row; read with atVelocityLayer.
inline constexpr EnvelopeTable kEnvelopeTable = level_envelope_detail::buildEnvelopeTable();

// Treble envelope rows of keys 80 to 108 (row key - 80).
inline constexpr auto kTrebleEnvelopeMix = level_envelope_detail::trebleTable(level_envelope_detail::kMixAnchors);
inline constexpr auto kTrebleEnvelopeAngle = level_envelope_detail::trebleTable(level_envelope_detail::kAngleAnchors);
inline constexpr auto kTrebleEnvelopeMidStages =
    level_envelope_detail::trebleTable(level_envelope_detail::kMidStageAnchors);
inline constexpr auto kTrebleEnvelopeShelf = level_envelope_detail::trebleTable(level_envelope_detail::kShelfAnchors);
inline constexpr auto kTrebleEnvelopeAttack =
    level_envelope_detail::trebleTable(level_envelope_detail::kAttackAnchors);

} // namespace kiro
