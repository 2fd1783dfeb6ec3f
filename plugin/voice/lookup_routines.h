// Interpolating table lookups and small helpers of the voice builder.
//
// Every interpolation is linear in its fraction and clamps nothing: callers clamp the
// fractions and indices (segment searches stop at the second-to-last point, so index + 1
// is always valid). Float tables are read in single precision and the arithmetic is done
// in double precision unless a routine says otherwise. Nothing here keeps state.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "voice/key_range.h"
#include "voice/note_on_context.h"

namespace kiro {

// --- Segment searches ------------------------------------------------------------------

// Position of x on an ascending list of break points: the first segment i from 0 to
// count - 2 with x <= points[i + 1] (the last segment when there is none) and the
// fraction (x - points[i]) / (points[i + 1] - points[i]).
struct Segment {
    int32_t index;
    double fraction;
};
Segment findSegment(const double* points, int count, double x);
// The same with the fraction clamped to 0 to 1.
Segment findClampedSegment(const double* points, int count, double x);

template <std::size_t N>
Segment findSegment(const double (&points)[N], double x) { return findSegment(points, static_cast<int>(N), x); }
template <std::size_t N>
Segment findClampedSegment(const double (&points)[N], double x) {
    return findClampedSegment(points, static_cast<int>(N), x);
}

// --- Velocity-layer rows ---------------------------------------------------------------

// Rows of one key at the five velocity points 8, 32, 64, 96 and 127.
inline constexpr int kLayerRows = 5;
template <std::size_t Columns>
using LayerRows = std::array<std::array<float, Columns>, kLayerRows>;

// (1 - f) x rows[i][column] + f x rows[i + 1][column] with i = velocitySegment and
// f = velocitySegmentFraction of the note, read when called. The lookups of the key's
// spectrum and envelope rows are this routine on their tables.
template <std::size_t Columns>
double atVelocityLayer(const LayerRows<Columns>& rows, const NoteOnContext& ctx, int column) {
    const int i = ctx.velocitySegment;
    const double f = ctx.velocitySegmentFraction;
    return (1.0 - f) * rows[i][column] + f * rows[i + 1][column];
}

// --- Sample-rate tables ----------------------------------------------------------------

// Level of the key at table rate `rate` (0 to 3), in 1/64 dB: the rate-level row of the
// key interpolated at position x (segment g = trunc(x)).
double rateLevelAt(int32_t key, int32_t g, double x, int rate);
// Level factor of the key at table rate `rate`: the rate-factor row interpolated
// geometrically at the fine velocity segment i and fraction f.
double rateFactorAt(int32_t key, int32_t i, double f, int rate);

// --- Row interpolations of the partial stages -------------------------------------------

// The tables of these routines belong to the stages that use them; any table indexable
// as written (built-in arrays or std::array) will do.

// V[a][c] + (V[b][c] - V[a][c]) x (p - a) on a double table with rows of 12.
template <typename Table>
double rowLerp12(const Table& table, int32_t a, int32_t c, double p, int32_t b) {
    return table[a][c] + (table[b][c] - table[a][c]) * (p - a);
}

// D[g][c][j] + (D[h][c][j] - D[g][c][j]) x (p - g) on a double table [30][8][3].
template <typename Table>
double detuneAt(const Table& table, int32_t g, int32_t c, double p, int32_t h, int j) {
    return table[g][c][j] + (table[h][c][j] - table[g][c][j]) * (p - g);
}

// float((T[8r + 2a + j] + (T[8(r + 1) + 2a + j] - T[8r + 2a + j]) x f) x s) on a flat
// double table of rows of 8 (four pairs).
template <typename Table>
float scaledRowLerp(double scale, const Table& table, int32_t row, double f, int pair, int j) {
    const double lo = table[8 * row + 2 * pair + j];
    const double hi = table[8 * (row + 1) + 2 * pair + j];
    return static_cast<float>((lo + (hi - lo) * f) * scale);
}

// P[3i + j] + (P[3i + j + 3] - P[3i + j]) x f on a flat float table of triples; the
// difference is taken in single precision.
template <typename Table>
double lerpStride3(const Table& table, int32_t i, double f, int j) {
    const float lo = table[3 * i + j];
    const float difference = table[3 * i + j + 3] - lo;
    return lo + difference * f;
}

// L[j] + (L[j + 3] - L[j]) x f between the two fixed triples of the key-63 and key-36
// decay models.
inline double lerpPair(double f, int j) {
    constexpr double kTriples[6] = {2.35, 0.1, 0.01863478, 2.5, 0.16, 0.01626445};
    return kTriples[j] + (kTriples[j + 3] - kTriples[j]) * f;
}

// float(10^(((b - a) x f + a) x g x 0.05)): the gain of a dB value interpolated from a
// to b and scaled by g.
float dbLerpGain(double gainScale, double f, double a, double b);

// --- Small helpers ---------------------------------------------------------------------

// max(0, 1 - |key - centre| / 3): 1 at the centre key, 0 three keys away.
inline double keyProximity(int32_t key, int32_t centre) {
    return std::max(0.0, 1.0 - std::fabs(static_cast<double>(key - centre)) / 3.0);
}

// Interpolation in the logarithmic domain, exp((1 - c) ln a + c ln b), with both values
// floored at 1e-9 first (a zero entry acts as 1e-9).
double geometricLerp(double a, double b, double c);

// Velocity weight of x on the 0 to 127 scale: 0 up to 40 (faded in linearly up to 48),
// a measured dB curve up to 88 where it reaches 0.5, then linear to 1.0 at 96 and above.
float velocityWeight(double x);

} // namespace kiro
