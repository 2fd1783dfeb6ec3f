// Second-group rules on the upper partials: those in the band from 2 kHz up to, but not
// including, 8 kHz (key 70's list from 4 kHz; loud key 56 also lowers its second harmonic
// at any frequency). They shape the level and decay of the upper partials of middle and
// treble keys by velocity, and list the band partials of a loud key 70 for the renderer's
// onset cut.
#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "voice/partial_corrections.h"
#include "voice/second_correction_rules.h"

namespace kiro {
namespace {

constexpr double kPivot = 0.04;  // seconds

// k1 = p(80, 16) and k2, a peak at v = 112 (15 wide above it, 16 below).
double peakAt80(double v) { return triangle(v, 80.0, 16.0); }
double peakAt112(double v) { return triangle(v, 112.0, v >= 112.0 ? 15.0 : 16.0); }
bool inBand(const NoteOnContext& ctx) { return inUpperBand(ctx.partialFrequency); }

} // namespace

void key61BandLouderAndFaster(NoteOnContext& ctx) {
    if (!inBand(ctx)) return;
    if (ctx.key != 61) return;
    const double m = rampAbove(ctx.curvedVelocity127, 64.0, 32.0);
    scaleAmplitude(ctx, gainFromDb(9.0 * m));
    if (ctx.harmonicNumber == 8 || ctx.harmonicNumber == 10) scaleAmplitude(ctx, gainFromDb(4.0 * m));
    ctx.partialDecayRate += 2.5 * m;
}

void key49BandLouderAndFaster(NoteOnContext& ctx) {
    if (!inBand(ctx)) return;
    if (ctx.key != 49) return;
    const double m = rampAbove(ctx.curvedVelocity127, 64.0, 24.0);
    scaleAmplitude(ctx, gainFromDb(5.0 * m));
    ctx.partialDecayRate += 0.65 * m;
}

// A loud key 56 loses level on its second harmonic at any frequency and gains
// level and decay on its band partials.
void loudKey56SecondHarmonicCutBandLouder(NoteOnContext& ctx) {
    const double v = ctx.curvedVelocity127;
    if (ctx.key != 56 || !(v > 64.0)) return;
    const double m = rampAbove(v, 64.0, 24.0);
    if (ctx.harmonicNumber == 2) scaleAmplitude(ctx, gainFromDb(-4.0 * m));
    if (inBand(ctx)) {
        scaleAmplitude(ctx, gainFromDb(7.0 * m));
        ctx.partialDecayRate += 0.8 * m;
    }
}

void key60BandDecaysFasterAtMiddleVelocity(NoteOnContext& ctx) {
    if (!inBand(ctx)) return;
    const double v = ctx.curvedVelocity127;
    if (ctx.key != 60 || !(v > 48.0 && v < 96.0)) return;
    pivotedCorrection(ctx, 2.45 * rampAbove(v, 48.0, 16.0) * rampAbove(v, 96.0, -24.0), 0.0, kPivot);
}

void loudKey61BandPeaksAt80And112(NoteOnContext& ctx) {
    if (!inBand(ctx)) return;
    const double v = ctx.curvedVelocity127;
    if (ctx.key != 61 || !(v > 64.0 && v < 127.0)) return;
    const double k1 = peakAt80(v);
    const double k2 = peakAt112(v);
    pivotedCorrection(ctx, 1.1 * k1 + 0.3 * k2, 6.18 * k1 + 2.27 * k2, kPivot);
}

void key70BandVelocityCurve(NoteOnContext& ctx) {
    if (!inBand(ctx)) return;
    const double v = ctx.curvedVelocity127;
    if (ctx.key != 70 || !(v > 8.0 && v < 127.0)) return;
    constexpr double kVelocities[6] = {8, 16, 32, 48, 64, 80};
    constexpr double kRates[6] = {0, 0.98, 2.5, 2.98, 2.83, 0};
    const double k2 = peakAt112(v);
    pivotedCorrection(ctx, breakpointCurve(v, kVelocities, kRates, 4) + 1.7 * peakAt80(v) + 0.2 * k2, 2.18 * k2, kPivot);
}

// Fifteen keys with loud-velocity tables of level (dB) and decay offset at
// v = 64, 80, 96, 112, 127. The offset never takes R below 0.05.
namespace {
struct LoudBandRow {
    int32_t key;
    double db[5];
    double rate[5];
};
constexpr LoudBandRow kLoudBandRows[15] = {
    {37, {0, 12.4, 5.7, 4.3, 0}, {0, 1.6, 1.15, 0.57, 0}},
    {38, {0, 11.1, 4.9, 4.4, 0.58}, {0, 0.94, 0.52, 0.17, 0}},
    {39, {0, 6.9, 3.3, 5.3, 0}, {0, 0.73, 0.43, 0.66, 0}},
    {52, {0, 4.22, 4.83, 3.56, 1.41}, {0, -1.51, -1.18, -0.61, -0.18}},
    {58, {0, 8.27, 4.26, 3.28, 0}, {0, 1, 0.76, 0.53, 0}},
    {75, {0, -1.35, -0.72, 1.39, 0}, {0, 3.84, 3.05, 1.27, 0}},
    {78, {0, 2.94, 1.36, 1.21, 0}, {0, 3.74, 1.97, 0.83, 0}},
    {64, {0, -3.38, -3.02, -0.97, -0.66}, {0, 1.89, 1.5, 1.76, 1.93}},
    {67, {0, 0.85, 0, 1.03, 0}, {0, 2.61, 0.31, 0, 0.32}},
    {62, {0, -2.38, -3.57, -0.93, 0}, {0, 0.51, 0, 0.1, 0}},
    {65, {0, -2.38, -1.92, 0.58, 0}, {0, 0.72, 0, 0.13, 0}},
    {71, {0, -1.82, -2.74, -0.5, 1.04}, {0, 0.6, 0.24, 0.37, 0.4}},
    {68, {0, -2.06, -0.25, 0.19, 0}, {0, 0.52, 0, 0.68, 0}},
    {69, {0, 1.16, -0.4, 1, 0}, {0, 1.79, 0, 0.12, 0}},
    {72, {0, 0.54, 0, 0.56, 0}, {0, 1.9, 0, 0.23, 0}},
};
} // namespace

void loudBandLevelsAndRates(NoteOnContext& ctx) {
    if (!inBand(ctx)) return;
    const double v = ctx.curvedVelocity127;
    if (!(v > 64.0)) return;
    const auto row = std::find_if(std::begin(kLoudBandRows), std::end(kLoudBandRows),
                                  [&](const LoudBandRow& r) { return r.key == ctx.key; });
    if (row == std::end(kLoudBandRows)) return;
    constexpr double kVelocities[5] = {64, 80, 96, 112, 127};
    int j = 0;
    while (j < 3 && v > kVelocities[j + 1]) ++j;
    const double t = (v - kVelocities[j]) / (kVelocities[j + 1] - kVelocities[j]);
    const double q = row->rate[j] + (row->rate[j + 1] - row->rate[j]) * t;
    const double d = row->db[j] + (row->db[j + 1] - row->db[j]) * t;
    pivotedCorrection(ctx, std::max(0.05 - ctx.partialDecayRate, q), d, kPivot);
}

namespace {
// Soft-velocity tables of key pairs at v = 32, 48, 64, 80, level a (dB) and decay offset
// b. Keys 75 and 78 and keys 69 and 72 add b; keys 85 and 86 take it off (never below 0.05).
struct SoftBandRow {
    int32_t key;
    double db[4];
    double rate[4];
};
enum class SoftBandRate { kAdd, kTakeOff };
constexpr SoftBandRow kSoftBandKeys75And78[2] = {
    {75, {0, -7.62, -5.48, 0}, {0, 0, 2.02, 0}}, {78, {0, -3.16, 1.95, 0}, {0, 3.44, 3.64, 0}}};
constexpr SoftBandRow kSoftBandKeys85And86[2] = {
    {85, {0, -4.47, 1.35, 0}, {0, 2.22, 1.73, 0}}, {86, {0, -8.67, 0.97, 0}, {0, 3.28, 2.44, 0}}};
constexpr SoftBandRow kSoftBandKeys69And72[2] = {
    {69, {0, -1.23, -2.22, 0}, {0, 2.23, 1.96, 0}}, {72, {0, 1.13, 0.19, 0}, {0, 2.97, 2.94, 0}}};

void applySoftBandRow(NoteOnContext& ctx, const SoftBandRow (&rows)[2], SoftBandRate rate) {
    const double v = ctx.curvedVelocity127;
    if (!inBand(ctx) || !(v > 32.0 && v < 80.0)) return;
    for (const SoftBandRow& row : rows) {
        if (row.key != ctx.key) continue;
        const double x = (v - 32.0) / 16.0;
        const int32_t i = truncToInt(x);
        const double t = x - i;
        const double d = (1.0 - t) * row.db[i] + t * row.db[i + 1];
        const double q = (1.0 - t) * row.rate[i] + t * row.rate[i + 1];
        if (rate == SoftBandRate::kTakeOff) pivotedSlowdown(ctx, q, d, kPivot);
        else pivotedCorrection(ctx, q, d, kPivot);
        return;
    }
}
} // namespace

void softKeys75And78BandLevelsAndRates(NoteOnContext& ctx) {
    applySoftBandRow(ctx, kSoftBandKeys75And78, SoftBandRate::kAdd);
}
void softKeys85And86BandDecaysSlower(NoteOnContext& ctx) {
    applySoftBandRow(ctx, kSoftBandKeys85And86, SoftBandRate::kTakeOff);
}
void softKeys69And72BandLevelsAndRates(NoteOnContext& ctx) {
    applySoftBandRow(ctx, kSoftBandKeys69And72, SoftBandRate::kAdd);
}

// The band partials of a loud key 70 from 4 kHz, listed for the onset cut.
void loudKey70BandPartialsForOnsetCut(NoteOnContext& ctx) {
    if (!inBand(ctx)) return;
    const double v = ctx.curvedVelocity127;
    Voice& voice = ctx.voice;
    if (ctx.key != 70 || !(ctx.partialFrequency >= 4000.0) || !(v > 80.0) || voice.key70BandCount >= 32) return;
    voice.key70BandPartials[voice.key70BandCount++] = ctx.partialIndex;
    voice.key70BandDepth = static_cast<float>(0.48 * rampAbove(v, 80.0, 16.0));
}

void loudKey84BandQuieterAndFaster(NoteOnContext& ctx) {
    if (!inBand(ctx)) return;
    const double v = ctx.curvedVelocity127;
    if (ctx.key != 84 || !(v > 64.0)) return;
    const double e = rampAbove(v, 64.0, 16.0) * std::max(0.0, (127.0 - v) / 47.0);
    pivotedCorrection(ctx, 0.46 * e, -4.6 * e, kPivot);
}

void loudKeys85And86BandDecaysSlower(NoteOnContext& ctx) {
    if (!inBand(ctx)) return;
    const double v = ctx.curvedVelocity127;
    if ((ctx.key != 85 && ctx.key != 86) || !(v > 64.0)) return;
    const double m = rampAbove(v, 64.0, 16.0);
    const bool key85 = ctx.key == 85;
    const double a = key85 ? 1.65 - 0.65 * rampAbove(v, 112.0, 15.0) : 1.35 + 0.54 * rampAbove(v, 96.0, -16.0);
    const double g = key85 ? 2.4 : rampAbove(v, 112.0, -24.0);
    pivotedSlowdown(ctx, m * a, m * g, kPivot);
}

} // namespace kiro
