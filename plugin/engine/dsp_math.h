// Small numeric helpers shared by the engine, the voice builder and the sound layers.
// Every formula here is used in many places; keep them exact (double precision in,
// the caller decides where a value is narrowed to float).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kiro {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2.0 * kPi;

// dB per second -> nepers per second.
inline constexpr double kDbPerNeper = 8.685889638;

// The exponent of 2 of G(d).
inline double gainExponentOfDb(double db) { return db / 6.020599913; }
// G(d): amplitude ratio of d dB, written as a power of two.
inline double gainFromDb(double db) { return std::exp2(gainExponentOfDb(db)); }
// G'(d): the slightly coarser variant some rules use.
inline double gainFromDbCoarse(double db) { return std::exp2(db / 6.0206); }
// 10^(d / 20), where a rule asks for the decimal form.
inline double amplitudeFromDb(double db) { return std::pow(10.0, db / 20.0); }
// 10^(d / 10): power ratio.
inline double powerFromDb(double db) { return std::pow(10.0, db / 10.0); }

// A level slope in dB per second as a decay rate in nepers per second.
inline double rateFromDbPerSecond(double dbPerSecond) { return dbPerSecond / kDbPerNeper; }
// Per-sample factor of a decay rate R (nepers per second).
inline double decayFactor(double rate, double sampleRate) { return std::exp(-rate / sampleRate); }

// Lowest sample rate the engine and the sound layers run at. Rates below it are raised
// to it when a layer is prepared: under about 4.4 kHz the output equaliser's shelf
// frequency passes the Nyquist limit and its filter turns unstable, and under 84 Hz
// the millisecond-scale frame counts of the engine truncate to zero. 8000 Hz is the
// lowest rate audio hardware offers, so every real rate is used unchanged.
inline constexpr double kMinSampleRate = 8000.0;
// The highest rate the engine runs at: above it, frame counts of the timed rules (seconds
// times the rate) would no longer fit their integers.
inline constexpr double kMaxSampleRate = 768000.0;
// The rate a layer runs at for a requested rate: the rate itself, kMinSampleRate for
// anything lower or not finite, kMaxSampleRate for anything higher.
inline double supportedSampleRate(double sampleRate) {
    if (!std::isfinite(sampleRate)) return kMinSampleRate;
    return std::min(std::max(sampleRate, kMinSampleRate), kMaxSampleRate);
}

template <typename T>
inline T clamp(T x, T lo, T hi) { return std::min(std::max(x, lo), hi); }
inline double clamp01(double x) { return std::min(std::max(x, 0.0), 1.0); }
inline float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

template <typename T>
inline T lerp(T a, T b, T f) { return a + (b - a) * f; }

// sm(x) = (3 - 2x) x^2 on an already clamped x.
template <typename T>
inline T smoothstep(T x) { return (T(3) - T(2) * x) * x * x; }

// s(a, w) = clamp((v - a) / w, 0, 1); falls for a negative w.
inline double rampAbove(double v, double a, double w) { return clamp01((v - a) / w); }
// p(c, d) = max(0, 1 - |v - c| / d): a triangle around c.
inline double triangle(double v, double c, double d) { return std::max(0.0, 1.0 - std::fabs(v - c) / d); }

// Truncation towards zero of a double, as the rules write trunc(x) and int(x).
inline int32_t truncToInt(double x) { return static_cast<int32_t>(x); }

// Rounding to the nearest integer, halves away from zero (round(x), lround(x)).
inline int32_t roundToInt(double x) { return static_cast<int32_t>(std::lround(x)); }

// Index of the first point greater than t in an ascending list, or count when none is.
inline std::size_t firstAbove(const double* points, std::size_t count, double t) {
    return static_cast<std::size_t>(std::upper_bound(points, points + count, t) - points);
}

// Position of a velocity v between the rows of a velocity-row table: the lower row and
// the fraction towards the next row (0 to 1). Tables are read with rowLerp().
struct RowPosition {
    int32_t row;
    double fraction;
};

// Rows at first, first + spacing, ... and a last row at `last` (the final span may be
// shorter): row = clamp(trunc((v - first) / spacing), 0, rows - 2),
// fraction = clamp((v - first - spacing row) / span, 0, 1), span = spacing except
// last - (first + spacing row) for the final span.
inline RowPosition evenRowPosition(double v, double first, double spacing, int32_t rows, double last) {
    const int32_t row = clamp(truncToInt((v - first) / spacing), int32_t{0}, rows - 2);
    const double start = first + spacing * row;
    const double span = row == rows - 2 ? last - start : spacing;
    return {row, clamp01((v - start) / span)};
}
// Six rows at v = 48, 64, 80, 96, 112, 127 (the six-row or L16 rows).
inline RowPosition sixRowPosition(double v) { return evenRowPosition(v, 48.0, 16.0, 6, 127.0); }
// Seven rows at v = 32, 48, ..., 112, 127 (R7 rows).
inline RowPosition sevenRowPosition(double v) { return evenRowPosition(v, 32.0, 16.0, 7, 127.0); }
// Eleven rows at v = 48, 56, ..., 120, 127 (L8 rows).
inline RowPosition l8RowPosition(double v) { return evenRowPosition(v, 48.0, 8.0, 11, 127.0); }
// Six rows at v = 8, 16, ..., 48 (S8 rows).
inline RowPosition s8RowPosition(double v) { return evenRowPosition(v, 8.0, 8.0, 6, 48.0); }
// Three upper rows at v = 96, 112, 127: row 1 only above 112 (at 112 itself row 0 with
// fraction 1); below 96 the first row.
inline RowPosition upperRowPosition(double v) {
    if (v > 112.0) return {1, clamp01((v - 112.0) / 15.0)};
    return {0, clamp01((v - 96.0) / 16.0)};
}

// T[row] + (T[row + 1] - T[row]) fraction over a table of rows of `columns` values,
// in double precision.
template <typename T>
inline double rowLerp(const T* table, std::size_t columns, RowPosition at, std::size_t column) {
    const double a = static_cast<double>(table[static_cast<std::size_t>(at.row) * columns + column]);
    const double b = static_cast<double>(table[static_cast<std::size_t>(at.row + 1) * columns + column]);
    return a + (b - a) * at.fraction;
}
// The same for a table of single values, one per row.
template <typename T>
inline double rowLerp(const T* rows, RowPosition at) { return rowLerp(rows, 1, at, 0); }
// U(T): a three-row table at v = 96, 112, 127, one column.
template <typename T>
inline double upperRowLerp(const T* table, std::size_t columns, double v, std::size_t column) {
    return rowLerp(table, columns, upperRowPosition(v), column);
}

// Coefficient of a one-pole smoother that follows at `rate` per second:
// 1 - exp(-rate / fs) (for a corner frequency f, rate = 2 pi f).
inline double smoothingCoef(double rate, double sampleRate) { return 1.0 - std::exp(-rate / sampleRate); }

// Coefficients of a complex one-pole advanced per frame as re' = c re - s im + input,
// im' = s re + c im.
struct PoleCoefficients {
    double c;
    double s;
};
// c = r cos w, s = r sin w for an angle step w (radians per frame) and radius r.
inline PoleCoefficients rotationPole(double w, double r) { return {r * std::cos(w), r * std::sin(w)}; }
// The resonator of frequency f (Hz) and decay time tau (s): w = 2 pi f / fs,
// r = exp(-1 / (tau fs)).
inline PoleCoefficients resonatorPole(double frequency, double tau, double sampleRate) {
    return rotationPole(kTwoPi * frequency / sampleRate, std::exp(-1.0 / (tau * sampleRate)));
}

} // namespace kiro
