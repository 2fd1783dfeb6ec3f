// Single-key sets written while the partial loop visits one chosen partial: timed gain
// curves of one partial (or of the whole voice) that the renderer runs from the note's
// start, shaped here for the velocity.
#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "voice/first_partial_set_tables.h"
#include "voice/partial_key_sets.h"

namespace kiro {
namespace {

// Stores the partial's index in the field of its string.
void storeIndex(const NoteOnContext& ctx, int32_t& firstStringField, int32_t& secondStringField) {
    (ctx.firstString ? firstStringField : secondStringField) = ctx.partialIndex;
}

// One dB value for each upper row, at v = 96, 112 and 127.
constexpr double kKey27FirstPartialDb[3] = {1.078945, -0.462487, -2.045781};

// Stores the gain minus one, so 0 dB leaves a stored value of 0. The dB fade in from 0 at v = 80
// to their full size at v = 96, which keeps the set from entering with a step.
void setKey27(NoteOnContext& ctx, double v) {
    if (ctx.partialIndex != 0 || !(v > 80.0)) return;
    const double db = upperRowLerp(kKey27FirstPartialDb, 1, v, 0) * std::min(1.0, (v - 80.0) / 16.0);
    ctx.voice.key27FirstPartialGain = static_cast<float>(gainFromDb(db) - 1.0);
}

// Both strings record their partial index here. The two rates depend on velocity alone, so the
// second string's visit writes the same values again.
void setKey63(NoteOnContext& ctx, double v) {
    if (ctx.harmonicNumber != 1) return;
    Voice& voice = ctx.voice;
    storeIndex(ctx, voice.key63PartialFirst, voice.key63PartialSecond);
    // A triangle over velocity: 1 at v = 64, 0 at or beyond 40 and 88; v = 52 gives 0.5.
    voice.pairRate = static_cast<float>(clamp01(1.0 - std::fabs(v - 64.0) / 24.0));
    // A trapezoid: rises from 0 at v = 16 to 1 at 40, stays there up to 103 and falls back to 0 at
    // 127; v = 115 gives 0.5.
    voice.pairRateB = static_cast<float>(clamp01(std::min((v - 16.0) / 24.0, (127.0 - v) / 24.0)));
}

void setKey36(NoteOnContext& ctx, double v) {
    if (ctx.partialIndex != 0 || !(v > 16.0)) return;
    Voice& voice = ctx.voice;
    voice.key36SetState = 0;
    const RowPosition at = sevenRowPosition(v);
    // The depth multiplies the dB, not the gain, so a depth of 0 means a gain of 1, not silence.
    const double depth = rampAbove(v, 16, 16);
    for (int i = 0; i < 9; ++i)
        voice.key36SetGains[i] = static_cast<float>(gainFromDb(rowLerp(&kKey36FirstPartialDb[0][0], 9, at, i) * depth));
}

// The sign is flipped against the other dB tables: an entry of 8.85 lowers the partial, and one of
// -9.23 raises it.
void setKey56(NoteOnContext& ctx, double v) {
    if (ctx.partialIndex != 0 || !(v > 16.0)) return;
    Voice& voice = ctx.voice;
    voice.key56FirstPartialFrame = 0;
    // Peaks at v = 64 and reaches 0 at 32 and 96; v = 80 gives 0.5.
    voice.key56ReleaseDepth = static_cast<float>(clamp01(1.0 - std::fabs(v - 64.0) / 32.0));
    voice.key56SetGain0[0] = 1.0f;
    const RowPosition at = sevenRowPosition(v);
    const double depth = rampAbove(v, 16, 16);
    // The table holds the cut: the gains fall by the tabulated dB.
    for (int i = 0; i < 6; ++i)
        voice.key56SetGains()[i] = static_cast<float>(gainFromDb(-rowLerp(&kKey56FirstPartialDb[0][0], 6, at, i) * depth));
}

void setKey72(NoteOnContext& ctx, double v) {
    if (ctx.partialIndex != 0 || !(v > 80.0)) return;
    Voice& voice = ctx.voice;
    voice.curveSetFrame = 0;
    const double depth = std::min(1.0, (v - 80.0) / 16.0);
    // Column 0 is 0 dB in each row, so the curve starts at a gain of 1 at any velocity.
    for (int i = 0; i < 21; ++i)
        voice.curveSetGains[i] = static_cast<float>(gainFromDb(upperRowLerp(&kKey72FirstPartialDb.db[0][0], 21, v, i) * depth));
}

void setKey64(NoteOnContext& ctx, double v) {
    if (ctx.harmonicNumber != 1 || !(v > 40.0)) return;
    Voice& voice = ctx.voice;
    storeIndex(ctx, voice.key64PartialFirst, voice.key64PartialSecond);
    // The index must be stored before this return, or the second string's partial would never be
    // recorded. The gains are needed once per note, so the first string writes them.
    if (!ctx.firstString) return;
    const RowPosition at = sixRowPosition(v);
    const double depth = rampAbove(v, 40, 8);
    // The five points go to slots 1 to 5; slot 0 is not written here. Only 0.3 of the deviation
    // from a gain of 1 is kept.
    for (int i = 0; i < 5; ++i)
        voice.key64SetGains[i + 1] =
            static_cast<float>((gainFromDbCoarse(rowLerp(&kKey64FirstPartialDb[0][0], 5, at, i) * depth) - 1.0) * 0.3);
}

void setKey77(NoteOnContext& ctx, double v) {
    if (ctx.harmonicNumber != 2 || !(v > 40.0)) return;
    Voice& voice = ctx.voice;
    storeIndex(ctx, voice.key77PartialFirst, voice.key77PartialSecond);
    if (!ctx.firstString) return;
    const RowPosition at = sixRowPosition(v);
    const double depth = rampAbove(v, 40, 8);
    // Same slot shift as for key 64, but the deviation is stored in full.
    for (int i = 0; i < 5; ++i)
        voice.key77SetGains[i + 1] =
            static_cast<float>(gainFromDbCoarse(rowLerp(&kKey77SecondPartialDb[0][0], 5, at, i) * depth) - 1.0);
}

} // namespace

// Meant to be called for each partial visited: the setter of the key picks out its own partial and
// returns on the others. Keys 62 and 93 have their own entry points below.
void setSingleKeyFirstPartialSets(NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    switch (ctx.key) {
    case 27: setKey27(ctx, v); break;
    case 63: setKey63(ctx, v); break;
    case 36: setKey36(ctx, v); break;
    case 56: setKey56(ctx, v); break;
    case 72: setKey72(ctx, v); break;
    case 64: setKey64(ctx, v); break;
    case 77: setKey77(ctx, v); break;
    default: break;
    }
}

void setKey62SeventhPartialSet(NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    if (ctx.key != 62 || ctx.harmonicNumber != 7 || !(v > 80.0)) return;
    Voice& voice = ctx.voice;
    storeIndex(ctx, voice.key62PartialFirst, voice.key62PartialSecond);
    if (!ctx.firstString) return;
    // The upper rows are taken from row 112 on; at 112 itself that is row 112 either way.
    const double depth = rampAbove(v, 80, 16);
    // The 22 points fill slots 1 to 22, so the destination needs at least 23 entries.
    for (int i = 0; i < 22; ++i)
        voice.key62CurveGains[i + 1] =
            static_cast<float>(gainFromDb(upperRowLerp(&kKey62SeventhPartialDb.db[0][0], 22, v, i) * depth) - 1.0);
}

void setKey93FirstPartialSet(NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    if (ctx.key != 93 || ctx.harmonicNumber != 1 || !(v > 80.0)) return;
    Voice& voice = ctx.voice;
    storeIndex(ctx, voice.key93PartialFirst, voice.key93PartialSecond);
    if (!ctx.firstString) return;
    // Rows at v = 88, 104 and 127, interpolated geometrically.
    const int r = v >= 104.0 ? 1 : 0;
    // The divisors are the row distances, 127 - 104 and 104 - 88. v = 96 lies halfway between the
    // first two rows; below 88 the clamp holds row 88.
    const double t = clamp01((v - (r ? 104.0 : 88.0)) / (r ? 23.0 : 16.0));
    const double depth = std::min(1.0, (v - 80.0) / 8.0);
    for (int i = 0; i < 38; ++i) {
        const double a = kKey93FirstPartialRatios.ratio[r][i];
        const double b = kKey93FirstPartialRatios.ratio[r + 1][i];
        // a * (b / a)^t needs ratios above 0. With a = 1.00, b = 0.81 and t = 0.5 it gives 0.90,
        // stored as -0.10 at full depth. Here the depth scales the deviation itself, not dB, and
        // the points start at slot 0.
        voice.key93SetValues[i] = static_cast<float>((a * std::pow(b / a, t) - 1.0) * depth);
    }
}

} // namespace kiro
