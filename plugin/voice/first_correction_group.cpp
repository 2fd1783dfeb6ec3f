// The first group of per-key, per-partial corrections, run for every partial of both
// strings in a fixed order, right after the amplitude model.
//
// Each rule tests the key, the harmonic number and mostly the curved velocity v, then
// corrects the partial's amplitude A, its decay rate R or its frequency, or enters the
// partial in a small list of the voice for the renderer. Order matters: rules read the
// rate that earlier rules left, and the lists take only the first entries that reach
// them. The group clears the extra decay term E of every partial, and
// applyTopDecayAndExtraDecay sets it for the one partial that has it. A partial runs only
// the rules whose keys and harmonics hold it (rule_reach.h).
#include <array>
#include <bit>
#include <cmath>
#include <iterator>

#include "engine/dsp_math.h"
#include "voice/key67_curve_tables.h"
#include "voice/key_range.h"
#include "voice/key_set.h"
#include "voice/lookup_routines.h"
#include "voice/note_on_caches.h"
#include "voice/note_on_stages.h"
#include "voice/partial_corrections.h"
#include "voice/rule_reach.h"
#include "voice/treble_partial_table.h"

namespace kiro {
namespace {

// The velocity-dependent decay offsets interpolate between a value at v = 16 and one at v = 127.
struct OffsetPair {
    double soft;
    double loud;
};

constexpr OffsetPair kTrebleOffsets[29] = {  // keys 80 to 108
    {1.213039, 1.732513},     {0.3385876, 1.141484},   {0.4247336, 1.295587},  {0.8888425, 1.537835},
    {0.4765011, 1.808866},    {1.749902, 1.853038},    {0.758924, 1.561421},   {1.947179, 1.747704},
    {-0.9188237, -0.6793739}, {-0.1437099, 1.919396},  {-0.9178243, 0.4363264}, {-0.7245456, 0.1521046},
    {-1.204445, 1.767292},    {-0.6334027, 0.08294798}, {-1.984755, 0.6232091}, {-3.593546, 0.5092806},
    {-4.095631, 0.06655826},  {-4.523763, 0.09514033}, {-4.632894, -0.06356014}, {-5.928282, -1.08412},
    {-5.507346, -0.3321916},  {-6.401385, -1.178861},  {-5.393817, -1.739309}, {-7, -2.762467},
    {-6.013228, -2.126866},   {-6.620448, -2.994522},  {-5.774778, -2.057909}, {-6.431566, -2.074898},
    {-7, -2.597771},
};
constexpr OffsetPair kMiddleOffsets[11] = {  // keys 59 to 69
    {-0.5492061, -0.3500439}, {-0.2085002, -0.1200486}, {-0.3713557, -0.3141121}, {-0.5827355, -0.3347439},
    {-0.2085464, 0.2066181},  {-0.7818587, -0.5270552}, {-0.02791182, 0.0212887}, {-0.05662074, 0.1130996},
    {0.1670495, -0.1807459},  {0.09674871, 0.4068685},  {-0.5517471, -0.3422417},
};
constexpr OffsetPair kBassFundamentalOffsets[8] = {  // keys 36 to 43
    {-0.005124659, 0.85},   {0.1601004, 0.2950224}, {-0.1025929, 0.4611641}, {-0.05687584, 0.1559278},
    {-0.09055442, 0.1920962}, {0.85, 0.6627764},    {-0.009988788, 0.1709165}, {0.7399119, 0.772902},
};

// Offsets of the top fundamentals at v = 8, 32, 64, 96, 127 (keys 100 to 108).
constexpr double kTopOffsetVelocities[5] = {8, 32, 64, 96, 127};
constexpr double kTopFundamentalOffsets[9][5] = {
    {0.2928212, 1.496869, 1.116784, 1.054992, -0.4681976},
    {-0.5205244, 1.229184, 1.12272, 0.920916, 0.5972724},
    {-0.8573962, 1.418109, 1.159366, 0.8108222, 0.4459716},
    {-1.579341, 0.4912652, 0.3335903, -0.3899112, -1.259615},
    {0.09239667, 1.929567, 1.362622, 0.7016681, 0.9535065},
    {-0.06408314, 2, 2, 1.715013, 1.581431},
    {0.4345531, 2, 2, 1.968473, 0.8110116},
    {0.0903539, 2, 2, 2, 1.779106},
    {-0.02845169, 1.711383, 2, 2, 0.9987751},
};

// Pivoted corrections of the upper band and the top fundamentals: gain gk (dB) and decay offset
// Dk per key, both weighted by s(80, 47); Dk is in units of 2.5189081 nepers per second.
struct BandPivot {
    double gainDb;
    double offset;
};
constexpr BandPivot kBassBandPivots[12] = {  // keys 48 to 59
    {5.94, 2.57}, {1.43, 1.41}, {6.01, -4.5}, {6.27, 0.95},  {6.81, -1.21}, {4.05, 0.11},
    {7.95, 1.77}, {10.62, 1.5}, {2.17, 3.49}, {9.74, 0.99}, {13.49, 3.85}, {20.06, 3.98},
};
constexpr BandPivot kTrebleBandPivots[12] = {  // keys 73 to 84
    {0.69, 7.05},  {-0.49, 8.36}, {0.88, 11.59}, {0.14, 4.85},  {4.23, 12.98}, {3.96, 11.55},
    {-0.96, 2.5},  {1.41, 9.85},  {-0.43, 0.53}, {-1.55, 1.39}, {1.28, 3.78},  {-1.51, 1.82},
};
constexpr BandPivot kLowBandPivots[12] = {  // keys 36 to 47
    {18.86, 6.59}, {18.55, 4.59}, {25.87, 5.65}, {24.15, 8.1}, {12.39, 8.37}, {20.41, 2.85},
    {2.86, 1.66},  {10.91, 4.38}, {5.5, 2.62},   {8.66, 1.09}, {7.23, 0.28},  {3.87, 0.26},
};
constexpr BandPivot kTopFundamentalPivots[24] = {  // keys 85 to 108
    {0.77, 0.63},   {-1.23, -0.61}, {-0.23, -0.07}, {0.2, 0.45},   {-3.45, -10.06}, {0.08, 0.42},
    {-0.23, 0.8},   {-2.09, 3.06},  {-0.89, -2.38}, {0.45, 0.12},  {0.94, 0.68},    {0.32, 0.25},
    {-1.38, -0.15}, {-1.03, 1.6},   {-5.59, 0.14},  {-0.68, 1.48}, {-2.83, -1.94},  {0.78, 0.39},
    {-0.99, 2.27},  {-0.62, 6.24},  {-3.41, 2.82},  {-0.88, 0.43}, {-4.14, -1.17},  {-5.21, 4.65},
};
constexpr double kBandPivotUnit = 2.5189081;

// A ramp offset of the decay offsets: R <= max(keep R, R + o).
void applyOffsetPair(NoteOnContext& ctx, const OffsetPair& pair, double keep) {
    const double o = pair.soft + (pair.loud - pair.soft) * rampAbove(ctx.curvedVelocity127, 16.0, 111.0);
    ctx.partialDecayRate = std::max(keep * ctx.partialDecayRate, ctx.partialDecayRate + o);
}

// The treble partials' decay rates are pulled toward the measured ones.
void pullTowardTrebleDecay(NoteOnContext& ctx) {
    const TreblePartial* entry = activeTreblePartial(ctx.key, ctx.harmonicNumber, ctx.trebleBlend);
    if (entry == nullptr || !(entry->firstStringDecayRate > 0.0f)) return;
    const double target = ctx.firstString ? entry->firstStringDecayRate : entry->secondStringDecayRate;
    ctx.partialDecayRate += (target - ctx.partialDecayRate) * ctx.trebleBlend;
}

// Velocity-dependent decay offsets of the treble and the middle keys and of the bass
// fundamentals, each keeping a share of the rate.
void applyDecayOffsets(NoteOnContext& ctx) {
    const int32_t key = ctx.key;
    if (key >= 80) applyOffsetPair(ctx, kTrebleOffsets[key - 80], 0.45);
    if (key >= 59 && key <= 69) applyOffsetPair(ctx, kMiddleOffsets[key - 59], 0.35);
}
void applyBassFundamentalDecayOffset(NoteOnContext& ctx) {
    const int32_t key = ctx.key;
    if (key >= 36 && key <= 43 && ctx.harmonicNumber == 1) applyOffsetPair(ctx, kBassFundamentalOffsets[key - 36], 0.35);
}

// Loud strikes lift or lower the second or third harmonic of five keys.
void applyLoudHarmonicEntries(NoteOnContext& ctx) {
    struct Entry {
        int32_t key;
        int32_t harmonic;
        double db;
        double offset;
    };
    constexpr Entry kEntries[] = {
        {22, 3, -0.38, 0.615}, {25, 3, -1.42, 1.094}, {39, 2, 2.43, 1.156}, {43, 2, 2.91, 1.925}, {78, 2, 2.49, 1.987},
    };
    const double v = ctx.curvedVelocity127;
    if (!(v > 80.0)) return;
    for (const Entry& e : kEntries) {
        if (e.key != ctx.key || e.harmonic != ctx.harmonicNumber) continue;
        const double s = rampAbove(v, 80.0, 8.0);
        scaleAmplitude(ctx, amplitudeFromDb(s * e.db));
        ctx.partialDecayRate += s * e.offset;
        return;
    }
}

// Loud strikes: keys 24, 36 and 62 lose level on their third, second and fourth harmonics,
// which decay faster; so does key 60's fundamental, for a while.
void loudLowHarmonicsDecayFaster(NoteOnContext& ctx) {
    const int32_t key = ctx.key;
    const int32_t h = ctx.harmonicNumber;
    const double v = ctx.curvedVelocity127;
    if ((key == 24 && h == 3) || (key == 36 && h == 2)) {
        const double s = rampAbove(v, 80.0, 8.0);
        const double d = key == 24 ? 2.61 : 1.58;
        scaleAmplitude(ctx, amplitudeFromDb(-d * s));
        ctx.partialDecayRate += 0.95 * s;
    }
    // The fundamentals of a loud key 60 decay faster for 1.12 s; the renderer
    // takes the added decay off again through the per-entry decay list.
    if (key == 60 && h == 1 && v > 80.0) {
        const double d = 0.64 * rampAbove(v, 80.0, 8.0);
        ctx.partialDecayRate += d;
        Voice& voice = ctx.voice;
        if (voice.perEntryDecayCount < 2) {
            const double fs = ctx.engine.sampleRate;
            voice.perEntryDecayPartials[voice.perEntryDecayCount] = ctx.partialIndex;
            voice.perEntryDecayCountdown = truncToInt(fs * 1.12);
            voice.perEntryDecayFactors[voice.perEntryDecayCount] = static_cast<float>(std::exp(d / fs));
            ++voice.perEntryDecayCount;
        }
    }
    if (key == 62 && h == 4) {
        const double s = rampAbove(v, 80.0, 8.0);
        scaleAmplitude(ctx, 1.0 - 0.31 * s);
        ctx.partialDecayRate += (0.22 * rampAbove(v, 96.0, 16.0) + 1.12) * s;
    }
}

// The fundamental of key 41 and the second harmonic of key 49, both strings.
void listKey41Partial(NoteOnContext& ctx) {
    const bool listed = (ctx.key == 49 && ctx.harmonicNumber == 2) || (ctx.key == 41 && ctx.harmonicNumber == 1);
    Voice& voice = ctx.voice;
    if (!listed || !(ctx.curvedVelocity127 > 80.0) || voice.key41PartialCount >= 2) return;
    voice.key41PartialList[voice.key41PartialCount++] = ctx.partialIndex;
    voice.key41DampRate = static_cast<float>(rampAbove(ctx.curvedVelocity127, 80.0, 8.0));
}

// The second, sixth to eighth harmonics of key 62.
void correctKey62(NoteOnContext& ctx) {
    if (ctx.key != 62) return;
    const int32_t h = ctx.harmonicNumber;
    const double v = ctx.curvedVelocity127;
    Voice& voice = ctx.voice;
    if (h == 2) {
        // A middle-velocity dip, and the partial pair that the renderer shapes.
        const double w = clamp01(std::min((v - 32.0) / 16.0, (88.0 - v) / 8.0));
        scaleAmplitude(ctx, 0.43 * w + 0.57);
        if (w > 0.0) {
            (ctx.firstString ? voice.pairedPartialFirst : voice.pairedPartialSecond) = ctx.partialIndex;
            if (ctx.firstString) {
                constexpr double kDb[8] = {-1.8, -1.8, -1, 2, 4, 4, 1, 0};
                for (int i = 0; i < 8; ++i) voice.pairedPartialGains[i] = static_cast<float>(gainFromDb(w * kDb[i]) - 1.0);
            }
        }
    } else if (h == 8) {
        // The eighth harmonic grows with velocity, up to +38 dB.
        constexpr double kVelocities[9] = {1, 16, 32, 48, 64, 80, 96, 104, 127};
        constexpr double kDb[9] = {0, 9.8, 21.6, 30.7, 32.3, 38, 37, 34, 31};
        scaleAmplitude(ctx, gainFromDb(breakpointCurve(v, kVelocities, kDb, 7)));
    } else if ((h == 6 || h == 7) && v > 80.0) {
        const double s = rampAbove(v, 80.0, 8.0);
        const double c = h == 6 ? 7.6 : clamp((v - 88.0) * 0.145 + 3.5, 3.5, 8.5);
        scaleAmplitude(ctx, gainFromDb(-c * s));
        ctx.partialDecayRate += s * (h == 6 ? 1.05 : 0.65);
    }
}

// Gains and decay offsets of single harmonics.
void correctSingleHarmonics(NoteOnContext& ctx) {
    const int32_t key = ctx.key;
    const int32_t h = ctx.harmonicNumber;
    const double v = ctx.curvedVelocity127;
    Voice& voice = ctx.voice;

    if ((key == 48 || key == 49) && h == 4 && v > 8.0 && v < 32.0) {
        const double w = std::min({1.0, (v - 8.0) / 8.0, (32.0 - v) / 8.0});
        scaleAmplitude(ctx, gainFromDb((key == 48 ? -4.0 : -5.0) * w));
    }
    // A soft key 72 or 74 loses 8 dB of its second harmonic; on key 72 that
    // partial decays more slowly after 0.5 s (by at most the part of R above 0.25).
    if ((key == 72 || key == 74) && h == 2 && v < 32.0) {
        const double s = rampAbove(v, 32.0, -8.0);
        scaleAmplitude(ctx, gainFromDb(-8.0 * s));
        if (key == 72 && voice.delayedDecayCount < 2) {
            const double fs = ctx.engine.sampleRate;
            const double slowdown = std::min(0.78 * s, std::max(0.0, ctx.partialDecayRate - 0.25));
            voice.delayedDecayPartials[voice.delayedDecayCount++] = ctx.partialIndex;
            voice.delayedDecayCountdown = truncToInt(fs * 0.5);
            voice.delayedDecayFactor = static_cast<float>(std::exp(slowdown / fs));
        }
    }
    if (key == 41 && h == 2) {
        voice.amplitude[ctx.partialIndex] *= 0.74f;
        ctx.partialDecayRate += 0.42;
    }
    if (key == 39 && h == 3) {
        voice.amplitude[ctx.partialIndex] *= 0.8f;
        ctx.partialDecayRate += 0.57;
    }
    if (key == 63 && h == 4) voice.amplitude[ctx.partialIndex] *= 0.49f;
    if (key == 69 && h == 3) voice.amplitude[ctx.partialIndex] *= 1.95f;
    if (key == 53 && h == 2 && v > 8.0 && v < 32.0) {
        const double w = clamp01(std::min((v - 8.0) / 16.0, (32.0 - v) / 8.0));
        scaleAmplitude(ctx, gainFromDb(0.8 * w));
    }
    if (key == 53 && h == 3 && v > 8.0 && v < 32.0) {
        const double w = clamp01(std::min((v - 8.0) / 8.0, (32.0 - v) / 8.0));
        scaleAmplitude(ctx, gainFromDb(-2.0 * w));
        ctx.partialDecayRate = std::max(0.05, ctx.partialDecayRate - 0.25 * w);
    }
    // Soft notes of keys 60 to 72 lose level on their second or third harmonic.
    if (key >= 60 && key <= 72 && (h == 2 || h == 3) && v < 40.0) {
        constexpr double kSecondDb[13] = {-4, 0, 0, 0, -5, 0, 0, 0, -4, -6, -7, -12, 0};
        constexpr double kThirdDb[13] = {0, 0, 0, 0, -7, -8, 0, 0, -6, -9, 0, -5, 0};
        const double d = (h == 2 ? kSecondDb : kThirdDb)[key - 60];
        scaleAmplitude(ctx, gainFromDb(rampAbove(v, 40.0, -16.0) * d));
    }
    if (key >= 35 && key <= 37 && h == 3) {
        constexpr float kFactors[3] = {0.67f, 0.64f, 0.72f};
        voice.amplitude[ctx.partialIndex] *= kFactors[key - 35];
    }
    if (key >= 42 && key <= 44 && h == 2) {
        constexpr float kFactors[3] = {0.78f, 0.46f, 0.64f};
        voice.amplitude[ctx.partialIndex] *= kFactors[key - 42];
    }
}

// A ×= q / (y + 1) of the decay-model overrides: q = y / 0.26 on the second string, 1/0.74
// on the first.
void scaleByMixValue(NoteOnContext& ctx, double y) {
    const double q = ctx.firstString ? 1.3513513513513513 : y / 0.26;
    scaleAmplitude(ctx, q / (y + 1.0));
}

// The fundamentals of keys 36 and 41 take their decay rates and mix value from
// rows at v = 16, 64 and 127 (first-string rate, second-string rate, mix value).
void overrideBassDecayModel(NoteOnContext& ctx) {
    if ((ctx.key != 36 && ctx.key != 41) || ctx.harmonicNumber != 1) return;
    constexpr float kKey36Rows[9] = {2.4f, 0.04f, 0.05451362f, 3.4f, 0.2063636f, 0.01885291f, 3.2f, 0.04f, 0.007445476f};
    constexpr float kKey41Rows[9] = {3.1f, 0.14f, 0.005f, 3.2f, 0.204f, 0.006520061f, 4.2f, 0.14f, 0.03660855f};
    const double v = ctx.curvedVelocity127;
    const int32_t row = v > 64.0 ? 1 : 0;
    const double x = row == 0 ? clamp01((v - 16.0) / 48.0) : clamp01((v - 64.0) / 63.0);
    const float* rows = ctx.key == 36 ? kKey36Rows : kKey41Rows;

    ctx.partialDecayRate = lerpStride3(rows, row, x, ctx.firstString ? 0 : 1);
    double y = lerpStride3(rows, row, x, 2);
    if (ctx.key == 36) {
        const double z = clamp01((v - 32.0) / 88.0);
        if (!ctx.firstString) ctx.partialDecayRate += 0.07319918 + (0.01944999 - 0.07319918) * z;
        y *= 0.3031157 + (0.4772314 - 0.3031157) * z;
    }
    scaleByMixValue(ctx, y);
}

// A soft key 63 tilts its spectrum toward the fundamental.
void tiltSoftKey63(NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    if (ctx.key != 63 || !(v < 48.0)) return;
    const double d = v > 32.0 ? (48.0 - v) * 2.58 / 16.0 : 3.03 - 0.45 * clamp01((v - 8.0) / 24.0);
    const double e = ctx.harmonicNumber == 1 ? 1.0 : 0.0;
    scaleAmplitude(ctx, amplitudeFromDb((e - 0.88) * d));
}

// The fundamental of key 63; its second string rings in opposite phase,
// 0.065 Hz above its computed frequency.
void overrideKey63DecayModel(NoteOnContext& ctx) {
    if (ctx.key != 63 || ctx.harmonicNumber != 1) return;
    const double z = clamp01((ctx.curvedVelocity127 - 32.0) / 88.0);
    ctx.partialDecayRate = ctx.firstString ? lerpPair(z, 0) - 0.2 : lerpPair(z, 1);
    const double y = 0.44 * lerpPair(z, 2);
    if (!ctx.firstString) {
        ctx.voice.amplitude[ctx.partialIndex] = -ctx.voice.amplitude[ctx.partialIndex];
        ctx.partialFrequency += 0.065;
    }
    scaleByMixValue(ctx, y);
}

// The top fundamentals' decay offsets, key 99's faster second harmonic and the extra
// decay term E (key 79's fourth harmonic; 0 for every other partial).
void applyTopDecayAndExtraDecay(NoteOnContext& ctx) {
    const int32_t key = ctx.key;
    const int32_t h = ctx.harmonicNumber;
    const double v = ctx.curvedVelocity127;
    if (key >= 100 && h == 1) {
        const double o = breakpointCurve(v, kTopOffsetVelocities, kTopFundamentalOffsets[key - 100], 3);
        ctx.partialDecayRate = std::max(0.25, ctx.partialDecayRate + o);
    }
    // The second harmonic of key 99 decays faster by a dB-per-second curve.
    if (key == 99 && h == 2) {
        constexpr double kDbPerSecond[6] = {0, 6.64, 7.22, 8.54, 7.13, 6.28};
        const double x = clamp((v - 32.0) / 16.0, 0.0, 5.0);
        const int32_t i = std::min(4, truncToInt(x));
        ctx.partialDecayRate += rateFromDbPerSecond(kDbPerSecond[i] + (x - i) * (kDbPerSecond[i + 1] - kDbPerSecond[i]));
    }
    ctx.partialExtraDecayRate = key == 79 && h == 4 ? 3.45 * rampAbove(v, 64.0, 16.0) : 0.0;
}

// The second harmonic of key 100: soft-velocity gains, a faster decay and, on
// the second string, a fade of the partial between 0.2 and 0.29 s.
void correctKey100(NoteOnContext& ctx) {
    if (ctx.key != 100 || ctx.harmonicNumber != 2) return;
    const double v = ctx.curvedVelocity127;
    Voice& voice = ctx.voice;
    const double a = rampAbove(v, 24.0, 8.0) * clamp01((64.0 - v) / 24.0);
    const double b = clamp01((v - 1.0) / 7.0) * clamp01((24.0 - v) / 8.0) * (6.0 * rampAbove(v, 8.0, 8.0) + 10.0);
    scaleAmplitude(ctx, gainFromDb(b - 5.0 * a));
    ctx.partialDecayRate += 3.0 * (1.0 - rampAbove(v, 32.0, -8.0));

    if (!ctx.firstString) {
        const double fs = ctx.engine.sampleRate;
        voice.key100FadeIndex = ctx.partialIndex;
        voice.key100FadeStart = truncToInt(fs * 0.2);
        voice.key100FadeEnd = truncToInt(fs * 0.29);
        const double fadeDb = 6.0 * rampAbove(v, 80.0, 32.0) + 2.0;
        const double frames = voice.key100FadeEnd - voice.key100FadeStart;
        voice.key100FadeFactor = static_cast<float>(std::exp2(-fadeDb / (frames * 6.020599913)));

        constexpr double kVelocities[7] = {8, 16, 24, 32, 48, 80, 112};
        constexpr double kDb[7] = {4, 6, 8, 8, 2, 4, 8};
        scaleAmplitude(ctx, gainFromDb(breakpointCurve(v, kVelocities, kDb, 5)));
        ctx.partialDecayRate = std::max(1.0, ctx.partialDecayRate - 3.0);
    }
    if (voice.key100PartialCount < 2) voice.key100PartialList[voice.key100PartialCount++] = ctx.partialIndex;
}

// D = w Dk (in units of kBandPivotUnit) and A x= G(w gk) exp(0.04 (R_new - R_old)) with
// w = s(80, 47); the bass band and the top fundamentals keep R at 0.05 or more.
void applyWeightedPivot(NoteOnContext& ctx, const BandPivot& pivot, bool floored) {
    const double w = rampAbove(ctx.curvedVelocity127, 80.0, 47.0);
    const double before = ctx.partialDecayRate;
    double after = before + w * pivot.offset / kBandPivotUnit;
    if (floored) after = std::max(0.05, after);
    ctx.partialDecayRate = after;
    scaleAmplitude(ctx, pivotedLevel(ctx, 0.04 * (after - before), w * pivot.gainDb));
}

// The pivoted corrections of the upper band (2 to 8 kHz), keys 36 to 84.
void applyBandPivots(NoteOnContext& ctx) {
    const int32_t key = ctx.key;
    const int32_t h = ctx.harmonicNumber;
    const double v = ctx.curvedVelocity127;
    const bool inBand = inUpperBand(ctx.partialFrequency);
    if (key >= 60 && key <= 72 && h >= 2 && inBand) {
        constexpr double kLoud[13] = {8.2, 3, 5.1, 7.2, 7.8, 4, 7.1, 9.4, 7, 5.5, 8.1, 4.2, 4.8};
        constexpr double kMiddle[13] = {6.49, 0.65, 2.84, 1.26, 6.31, 3.11, 5.78, 9.45, 1.87, 7.4, 7.2, 1.51, 6.52};
        const double b = rampAbove(v, 96.0, 31.0);
        const double c = (1.0 - b) * rampAbove(v, 72.0, 24.0);
        pivotedCorrection(ctx, (kLoud[key - 60] * b + kMiddle[key - 60] * c) / kBandPivotUnit, 0.0, 0.04);
    }

    const BandPivot* pivot = nullptr;
    bool floored = false;
    if (inBand && key >= 48 && key <= 59) {
        pivot = &kBassBandPivots[key - 48];
        floored = true;
    } else if (inBand && key >= 73 && key <= 84) {
        pivot = &kTrebleBandPivots[key - 73];
    } else if (inBand && key >= 36 && key <= 47) {
        pivot = &kLowBandPivots[key - 36];
    }
    if (pivot != nullptr) applyWeightedPivot(ctx, *pivot, floored);
}

// Faster fundamentals of keys 101 and 103 and the pivoted corrections of the top
// fundamentals (keys 85 to 108).
void applyTopFundamentalPivots(NoteOnContext& ctx) {
    const int32_t key = ctx.key;
    const int32_t h = ctx.harmonicNumber;
    if (key == 101 && h == 1) ctx.partialDecayRate += 2.0;
    if (key == 103 && h == 1) ctx.partialDecayRate += 1.55;
    if (key >= 85 && h == 1 && ctx.curvedVelocity127 > 80.0) {
        applyWeightedPivot(ctx, kTopFundamentalPivots[key - 85], true);
    }
}

// The second harmonic of key 34 is drawn to 116.5 Hz by a loud strike
// and swells at middle velocities; its fourth and eleventh harmonics get loud-strike gains.
void correctKey34(NoteOnContext& ctx) {
    if (ctx.key != 34) return;
    const int32_t h = ctx.harmonicNumber;
    const double v = ctx.curvedVelocity127;
    if (h == 2 && v > 64.0) {
        const double s = std::min(1.0, (v - 64.0) / 24.0);
        const double target = 116.5 + (ctx.firstString ? 0.0 : 0.208);
        ctx.partialFrequency += (target - ctx.partialFrequency) * s;
        ctx.partialDecayRate += (0.39 - ctx.partialDecayRate) * s;
        const double m = ctx.firstString ? 0.7702702702702702 : 1.6538461538461537;
        scaleAmplitude(ctx, (m * 1.35 - 1.0) * s + 1.0);
    }
    if (h == 2 && v > 56.0 && v < 88.0) {
        const double w = std::min({1.0, (v - 56.0) / 8.0, (88.0 - v) / 24.0});
        pivotedCorrection(ctx, 1.12 * w, 0.0, 0.15);
    }
    if ((h == 4 || h == 11) && v > 80.0) {
        scaleAmplitude(ctx, gainFromDb((h == 4 ? -2.5 : 3.5) * rampAbove(v, 80.0, 16.0)));
    }
}

// Pivoted corrections of the low harmonics of keys 104, 103 and 96.
void applyTrebleHarmonicPivots(NoteOnContext& ctx) {
    const int32_t key = ctx.key;
    const int32_t h = ctx.harmonicNumber;
    const double v = ctx.curvedVelocity127;
    if (key == 104 && h == 3 && v > 64.0) {
        const double s = std::min(1.0, (v - 64.0) / 24.0);
        const double q = rampAbove(v, 104.0, -8.0);
        const double b = triangle(v, 88.0, 8.0);
        pivotedCorrection(ctx, 12.3 * s, (20.0 * q + 27.5) * s + 11.3 * b, 0.04);
    }
    if (key == 103 && h == 3 && v > 80.0) {
        const double a = std::min(1.0, (v - 80.0) / 24.0);
        const double b = std::min(1.0, (v - 80.0) / 16.0);
        const double c = rampAbove(v, 96.0, 16.0);
        const double e = rampAbove(v, 112.0, 15.0);
        pivotedCorrection(ctx, 7.0 * a + 5.3 * b - 2.0 * c - 0.4 * e, 13.5 * b - 9.4 * c + 5.7 * e + 25.0 * a, 0.04);
    }
    if (key == 96 && h == 2 && v > 64.0) {
        const double a = std::min(1.0, (v - 64.0) / 24.0);
        pivotedCorrection(ctx, (5.5 - 2.3 * rampAbove(v, 88.0, 39.0)) * a, 4.3 * a, 0.04);
    }
    if (key == 103 && h == 2 && v > 80.0) {
        const double b = std::min(1.0, (v - 80.0) / 16.0);
        const double before = ctx.partialDecayRate;
        ctx.partialDecayRate = std::max(0.05, before - 0.62 * b);
        scaleAmplitude(ctx, gainFromDb(-3.8 * b) * std::exp(0.04 * (ctx.partialDecayRate - before)));
    }
}

// The fifth and sixth harmonics of a loud key 67. The fifth harmonic of the
// first string switches on the key's curve set and its 3198 Hz tone; both harmonics of
// both strings are listed with their gain curves, and their decay rates change.
void setKey67Sets(NoteOnContext& ctx) {
    const int32_t h = ctx.harmonicNumber;
    const double v = ctx.curvedVelocity127;
    if (ctx.key != 67 || (h != 5 && h != 6) || !(v > 80.0)) return;
    Voice& voice = ctx.voice;
    const double s = rampAbove(v, 80.0, 16.0);
    const double u = rampAbove(v, 96.0, 31.0);
    const RowPosition rows = upperRowPosition(v);
    const double fs = ctx.engine.sampleRate;

    if (h == 5 && ctx.firstString && fs > 6400.0) {
        voice.curveSetFrame = 0;
        for (int i = 0; i < kKey67CurvePoints; ++i) {
            const double db = rowLerp(&kKey67CurveDb.db[0][0], kKey67CurvePoints, rows, i);
            voice.curveSetGains[i] = static_cast<float>(gainFromDb(s * db));
        }
        voice.key67ToneFrame = 0;
        voice.key67ToneRow = rows.row;
        voice.key67ToneFraction = static_cast<float>(rows.fraction);
        voice.key67ToneDepth = static_cast<float>(s);
        voice.key67ToneRotRe = std::cos(kTwoPi * 3198.0 / fs);
        voice.key67ToneRotIm = std::sin(kTwoPi * 3198.0 / fs);
    }
    voice.key67PartialIndices[h - 5][ctx.firstString ? 0 : 1] = ctx.partialIndex;
    if (ctx.firstString) {
        constexpr int kColumns = 2 * kKey67PartialCurvePoints;
        for (int i = 0; i < kKey67PartialCurvePoints; ++i) {
            const double db = rowLerp(&kKey67PartialCurveDb.db[0][0][0], kColumns, rows, 2 * i + (h - 5));
            voice.key67PartialCurves[h - 5][i] = static_cast<float>(gainFromDb(s * db) - 1.0);
        }
    }
    const double c = h == 5 ? 1.8 * u + 2.2 : -1.45;
    ctx.partialDecayRate = std::max(0.1, ctx.partialDecayRate + c * s);
    if (h == 5) scaleAmplitude(ctx, gainFromDb(-2.0 * s));
}

// The group in order, each rule with the keys and harmonics it can act on (every rule
// tests its own keys as well). The treble pull acts where the treble blend is above 0,
// from key 80 (keyTrebleBlend).
struct FirstGroupRule {
    KeySet keys;
    HarmonicSet harmonics;
    void (*apply)(NoteOnContext&);
};
constexpr FirstGroupRule kRules[] = {
    {keyRange(80, kHighestKey), harmonicRange(1, kTrebleTableHarmonics), pullTowardTrebleDecay},
    {keyRange(59, 69) | keyRange(80, kHighestKey), kEveryHarmonic, applyDecayOffsets},
    {keyRange(36, 43), harmonics({1}), applyBassFundamentalDecayOffset},
    {keys({22, 25, 39, 43, 78}), harmonics({2, 3}), applyLoudHarmonicEntries},
    {keys({24, 36, 60, 62}), harmonicRange(1, 4), loudLowHarmonicsDecayFaster},
    {keys({41, 49}), harmonics({1, 2}), listKey41Partial},
    {keys({62}), harmonics({2, 6, 7, 8}), correctKey62},
    {keys({39, 41, 48, 49, 53, 63, 69, 72, 74}) | keyRange(60, 72) | keyRange(35, 37) | keyRange(42, 44),
     harmonicRange(2, 4), correctSingleHarmonics},
    {keys({36, 41}), harmonics({1}), overrideBassDecayModel},
    {keys({63}), kEveryHarmonic, tiltSoftKey63},
    {keys({63}), harmonics({1}), overrideKey63DecayModel},
    {keys({79}) | keyRange(99, kHighestKey), harmonics({1, 2, 4}), applyTopDecayAndExtraDecay},
    {keys({100}), harmonics({2}), correctKey100},
    {keyRange(36, 84), kEveryHarmonic, applyBandPivots},
    {keyRange(85, kHighestKey), harmonics({1}), applyTopFundamentalPivots},
    {keys({34}), harmonics({2, 4, 11}), correctKey34},
    {keys({96, 103, 104}), harmonics({2, 3}), applyTrebleHarmonicPivots},
    {keys({67}), harmonics({5, 6}), setKey67Sets},
};
static_assert(std::size(kRules) <= 32, "a key's rules are listed in 32 bits");
// Every rule of the group (a bypassed cache lists every position).
constexpr uint32_t kEveryRule = static_cast<uint32_t>(ruleRange(0, static_cast<int>(std::size(kRules)) - 1));

} // namespace

void applyListedFirstGroupRules(NoteOnContext& ctx, uint32_t rules) {
    for (rules &= kEveryRule; rules != 0; rules &= rules - 1) kRules[std::countr_zero(rules)].apply(ctx);
}

uint32_t firstGroupRulesOf(int32_t key) { return static_cast<uint32_t>(rulesOnKey(kRules, key)); }
uint32_t firstGroupRulesOfHarmonic(int32_t h) { return static_cast<uint32_t>(rulesOnHarmonic(kRules, h)); }

} // namespace kiro
