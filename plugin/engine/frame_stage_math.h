// Small pieces shared by the optional stages of a voice's frame: a partial's own
// contribution to the partial sums or the channels, time windows, segment search over
// fixed time points, and levels that fade out after the key is released.
//
// Times are in double precision (counter / sample rate); the signal arithmetic is float.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

#include "engine/dsp_math.h"
#include "engine/voice.h"

namespace kiro {

// clamp01 of two values: max and min take their operands in the order that picks what
// std::max and std::min pick (the second operand where they compare false), so that
// each lane is what clamp01 gives.
inline __m128d clamp01Pd(__m128d x) { return _mm_min_pd(_mm_set1_pd(1.0), _mm_max_pd(_mm_setzero_pd(), x)); }

// dB to a power-of-two exponent, the two variants in use: 2^(dB x c) is the amplitude
// ratio of dB.
inline constexpr double kDbExponentA = 0.16609640235192505;
inline constexpr double kDbExponentB = 0.1660964047520824;

// The time of a stage that lasts `seconds` from its counter's start: while the counter
// is below seconds x fs, sets t = counter / fs, advances the counter and returns true;
// after that returns false and leaves both alone.
inline bool stageTimeWithin(int32_t& counter, double fs, double seconds, double& t) {
    const int32_t c = counter;
    if (c >= seconds * fs) {
        return false;
    }
    t = c / fs;
    counter = c + 1;
    return true;
}

// Partial k's own contribution to the two sums (or the two channels), times w:
// a += w stateIm mixA, b += w (mixC stateRe + mixB stateIm). A negative k is skipped.
inline void addPartial(const Voice& voice, int32_t k, float w, float& a, float& b) {
    if (k < 0) {
        return;
    }
    a += w * voice.stateIm[k] * voice.mixA[k];
    b += w * (voice.mixC[k] * voice.stateRe[k] + voice.mixB[k] * voice.stateIm[k]);
}

// The same for the two partials of a pair (first and second string).
inline void addPartialPair(const Voice& voice, const int32_t* pair, float w, float& a, float& b) {
    addPartial(voice, pair[0], w, a, b);
    addPartial(voice, pair[1], w, a, b);
}

// The entries of a partial list in use: its count, within 0 and the list's capacity.
template <typename T, std::size_t N>
inline int32_t listCount(int32_t count, const T (&)[N]) {
    return std::clamp(count, int32_t{0}, static_cast<int32_t>(N));
}

// W(s, rs; e, re): a window rising from time s at rate rs and falling to 0 at time e at
// rate re.
inline double timeWindow(double t, double start, double riseRate, double end, double fallRate) {
    return clamp01(std::min((t - start) * riseRate, (end - t) * fallRate));
}

// Segment of t among `count` ascending points: the s with T[s] <= t < T[s+1], clamped
// to the first and last segment (bisection for the upper bound).
inline int32_t segmentOf(const double* points, int32_t count, double t) {
    const auto above = static_cast<int32_t>(firstAbove(points, static_cast<std::size_t>(count), t));
    return std::clamp(above - 1, int32_t{0}, count - 2);
}

// The clamped fraction of t within segment s.
inline double segmentFraction(const double* points, int32_t s, double t) {
    return clamp01((t - points[s]) / (points[s + 1] - points[s]));
}

// Curve value over `count` points at time t: lerp of values[s] and values[s+1] with the
// clamped fraction of t's segment.
inline double curveAt(const double* points, const float* values, int32_t count, double t) {
    const int32_t s = segmentOf(points, count, t);
    return lerp<double>(values[s], values[s + 1], segmentFraction(points, s, t));
}

// A level that falls at `ratePerSecond` while the key is released (never below 0);
// stored back, returned.
inline float releaseFadedLevel(const Voice& voice, float& level, double ratePerSecond, double sampleRate) {
    if (voice.keyHeld == 0) {
        level = static_cast<float>(std::max(level - ratePerSecond / sampleRate, 0.0));
    }
    return level;
}

} // namespace kiro
