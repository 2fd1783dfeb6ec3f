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

// G(d): amplitude ratio of d dB, written as a power of two.
inline double gainFromDb(double db) { return std::exp2(db / 6.020599913); }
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
// The rate a layer runs at for a requested rate: the rate itself, or kMinSampleRate
// for anything lower (or not a number).
inline double supportedSampleRate(double sampleRate) {
    return sampleRate >= kMinSampleRate ? sampleRate : kMinSampleRate;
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

// Index of the first point greater than t in an ascending list, or count when none is.
inline std::size_t firstAbove(const double* points, std::size_t count, double t) {
    return static_cast<std::size_t>(std::upper_bound(points, points + count, t) - points);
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
