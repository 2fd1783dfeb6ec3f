// Partial gain-curve sets and the single-key partial lists.
//
// Each rule lists partials of the voice by their index for the renderer's time-varying
// corrections and writes the constants those corrections need; keys 108, 79 and 36 also
// scale the partial's amplitude. A full list ignores further partials.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "voice/note_on_stages.h"
#include "voice/partial_corrections.h"
#include "voice/partial_gain_curve_tables.h"

namespace kiro {
namespace {

// Rises linearly from 0 at a to 1 at a + w, so w must be positive: ramp(76, 72, 8) is 0.5.
double ramp(double v, double a, double w) { return std::clamp((v - a) / w, 0.0, 1.0); }
double decibelGain(double db) { return std::exp2(db / 6.020599913); }
// A triangle that peaks at velocity 64 and reaches 0 at 32 and 96; velocity 80 gives 0.5.
double midVelocityWeight(double v) { return std::clamp(1.0 - std::abs(v - 64.0) / 32.0, 0.0, 1.0); }
// The per-sample step of a one-pole smoother with time constant `seconds`; it depends on the
// sample rate, so the time stays the same at every rate.
float smoothingCoefficient(double seconds, double sampleRate) {
    return static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * seconds)));
}

// The curve is stored per harmonic, not per partial. Key, harmonic and velocity alone determine
// it, so a second partial of the same harmonic rewrites equal values.
void addToTimedSet(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;
    const int h = ctx.harmonicNumber;
    if (ctx.key < 53 || ctx.key > 77 || !(v > 40.0) || h < 1 || h > 8 || voice.timedSetCount >= 48) return;
    const int row = timedSetRow(ctx.key, h);
    if (row < 0) return;
    // Six velocity rows bound five segments, the last only 15 wide (112 to 127). Velocity 100
    // gives r = 3 and t = 4 / 16 = 0.25. The cap at 4 keeps row r + 1 within the table.
    const int r = std::clamp(static_cast<int>(std::trunc((v - 48.0) / 16.0)), 0, 4);
    const double t = std::clamp((v - 48.0 - 16.0 * r) / (r == 4 ? 15.0 : 16.0), 0.0, 1.0);
    // Between 40 and 48 the first row alone is used (r = 0, t = 0), and this weight fades it in.
    const double w = ramp(v, 40.0, 8.0);
    double low[kTimedSetPoints];
    double high[kTimedSetPoints];
    timedSetCurvePoints(row, r, low);
    timedSetCurvePoints(row, r + 1, high);
    for (int j = 0; j < kTimedSetPoints; ++j) {
        const double x = (1.0 - t) * low[j] + t * high[j];
        // Stored as the offset from unity gain, so 0 means no change: x = 1.2 at w = 0.5 gives
        // 0.1.
        voice.timedSetCurves[h - 1][j] = static_cast<float>((x - 1.0) * w);
    }
    const int32_t n = voice.timedSetCount++;
    voice.timedSetPartials[n] = ctx.partialIndex;
    voice.timedSetHarmonics[n] = h - 1;
}

void addToReleaseSet(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    // Zero doubles as the mark for keys outside this set.
    const double k = ctx.key == 60 ? 1.0 : ctx.key == 61 ? 0.18 : ctx.key == 64 ? 0.42 : ctx.key == 66 ? 0.25 : 0.0;
    const int h = ctx.harmonicNumber;
    if (k == 0.0 || h < 1 || h > 4 || voice.releaseSetCount >= 32) return;
    const int32_t n = voice.releaseSetCount++;
    voice.releaseSetPartials[n] = ctx.partialIndex;
    voice.releaseSetHarmonics[n] = h - 1;
    voice.releaseSetSmoothing = smoothingCoefficient(0.04, ctx.engine.sampleRate);
    // At velocities up to 32 or from 96 the weight is 0, yet the partial is still listed.
    voice.releaseSetWeight = static_cast<float>(k * midVelocityWeight(ctx.curvedVelocity127));
}

