// Shared steps of the per-partial correction rules (both correction groups).
//
// Every rule works on the partial the loop is building: its amplitude entry A (f32), its
// decay rate R (nepers per second, double) and the note's curved velocity v on the 0 to
// 127 scale. The velocity shapes of the rules (rampAbove, triangle) live in dsp_math.h.
#pragma once

#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "voice/note_on_context.h"

namespace kiro {

// A x= factor: the factor is formed in double precision and narrowed once, then
// multiplied into the single-precision amplitude entry.
inline void scaleAmplitude(NoteOnContext& ctx, double factor) {
    ctx.voice.amplitude[ctx.partialIndex] *= static_cast<float>(factor);
}

// W(a, b, c, d) = min(1, (v - a) / b, (c - v) / d): positive only inside a < v < c, where
// the rules that use it are gated.
inline double velocityWindow(double v, double a, double b, double c, double d) {
    return std::min({1.0, (v - a) / b, (c - v) / d});
}

// The upper partials shaped by the band rules: 2 kHz up to, but not including, 8 kHz.
inline bool inUpperBand(double frequency) { return frequency >= 2000.0 && frequency < 8000.0; }

// Value at v of a curve through the points (b[j], y[j]), j = 0 to lastSegment + 1: the
// segment j starts at 0 and advances while j < lastSegment and v > b[j + 1]; the fraction
// within it is clamped to 0 to 1, so the curve is flat outside its end points.
inline double breakpointCurve(double v, const double* b, const double* y, int lastSegment) {
    int j = 0;
    while (j < lastSegment && v > b[j + 1]) ++j;
    const double t = clamp01((v - b[j]) / (b[j + 1] - b[j]));
    return y[j] + (y[j + 1] - y[j]) * t;
}

// exp(exponent) G(gainDb), the level factor of a pivoted correction.
inline double pivotedLevel(NoteOnContext& ctx, double exponent, double gainDb) {
    return ctx.pivotLevel(exponent) * ctx.pivotGain(gainExponentOfDb(gainDb));
}

// Pivoted decay correction: R gains the offset D and A x= exp(pivot D) G(gainDb). The
// exponential keeps the partial's level at the pivot time (seconds) independent of D,
// so gainDb alone sets that level.
inline void pivotedCorrection(NoteOnContext& ctx, double offset, double gainDb, double pivot) {
    ctx.partialDecayRate += offset;
    scaleAmplitude(ctx, pivotedLevel(ctx, pivot * offset, gainDb));
}

// Lowers R by up to `amount` but never below 0.05 nepers per second; the level factor
// exp(-pivot r) belongs to the lowering r as in a pivoted correction.
inline void pivotedSlowdown(NoteOnContext& ctx, double amount, double gainDb, double pivot) {
    const double r = std::min(std::max(0.0, ctx.partialDecayRate - 0.05), amount);
    ctx.partialDecayRate -= r;
    scaleAmplitude(ctx, pivotedLevel(ctx, -pivot * r, gainDb));
}

} // namespace kiro
