// The voice's level envelope, the strike factor rescale and the re-strike seed.
//
// The envelope is a piecewise-linear level over the first 0.2 s of the note (7 stages)
// or, for the top keys and two bass keys struck hard, up to 1.6 s (9 stages). The
// renderer moves from level to level; here only the targets are set: the stage levels,
// the frame counts from the note's start at which the stages end, the stage count and
// the start level. The stage levels come from the per-key velocity rows of
// kEnvelopeTable and are then reshaped by per-key rules, in a fixed order. Every level
// change multiplies the float level by a float factor.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/dsp_math.h"
#include "voice/key_range.h"
#include "voice/level_envelope_tables.h"
#include "voice/lookup_routines.h"
#include "voice/note_on_stages.h"

namespace kiro {
namespace {

constexpr int kBaseStages = 7;
constexpr int kLongStages = 9;
// End of each base stage in seconds after the note-on.
constexpr double kBaseStageEnds[kBaseStages] = {0.005, 0.012, 0.025, 0.048, 0.08, 0.12, 0.2};

// Frame count of a time in seconds, truncated.
int32_t framesAt(double seconds, double sampleRate) { return truncToInt(sampleRate * seconds); }

void scaleStage(Voice& voice, int stage, double factor) {
    voice.envelopeLevels[stage] *= static_cast<float>(factor);
}
// Stages 0 to Count - 1 change by db x profile[s] dB.
template <int Count>
void scaleStagesDb(Voice& voice, double db, const double (&profile)[Count]) {
    for (int s = 0; s < Count; ++s) scaleStage(voice, s, gainFromDb(db * profile[s]));
}
// Every stage below the stage count changes by db dB.
void scaleAllStagesDb(Voice& voice, double db) {
    const float factor = static_cast<float>(gainFromDb(db));
    for (int s = 0; s < voice.envelopeStageCount; ++s) voice.envelopeLevels[s] *= factor;
}
// Two more stages after the base envelope: to level7 at end7 seconds, then to level8 at
// end8 seconds.
void addLongTail(Voice& voice, double sampleRate, double end7, double level7, double end8, double level8) {
    voice.envelopeEnds[7] = framesAt(end7, sampleRate);
    voice.envelopeEnds[8] = framesAt(end8, sampleRate);
    voice.envelopeLevels[7] = static_cast<float>(level7);
    voice.envelopeLevels[8] = static_cast<float>(level8);
    voice.envelopeStageCount = kLongStages;
}

// The strike factor multiplier and the seven base stages: the table's levels for
// stages 0 to 5, then the held level 1 at 0.2 s.
void setBaseEnvelope(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const EnvelopeKeyRows& rows = kEnvelopeTable[keyRow(ctx.key)];
    const auto at = [&](int column) { return atVelocityLayer(rows, ctx, column); };
    voice.strikeFactor *= static_cast<float>(at(0));
    for (int s = 0; s < kBaseStages; ++s) {
        voice.envelopeEnds[s] = framesAt(kBaseStageEnds[s], ctx.engine.sampleRate);
        voice.envelopeLevels[s] = s < kBaseStages - 1 ? static_cast<float>(at(s + 1)) : 1.0f;
    }
}

// Key 48 dips over the middle velocities, the attack a little more.
void key48Dip(Voice& voice, double v) {
    const double t = clamp01((v - 32.0) / 16.0) * clamp01((84.0 - v) / 20.0);
    scaleAllStagesDb(voice, -2.9 * t);
    const double c = clamp01(std::min((v - 32.0) / 16.0, (84.0 - v) / 4.0));
    scaleStagesDb(voice, -c, {1.15, 1.15, 0.7});
}

// Key 40: a small overall cut, then an attack lift growing from v 48 to 96.
void key40Cut(Voice& voice, double v) {
    scaleAllStagesDb(voice, -(0.45 * clamp01((v - 88.0) / 32.0) + 0.4 * clamp01((v - 32.0) / 16.0)));
}
void key40AttackLift(Voice& voice, double v) {
    const double a = 4.9 * clamp01((v - 64.0) / 32.0) + 0.45 * clamp01((v - 48.0) / 16.0);
    scaleStagesDb(voice, a, {1.0, 1.0, 0.45, 0.0});
}

// Attack changes of keys 68, 69, 61, 65 and 67, faded in from v 32 to 48.
double attackFadeIn(double v) { return clamp01((v - 32.0) / 16.0); }

void keys68And69Attack(Voice& voice, int32_t key, double v) {
    const double m = clamp01((v - 64.0) / 48.0);
    const double g = key == 68 ? 0.8 * m + 0.65 : 0.65 * m - 1.45;
    scaleStagesDb(voice, attackFadeIn(v) * g, {1.0, 1.0, 0.6, 0.0});
}

void key61Attack(Voice& voice, double v) {
    const double g = 1.8 * triangle(v, 80.0, 16.0) + 3.25 - 1.65 * clamp01((v - 80.0) / 32.0);
    scaleStagesDb(voice, attackFadeIn(v) * g, {1.0, 1.0, 0.6, 0.0});
}

void keys65And67Attack(Voice& voice, int32_t key, double v) {
    const double m = clamp01((v - 80.0) / 24.0);
    const double g = key == 65 ? m + 3.1 : 0.2 * m + 1.3;
    scaleStagesDb(voice, attackFadeIn(v) * g, {1.0, 1.0, 0.65, 0.0});
}

// Key 66: one shape over the middle velocities, another above v 88.
void key66Shape(Voice& voice, double v) {
    constexpr double kMiddle[kBaseStages] = {-4.4, -4.4, -2.6, -0.75, -0.75, -0.75, -0.2};
    constexpr double kHard[kBaseStages] = {0.8, 0.8, 0.2, -0.65, -0.65, -0.65, -0.45};
    const double a = clamp01(std::min((v - 32.0) / 16.0, (88.0 - v) / 8.0));
    const double b = clamp01((v - 88.0) / 8.0);
    for (int s = 0; s < kBaseStages; ++s) scaleStage(voice, s, gainFromDb(a * kMiddle[s] + b * kHard[s]));
}

// Key 31 struck hard: the base stages drop a little and a slow swell follows to 0.8 s.
void key31Swell(Voice& voice, double v, double sampleRate) {
    const double m = clamp01((v - 80.0) / 12.0);
    const float drop = static_cast<float>(gainFromDb(-0.72 * m));
    for (int s = 0; s < kBaseStages; ++s) voice.envelopeLevels[s] *= drop;
    addLongTail(voice, sampleRate, 0.8, gainFromDb(0.78 * m), 1.6, 1.0);
}

// Keys 80 to 108: the treble terms of the channel pair and a shelf held to 0.38 s. Each
// term blends its row's start and end values by the velocity above 16.
void trebleEnvelope(Voice& voice, int32_t key, double v, double sampleRate) {
    const int row = key - kTrebleEnvelopeFirstKey;
    const double m = clamp01((v - 16.0) / 111.0);
    const auto across = [m](double start, double end) { return start + m * (end - start); };

    const auto& mix = kTrebleEnvelopeMix[row];
    voice.trebleEnvelopeA = static_cast<float>(across(mix[0], mix[3]) - 1.0);
    voice.trebleEnvelopeB = static_cast<float>(across(mix[1], mix[4]));
    voice.trebleEnvelopeC = static_cast<float>(across(mix[2], mix[5]) - 1.0);
    voice.trebleEnvelopeRateB = static_cast<float>(1.0 / (0.12 * sampleRate));

    const auto& angle = kTrebleEnvelopeAngle[row];
    const double w = across(angle[0], angle[1]);
    voice.trebleEnvelopeCosMinusOne = static_cast<float>(std::cos(w) - 1.0);
    voice.trebleEnvelopeSin = static_cast<float>(std::sin(w));
    voice.trebleEnvelopeRateA = static_cast<float>(1.0 / (0.012 * sampleRate));

    const auto& midStages = kTrebleEnvelopeMidStages[row];
    const float b = static_cast<float>(across(midStages[0], midStages[1]));
    voice.envelopeLevels[4] *= b;
    voice.envelopeLevels[5] *= b;

    const auto& shelf = kTrebleEnvelopeShelf[row];
    const double c = across(shelf[0], shelf[1]);
    voice.envelopeLevels[6] = static_cast<float>(c);
    addLongTail(voice, sampleRate, 0.38, c, 0.5, 1.0);

    const auto& attack = kTrebleEnvelopeAttack[row];
    for (int s = 0; s < 2; ++s) scaleStage(voice, s, across(attack[s], attack[s + 2]));
}

// A re-strike of keys 49 to 71 varies its attack a little at random: the seed chain
// continues from the slot's previous note (key + 1 for a fresh slot), so repeated
// strikes differ deterministically. Key 60 varies most, keys 49 and 71 least.
void restrikeVariation(NoteOnContext& ctx) {
    const uint32_t previous = ctx.oldRandomSeed;
    const uint32_t seed = previous != 0 ? previous : static_cast<uint32_t>(ctx.key + 1);
    const uint32_t next = seed * 1664525u + 1013904223u;
    ctx.voice.randomSeed = next;
    const double h = static_cast<double>(next >> 8) * 0x1p-24;
    const double m = 1.0 - std::fabs(ctx.key - 60.0) / 12.0;
    const double db = -m * (1.7 * h + 0.15);
    for (int s = 0; s < 3; ++s) scaleStage(ctx.voice, s, gainFromDb(db));
}

// Key 56 played softly: an attack lift between v 1 and 32.
void key56SoftLift(Voice& voice, double v) {
    const double m = clamp01(std::min((v - 1.0) / 7.0, (32.0 - v) / 8.0));
    const double u = 0.045 * clamp(v - 8.0, 0.0, 16.0) + 1.15;
    for (int s = 0; s < 4; ++s) scaleStage(voice, s, gainFromDb(u * m));
}

// Hard strikes (above v 80, full from 96) of single keys reshape the attack.
double hardStrike(double v) { return clamp01((v - 80.0) / 16.0); }

void key97HardAttack(Voice& voice, double v) { scaleStagesDb(voice, -hardStrike(v), {2.2, 2.8, 3.1, 1.0}); }
void key102HardAttack(Voice& voice, double v) { scaleStagesDb(voice, hardStrike(v), {5.2, 3.4, 3.1, 1.8}); }

void keys21And22HardAttack(Voice& voice, int32_t key, double v) {
    constexpr double kKey21[5] = {2.8, 2.8, 2.8, 1.7, 0.0};
    constexpr double kKey22[5] = {4.5, 4.5, 4.5, 4.0, 0.0};
    scaleStagesDb(voice, -hardStrike(v), key == 21 ? kKey21 : kKey22);
}

void keys55And58HardAttack(Voice& voice, int32_t key, double v) {
    constexpr double kKey55[4] = {1.2, 3.4, 1.7, 0.4};
    constexpr double kKey58[4] = {-2.8, 3.4, 1.7, 0.4};
    scaleStagesDb(voice, hardStrike(v), key == 55 ? kKey55 : kKey58);
}

// Key 62: 1.18 times louder at every velocity, with a dip of the later stages over the
// middle velocities. (Key 62 never gets more than the seven base stages.)
void key62Shape(Voice& voice, double v) {
    constexpr double kDip[kBaseStages] = {0.0, 0.0, 0.7, 1.9, 2.0, 2.0, 1.7};
    const double m = clamp01(std::min((v - 32.0) / 16.0, (88.0 - v) / 8.0));
    for (int s = 0; s < kBaseStages; ++s) scaleStage(voice, s, 1.18 * gainFromDb(-m * kDip[s]));
}

// Key 63: a fixed shape, softer attack and a raised held level.
void key63Shape(Voice& voice) {
    constexpr double kShape[kBaseStages] = {0.84, 0.84, 0.91, 0.98, 0.98, 1.04, 1.14};
    for (int s = 0; s < kBaseStages; ++s) scaleStage(voice, s, kShape[s]);
}

// Key 32 struck hard: two more held stages to 1.55 s, and a fall from stage 4 on that
// deepens with the velocity.
void key32Fall(Voice& voice, double v, double sampleRate) {
    constexpr double kFrom[5] = {0.16, 0.56, 2.56, 4.12, 5.6};
    constexpr double kTo[5] = {0.18, 0.62, 2.98, 4.49, 6.1};
    const double m = hardStrike(v);
    const double n = clamp01((v - 96.0) / 31.0);
    addLongTail(voice, sampleRate, 0.55, 1.0, 1.55, 1.0);
    for (int j = 0; j < 5; ++j) scaleStage(voice, j + 4, gainFromDb(-lerp(kFrom[j], kTo[j], n) * m));
}

} // namespace

void setLevelEnvelope(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const int32_t key = ctx.key;
    const double v = ctx.curvedVelocity127;
    const double fs = ctx.engine.sampleRate;

    setBaseEnvelope(ctx);

    // The per-key rules, in this order (a key may meet more than one).
    if (key == 48 && v > 32.0 && v < 84.0) key48Dip(voice, v);
    if (key == 40 && v > 32.0) key40Cut(voice, v);
    if (key == 40 && v > 48.0) key40AttackLift(voice, v);
    if ((key == 68 || key == 69) && v > 32.0) keys68And69Attack(voice, key, v);
    if (key == 61 && v > 32.0) key61Attack(voice, v);
    if ((key == 65 || key == 67) && v > 32.0) keys65And67Attack(voice, key, v);
    if (key == 66 && v > 32.0) key66Shape(voice, v);
    if (key == 31 && v > 80.0) key31Swell(voice, v, fs);
    if (key >= kTrebleEnvelopeFirstKey) trebleEnvelope(voice, key, v, fs);
    if (key >= 49 && key <= 71 && ctx.isRestrike) restrikeVariation(ctx);
    if (key == 56 && v > 1.0 && v < 32.0) key56SoftLift(voice, v);
    if (key == 97 && v > 80.0) key97HardAttack(voice, v);
    if (key == 102 && v > 80.0) key102HardAttack(voice, v);
    if ((key == 21 || key == 22) && v > 80.0) keys21And22HardAttack(voice, key, v);
    if ((key == 55 || key == 58) && v > 80.0) keys55And58HardAttack(voice, key, v);
    if (key == 62) key62Shape(voice, v);
    if (key == 63) key63Shape(voice);
    if (key == 32 && v > 80.0) key32Fall(voice, v, fs);

    voice.envelopeLevel = voice.envelopeLevels[0];
}

} // namespace kiro