void addToHeldSet(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const int h = ctx.harmonicNumber;
    if (ctx.key < 60 || ctx.key > 66 || h < 1 || h > 6 || voice.heldSetCount >= 40) return;
    const int32_t n = voice.heldSetCount++;
    voice.heldSetPartials[n] = ctx.partialIndex;
    voice.heldSetHarmonics[n] = h - 1;
    voice.heldSetSmoothing = smoothingCoefficient(0.05, ctx.engine.sampleRate);
    voice.heldSetWeight = static_cast<float>(midVelocityWeight(ctx.curvedVelocity127));
}

// Value at p (0 to 24) of a 25-entry velocity table.
template <class T>
double atStep(const T (&table)[25], double p) {
    // p must lie in 0 to 24. At p = 24 the neighbour index is held at 24, so nothing past the
    // table is read.
    const int i = static_cast<int>(std::trunc(p));
    const int j = std::min(i + 1, 24);
    return table[i] + (static_cast<double>(table[j]) - table[i]) * (p - i);
}

// u blends from curve A to curve B in decibels, and w scales the result, so w = 0 turns every
// entry into a gain of 1.
void fillKey108Curves(Voice& voice, double u, double w) {
    for (int j = 0; j < 25; ++j) {
        const double a = kKey108CurveA[j];
        voice.key108Curve[j] = static_cast<float>(decibelGain((a + (kKey108CurveB[j] - a) * u) * w));
    }
    voice.key108Curve[25] = voice.key108Curve[26] = voice.key108Curve[29] = 1.0f;
    constexpr double kLateC[6] = {0.0, 8.5, 6.4, 5.3, 1.3, 0.0};
    constexpr double kLateD[6] = {0.0, 12.2, 10.4, 8.4, 4.0, 0.0};
    for (int j = 0; j < 6; ++j) {
        voice.key108LateCurve[j] = static_cast<float>(decibelGain((kLateC[j] + (kLateD[j] - kLateC[j]) * u) * w));
    }
    voice.key108Curve[27] = static_cast<float>(decibelGain((9.44951 - 4.76801 * u) * w));
    voice.key108Curve[28] = static_cast<float>(decibelGain((14.93478 - 10.59589 * u) * w));
}

// The sets in order (out of line: most partials are on none of them).
[[gnu::noinline]] void addToSets(NoteOnContext& ctx) {
    // The sets overlap: harmonic 1 of key 60 can enter all three, each with its own count and
    // limit.
    addToTimedSet(ctx);
    addToReleaseSet(ctx);
    addToHeldSet(ctx);
}

// Key 79's fourth harmonic and key 36's fundamental (out of line, like addToSets).
[[gnu::noinline]] void addKey79Partial(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;
    if (v > 72.0 && voice.key79Count < 2) {
        voice.key79Partials[voice.key79Count++] = ctx.partialIndex;
        // The depth is the share of amplitude removed: the full -4.6 dB is a gain of about 0.589,
        // hence a depth of about 0.411.
        voice.key79Depth = static_cast<float>(1.0 - decibelGain(-4.6 * ramp(v, 72.0, 8.0)));
    }
    // Runs even when the list is full or the velocity is too low for it. At velocity 56 the ramps
    // add 2 dB, from 80 up 14 dB, besides the decay-rate term.
    scaleAmplitude(ctx, decibelGain(4.0 * ramp(v, 48.0, 16.0) + 1.1725951500000003 * ctx.partialExtraDecayRate +
                                    10.0 * ramp(v, 64.0, 16.0)));
}
[[gnu::noinline]] void addKey36Partial(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;
    // 11 dB up to velocity 32, then falling by 0.05 dB per step: 9.4 dB at 64.
    scaleAmplitude(ctx, decibelGain(std::clamp(12.6 - 0.05 * v, 6.0, 11.0)));
    if (voice.key36RotCount < 2) {
        const int32_t n = voice.key36RotCount++;
        voice.key36RotIndices[n] = ctx.partialIndex;
        const double fs = ctx.engine.sampleRate;
        const double theta = 2.0 * std::numbers::pi * ctx.partialFrequency / fs;
        constexpr double kRateOffset[2] = {0.63, -0.75};  // pedal up, pedal down
        for (int s = 0; s < 2; ++s) {
            // Both pedal states share the angle and differ only in radius. The floor of 0.05 keeps
            // the radius below 1, so the partial cannot grow: a saved rate of 0.6 gives 1.23 and,
            // instead of -0.15, 0.05.
            const double r = std::exp(-std::max(0.05, ctx.savedDecayRate + kRateOffset[s]) / fs);
            voice.key36RotRe[n][s] = static_cast<float>(std::cos(theta) * r);
            voice.key36RotIm[n][s] = static_cast<float>(std::sin(theta) * r);
        }
    }
}

} // namespace

