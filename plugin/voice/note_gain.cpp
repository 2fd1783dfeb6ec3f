// The note's overall gain, its sends into the engine's low and body modes, and the
// note-wide values that the partial loop multiplies into every partial. Velocity here is
// always the Touch-curved curvedVelocity127.
#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "voice/key_pitch.h"
#include "voice/key_range.h"
#include "voice/lookup_routines.h"
#include "voice/note_level_tables.h"
#include "voice/note_on_stages.h"

namespace kiro {
namespace {

// Tone value at which the tilt is neutral.
constexpr double kNeutralTone = 0.48;

// Linear interpolation between row[i] and row[i + 1].
template <typename Row>
double rowAt(const Row& row, const Segment& s) {
    // Reads the entry after s.index as well, so the index may be at most the row's length minus
    // two. A position on the last entry must come in as the previous index with fraction 1.
    return row[s.index] + (row[s.index + 1] - row[s.index]) * s.fraction;
}

// Position on a table sampled at every integer from `first`: index trunc(x) (at most
// `lastIndex`) and the remainder.
Segment integerSegment(double x, int32_t lastIndex) {
    // The cap keeps index + 1 inside the table, and the remainder then grows to 1 at the very end:
    // x = 16 with lastIndex 15 gives index 15 and fraction 1, which reads entry 16 exactly.
    const int32_t g = std::min(lastIndex, truncToInt(x));
    return {g, x - g};
}

// Divisor of the sends: the strike strength, at least 0.001 (single precision).
double sendStrength(const Voice& voice) { return std::max(0.001f, voice.strikeStrength); }

double toneTiltGain(const NoteOnContext& ctx) {
    const double tone = ctx.engine.tone;
    const Segment s = findClampedSegment(kToneTiltPoints, ctx.curvedVelocity127);
    const int half = tone > kNeutralTone ? 1 : 0;
    const double w = tone < kNeutralTone ? (kNeutralTone - tone) / kNeutralTone : (tone - kNeutralTone) / 0.52;
    return gainFromDb(w * rowAt(kToneTiltTable[ctx.key - kLowestKey][half], s));
}

// Needs the finished noteGain, so every gain stage must come first. Two ramps fade the send in:
// velocity reaches full weight at 16, and the key ramp runs from 1/6 at key 54 to 1 at key 59. A
// softPedal value of 1 takes off 24%.
void setLowModeSend(NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    const Segment s = findClampedSegment(kFivePoints, v);
    const auto& row = kLowModeSendTable[ctx.key - kLowModeSendFirstKey];
    const double send = (1.0 - s.fraction) * row[s.index] + s.fraction * row[s.index + 1];
    ctx.voice.lowModeSend = static_cast<float>(ctx.noteGain * 2.7 * send / sendStrength(ctx.voice) *
                                               std::min(1.0, v / 16.0) * std::min(1.0, (ctx.key - 53) / 6.0) *
                                               (1.0 - 0.24 * ctx.engine.softPedal));
}

// Velocity factor of keys 87 to 108, its share of the low-mode send, the treble
// countdown of the engine and the body-mode sends.
void setTrebleSends(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;

    // 15.875 is 127 / 8, the top of the velocity range in steps of 8.
    const double x = clamp(v / 8.0, 0.0, 15.875);
    const int32_t g = std::min(15, truncToInt(x));
    // The table's 17 points lie at 1, 8, 16, ..., 120, 127, so the first and last spans are 7 wide
    // instead of 8. Velocity 4 falls in span 0 with t = 3 / 7. These ends must match the points
    // buildTrebleVelocityFactor uses.
    const double lo = g == 0 ? 1.0 : 8.0 * g;
    const double hi = g == 15 ? 127.0 : 8.0 * (g + 1);
    const double t = clamp01((v - lo) / (hi - lo));
    const auto& row = kTrebleVelocityFactorTable[ctx.key - kTrebleVelocityFirstKey];
    ctx.trebleVelocityFactor = row[g] + t * (row[g + 1] - row[g]);

    // Scales the value setLowModeSend has just stored, so that call must come first. The factor is
    // not folded into noteGain, which is why the body sends below multiply it in themselves.
    voice.lowModeSend *= static_cast<float>(ctx.trebleVelocityFactor);
    // 1.4 seconds in samples, about 67200 at 48 kHz; each note that gets here starts the count
    // afresh.
    ctx.engine.trebleCountdown = truncToInt(ctx.engine.sampleRate * 1.4);

    const Segment s = findClampedSegment(kFivePoints, v);
    const auto& q = kBodyExciteTable[ctx.key - kTrebleVelocityFirstKey];
    const double scale = ctx.noteGain * 2.8 * ctx.trebleVelocityFactor;
    // The key ramp gives key 87 a fifth of its send and reaches full weight at key 91.
    for (int j = 0; j < 4; ++j) {
        const double send = q[s.index + 1][j] * s.fraction + q[s.index][j] * (1.0 - s.fraction);
        voice.bodyExciteSends[j] =
            static_cast<float>(send * scale / sendStrength(voice) * std::min(1.0, v / 16.0) *
                               std::min(1.0, (ctx.key - 86) / 5.0) * (1.0 - 0.24 * ctx.engine.softPedal));
    }
}

// Share of the per-frame median check: 18 in the bass, falling through the middle to
// 10, and off from key 84.
float medianThresholdFor(int32_t key) {
    // The pieces meet at their borders: 13 at key 71 and 10 at key 83. Key 59, halfway down the
    // first slope, gets 15.5.
    double threshold;
    if (key <= 47) threshold = 18.0;
    else if (key <= 71) threshold = 18.0 - 5.0 * (key - 47) / 24.0;
    else if (key <= 83) threshold = 13.0 - 3.0 * (key - 71) / 12.0;
    else threshold = 10.0;
    // For whole key numbers the clamp is a switch: 1 up to key 83 and 0 from key 84, so the 10.0
    // of the last branch always ends up as 0.
    return static_cast<float>(threshold * clamp01(84.0 - key));
}

} // namespace

// Builds noteGain as a product of separate dB corrections and only then derives the sends from it.
// A new gain stage belongs before the sends, or they will miss it.
void setNoteGainAndSends(NoteOnContext& ctx) {
    const PianoEngine& engine = ctx.engine;
    const int32_t key = ctx.key;
    const double v = ctx.curvedVelocity127;

    ctx.noteGain = 1.0;
    if (engine.toneTiltEnabled != 0 && engine.tone != kNeutralTone) ctx.noteGain = toneTiltGain(ctx);

    // The table is 0 dB at both ends of this window, so entering or leaving it causes no jump. In
    // between, key 108 dips by 2.5 dB at velocity 28.
    if (key >= kSoftTrebleFirstKey && v >= 20.0 && v <= 36.0) {
        const Segment s = integerSegment(v - 20.0, 15);
        ctx.noteGain *= gainFromDb(rowAt(kSoftTrebleGainTable[key - kSoftTrebleFirstKey], s));
    }

    ctx.noteGain *= gainFromDb(rowAt(kVelocityGainTable[key - kLowestKey], findClampedSegment(kFivePoints, v)));

    // The table has 13 rows, for keys 62 to 74, hence the upper key limit. Velocities outside 24
    // to 120 hold the end columns.
    if (key >= kMidVelocityFirstKey && key <= 74) {
        const Segment s = findSegment(kMidVelocityPoints, clamp(v, 24.0, 120.0));
        const auto& row = kMidVelocityGainTable[key - kMidVelocityFirstKey];
        ctx.noteGain *= gainFromDb(row[s.index] * (1.0 - s.fraction) + s.fraction * row[s.index + 1]);
    }

    if (key >= kTopVelocityFirstKey) {
        // Entry 0 stands for velocity 1, and 125 is the last index with a right-hand neighbour
        // among the 127 entries. Velocity 127 therefore reads entry 126 through fraction 1.
        const Segment s = integerSegment(clamp(v - 1.0, 0.0, 126.0), 125);
        ctx.noteGain *= gainFromDb(rowAt(kTopVelocityGainTable[key - kTopVelocityFirstKey], s));
    }

    const Segment layer = findClampedSegment(kLayerPoints, v);
    ctx.velocitySegment = layer.index;
    ctx.velocitySegmentFraction = layer.fraction;

    if (key >= kLowModeSendFirstKey) setLowModeSend(ctx);

    // Keys without treble sends keep this neutral factor.
    ctx.trebleVelocityFactor = 1.0;
    if (key >= kTrebleVelocityFirstKey) setTrebleSends(ctx);
}

// Expects the partial counts in the context to be settled, since it copies them into the voice. It
// does not read noteGain.
void setPartialScaleValues(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const int32_t key = ctx.key;
    const int k = keyRow(key);
    const double v = ctx.curvedVelocity127;
    const double fs = ctx.engine.sampleRate;

    const Segment fine = findClampedSegment(kFineVelocityPoints, v);
    ctx.fineVelocitySegment = fine.index;
    ctx.fineVelocityFraction = fine.fraction;
    const auto& a = kVelocityLevelTableA[k];
    const auto& b = kVelocityLevelTableB[k];
    // The two tables are multiplied at each velocity point first, and the blend runs between the
    // products.
    ctx.velocityLevel = geometricLerp(double(a[fine.index]) * b[fine.index],
                                      double(a[fine.index + 1]) * b[fine.index + 1], fine.fraction);

    const int32_t rate = tableRateBelow(fs);
    ctx.rateIndex = rate;
    // Sample rates beyond the table's break points hold the nearest end through the clamp. The
    // reads at rate + 1 below need rate to be at most 2, as the tables cover four rates.
    ctx.rateFraction = clamp01((fs - kRateBreakPoints[rate]) / (kRateBreakPoints[rate + 1] - kRateBreakPoints[rate]));
    const double rf = ctx.rateFraction;

    const double x = clamp(v - 1.0, 0.0, 126.0);
    const int32_t g = std::min(125, truncToInt(x));
    const double db64 = (1.0 - rf) * rateLevelAt(key, g, x, rate) + rf * rateLevelAt(key, g, x, rate + 1);
    // The level is in 1/64 dB, and 385.318394432 is 64 x 20 log10(2), the units in one doubling of
    // amplitude. An entry of 478 is about 7.47 dB, a factor of about 2.36.
    ctx.rateLevel = std::exp2(db64 / 385.318394432);
    ctx.rateFactor = (1.0 - rf) * rateFactorAt(key, fine.index, fine.fraction, rate) +
                     rf * rateFactorAt(key, fine.index, fine.fraction, rate + 1);

    ctx.trebleBlend = keyTrebleBlend(key);
    ctx.strikePosition = keyStrikePosition(key);

    ctx.upperMidFactor = 1.0f;
    if (key >= kUpperMidFirstKey && key <= kUpperMidLastKey) {
        const auto& row = kUpperMidFactorTable[key - kUpperMidFirstKey];
        ctx.upperMidFactor = static_cast<float>(rowAt(row, findClampedSegment(kFivePoints, v)));
    }

    // Each string's partials, padded to a multiple of four for the renderer.
    voice.paddedPartialCount = (ctx.partialCount1 + ctx.partialCount2 + 3) & ~3;
    voice.partialCount1 = ctx.partialCount1;
    voice.partialCount2 = ctx.partialCount2;
    voice.medianChecked = 0;
    voice.medianThreshold = medianThresholdFor(key);
}

} // namespace kiro