void addKey23DelayedDecay(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;
    if (ctx.key != 23 || ctx.harmonicNumber != 2 || !(v > 80.0) || voice.delayedDecayCount >= 2) return;
    const double fs = ctx.engine.sampleRate;
    // Uses the decay rate as it stands at the call, so later changes to it are not reflected. A
    // rate of 1.0 at velocity 84 gives 0.5 x 0.7 = 0.35; rates up to 0.3 give 0 and a factor of
    // exactly 1.
    const double x = ramp(v, 80.0, 8.0) * std::clamp(ctx.partialDecayRate - 0.3, 0.0, 1.2);
    voice.delayedDecayPartials[voice.delayedDecayCount++] = ctx.partialIndex;
    voice.delayedDecayCountdown = static_cast<int32_t>(std::trunc(0.18 * fs));
    voice.delayedDecayFactor = static_cast<float>(std::exp(x / fs));
}

void addKey67Partial(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    if (ctx.key != 67 || ctx.harmonicNumber != 3 || voice.key67Count >= 8) return;
    voice.key67Partials[voice.key67Count++] = ctx.partialIndex;
    voice.key67Smoothing = smoothingCoefficient(0.35, ctx.engine.sampleRate);
}

void addKey108Partial(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    const double v = ctx.curvedVelocity127;
    const double fs = ctx.engine.sampleRate;
    const double f = ctx.partialFrequency;
    // Selects by frequency rather than harmonic number, so ctx.partialFrequency must already be
    // set.
    if (ctx.key != 108 || f < 3900.0 || f > 4500.0 || !(v < 40.0)) return;
    // Exact comparison: at any other sample rate the partial is neither listed nor scaled.
    if (fs != 44100.0 && fs != 48000.0 && fs != 96000.0) return;
    // Full weight from velocity 8 to 32, falling to 0 at 0 and 40; velocity 36 gives 0.5.
    const double w = std::clamp(std::min(v / 8.0, (40.0 - v) / 8.0), 0.0, 1.0);
    if (voice.key108Count < 2) {
        // The curves depend on velocity alone, so the first listed partial fills them for both.
        if (voice.key108Count == 0) fillKey108Curves(voice, ramp(v, 8.0, 24.0), w);
        voice.key108Partials[voice.key108Count++] = ctx.partialIndex;
    }
    const double p = std::clamp(v - 8.0, 0.0, 24.0);
    double x = atStep(kKey108LevelDb, p);
    // The base table serves 44.1 kHz by itself; the other two rates add a correction in decibels.
    if (fs == 48000.0) x += atStep(kKey108LevelDb48k, p);
    if (fs == 96000.0) x += atStep(kKey108LevelDb96k, p);
    scaleAmplitude(ctx, decibelGain(w * x));
}

void addToPartialGainCurveSets(NoteOnContext& ctx) {
    // The sets take harmonics 1 to 8 of keys 53 to 77 only.
    if (ctx.key < 53 || ctx.key > 77 || ctx.harmonicNumber > 8) return;
    addToSets(ctx);
}

void addKey79AndKey36Partials(NoteOnContext& ctx) {
    // At velocity 48 or below even the decay-rate term of the scaling is skipped, leaving the
    // amplitude untouched.
    if (ctx.key == 79 && ctx.harmonicNumber == 4 && ctx.curvedVelocity127 > 48.0) addKey79Partial(ctx);
    if (ctx.key == 36 && ctx.harmonicNumber == 1) addKey36Partial(ctx);
}

} // namespace kiro
