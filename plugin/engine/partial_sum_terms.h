// The shared steps of the stages on a voice's partial sums: adding a weighted copy of one
// partial's contribution to the sums, stage times and curve interpolation.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <emmintrin.h>

#include "engine/dsp_math.h"
#include "engine/voice.h"

namespace kiro::partial_sums {

// The voice's two partial sums while the stages shape them, and the terms of the frame's
// partials (each partial's own contribution to A and B, interleaved; see
// PartialBankKernel).
struct Sums {
    float a;
    float b;
    const float* terms;
};

// Adds w times partial k's own contribution to the sums (A: its imaginary part through
// mixA; B: its complex value through mixC and mixB). Indices outside 0..63, the -1 of an
// unused list entry among them, are skipped.
inline void addPartial(const Voice&, int32_t k, double weight, Sums& sums) {
    if (static_cast<uint32_t>(k) >= static_cast<uint32_t>(kVoicePartials)) {
        return;
    }
    const float w = static_cast<float>(weight);
    sums.a += w * sums.terms[2 * k];
    sums.b += w * sums.terms[2 * k + 1];
}

// Adds weightOf(j) times the contribution of partial partials[j] to the sums, for the
// first `count` entries, skipping indices outside 0..63 as addPartial does. Four
// running sums, so that the additions of neighbouring entries need not wait for each
// other: entry j adds to sum j mod 4 (entries past the last multiple of 4 to sum 0), four
// entries at a time side by side in one vector, each product and sum rounded as one at a
// time; an index outside takes partial 0 with weight 0, as in the one-entry form.
// weights4(j) gives the weights of entries j .. j+3 as one vector.
template <typename WeightOf, typename Weights4>
inline void addWeightedPartialsBy(const int32_t* partials, int32_t count, Sums& sums, WeightOf weightOf,
                                  Weights4 weights4) {
    const auto add = [&](int32_t j, float& a, float& b) {
        const int32_t k = partials[j];
        const bool inside = static_cast<uint32_t>(k) < static_cast<uint32_t>(kVoicePartials);
        const int32_t at = inside ? k : 0;
        const float w = inside ? weightOf(j) : 0.0f;
        a += w * sums.terms[2 * at];
        b += w * sums.terms[2 * at + 1];
    };
    const auto pair = [&sums](int32_t k) { return reinterpret_cast<const __m64*>(sums.terms + 2 * k); };
    __m128 a = _mm_setzero_ps();
    __m128 b = _mm_setzero_ps();
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(partials + j));
        const __m128i inside = _mm_andnot_si128(_mm_cmplt_epi32(k, _mm_setzero_si128()),
                                                _mm_cmplt_epi32(k, _mm_set1_epi32(kVoicePartials)));
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_and_si128(inside, k));
        const __m128 w = _mm_and_ps(_mm_castsi128_ps(inside), weights4(j));
        const __m128 terms01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(at[0])), pair(at[1]));
        const __m128 terms23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(at[2])), pair(at[3]));
        a = _mm_add_ps(a, _mm_mul_ps(w, _mm_shuffle_ps(terms01, terms23, _MM_SHUFFLE(2, 0, 2, 0))));
        b = _mm_add_ps(b, _mm_mul_ps(w, _mm_shuffle_ps(terms01, terms23, _MM_SHUFFLE(3, 1, 3, 1))));
    }
    alignas(16) float la[4];
    alignas(16) float lb[4];
    _mm_store_ps(la, a);
    _mm_store_ps(lb, b);
    for (; j < count; ++j) {
        add(j, la[0], lb[0]);
    }
    sums.a += (la[0] + la[1]) + (la[2] + la[3]);
    sums.b += (lb[0] + lb[1]) + (lb[2] + lb[3]);
}

// addWeightedPartialsBy with the weights in a list, weights[j] for entry j.
inline void addWeightedPartials(const int32_t* partials, const float* weights, int32_t count, Sums& sums) {
    addWeightedPartialsBy(
        partials, count, sums, [weights](int32_t j) { return weights[j]; },
        [weights](int32_t j) { return _mm_loadu_ps(weights + j); });
}

// addWeightedPartialsBy where entry j takes the weight of its group: groupWeights[g] for
// groups[j] = g below groupCount, 0 for any other. The weights go from the groups to the
// vector one by one, never through a list that a vector load would read right after its
// single stores (a load the processor cannot forward from them, which waits for them
// to reach the cache).
inline float groupWeightOf(const int32_t* groups, const float* groupWeights, int32_t groupCount, int32_t j) {
    const int32_t g = groups[j];
    return static_cast<uint32_t>(g) < static_cast<uint32_t>(groupCount) ? groupWeights[g] : 0.0f;
}

inline void addGroupWeightedPartials(const int32_t* partials, const int32_t* groups, const float* groupWeights,
                                     int32_t groupCount, int32_t count, Sums& sums) {
    const auto weightOf = [=](int32_t j) { return groupWeightOf(groups, groupWeights, groupCount, j); };
    addWeightedPartialsBy(partials, count, sums, weightOf, [&](int32_t j) {
        return _mm_setr_ps(weightOf(j), weightOf(j + 1), weightOf(j + 2), weightOf(j + 3));
    });
}

// Adds weights[q] times the contribution of partials pairs[q][0] + shift and then
// pairs[q][1] + shift to the sums, pair after pair, skipping indices outside 0..63 as
// addPartial does. A and B go side by side in the two low lanes of one vector, so that
// each term is one product and one sum in the same order, each lane rounding as the
// single operations would.
inline void addWeightedPairs(const int32_t (*pairs)[2], const float* weights, int32_t count, int32_t shift,
                             Sums& sums) {
    __m128 ab = _mm_setr_ps(sums.a, sums.b, 0.0f, 0.0f);
    for (int32_t q = 0; q < count; ++q) {
        const __m128 w = _mm_set1_ps(weights[q]);
        for (int32_t side = 0; side < 2; ++side) {
            const int32_t k = pairs[q][side] + shift;
            if (static_cast<uint32_t>(k) < static_cast<uint32_t>(kVoicePartials)) {
                // The terms are only 4-byte aligned: one unaligned 8-byte load, never through a double.
                const __m128 terms = _mm_castsi128_ps(_mm_loadu_si64(sums.terms + 2 * k));
                ab = _mm_add_ps(ab, _mm_mul_ps(w, terms));
            }
        }
    }
    sums.a = _mm_cvtss_f32(ab);
    sums.b = _mm_cvtss_f32(_mm_shuffle_ps(ab, ab, _MM_SHUFFLE(1, 1, 1, 1)));
}

// Where a stage that holds still through a pass gathers its weights instead (see
// foldSteadyPartialSumStages): each partial's weight, added up.
struct PartialWeights {
    float* weights;
};

// Gathers the weights of a list of partials, as addWeightedPartials would add them.
inline void addWeightedPartials(const int32_t* partials, const float* weights, int32_t count, PartialWeights& sink) {
    for (int32_t j = 0; j < count; ++j) {
        const int32_t k = partials[j];
        if (static_cast<uint32_t>(k) < static_cast<uint32_t>(kVoicePartials)) {
            sink.weights[k] += weights[j];
        }
    }
}

// Gathers the weights of a list of partials by their groups, as addGroupWeightedPartials
// would add them.
inline void addGroupWeightedPartials(const int32_t* partials, const int32_t* groups, const float* groupWeights,
                                     int32_t groupCount, int32_t count, PartialWeights& sink) {
    for (int32_t j = 0; j < count; ++j) {
        const int32_t k = partials[j];
        if (static_cast<uint32_t>(k) < static_cast<uint32_t>(kVoicePartials)) {
            sink.weights[k] += groupWeightOf(groups, groupWeights, groupCount, j);
        }
    }
}

// Gathers w as partial k's weight, as addPartial would add it.
inline void addPartial(const Voice&, int32_t k, double weight, PartialWeights& sink) {
    if (static_cast<uint32_t>(k) < static_cast<uint32_t>(kVoicePartials)) {
        sink.weights[k] += static_cast<float>(weight);
    }
}

// Where a stage runs only for its own state (its weights go elsewhere): a sink that
// takes nothing.
struct NoWeights {};

inline void addPartial(const Voice&, int32_t, double, NoWeights&) {}

// Gathers the weights of a list of pairs, as addWeightedPairs would add them.
inline void addWeightedPairs(const int32_t (*pairs)[2], const float* weights, int32_t count, int32_t shift,
                             PartialWeights& sink) {
    for (int32_t q = 0; q < count; ++q) {
        for (const int32_t partial : pairs[q]) {
            const int32_t k = partial + shift;
            if (static_cast<uint32_t>(k) < static_cast<uint32_t>(kVoicePartials)) {
                sink.weights[k] += weights[q];
            }
        }
    }
}

inline void addWeightedPairs(const int32_t (*)[2], const float*, int32_t, int32_t, NoWeights&) {}

// Whether gathered weights (kVoicePartials of them) weigh only partials the bank turns.
inline bool weighsTurnedPartials(const Voice& voice, const float* weights) {
    for (int32_t k = std::max(voice.paddedPartialCount, 0); k < kVoicePartials; ++k) {
        if (weights[k] != 0.0f) {
            return false;
        }
    }
    return true;
}

// Runs a held-still stage once (run(PartialWeights&)) and adds its weights to `weights`,
// unless it weighs a partial past the voice's padded count: the bank does not turn
// those, so their terms stay outside its sums and the stage must keep adding them
// itself. Returns whether it added them.
template <typename Run>
inline bool gatherWeights(const Voice& voice, float* weights, Run run) {
    float own[kVoicePartials] = {};
    PartialWeights sink = {own};
    run(sink);
    if (!weighsTurnedPartials(voice, own)) {
        return false;
    }
    for (int32_t k = 0; k < kVoicePartials; ++k) {
        weights[k] += own[k];
    }
    return true;
}

// Runs a stage whose weights move along straight lines through a pass of `frames`
// frames: place(i) sets the stage's counters as they stand before frame i of the pass,
// run(sink) runs one frame into a PartialWeights sink. Adds the first frame's weights to
// `weights` and their step from frame to frame to `slopes`, and leaves the counters as
// the pass leaves them. A stage that weighs a partial past the voice's padded count (see
// gatherWeights) gets its counters put back and adds nothing; returns whether it added.
template <typename Place, typename Run>
inline bool gatherRamp(const Voice& voice, int32_t frames, float* weights, float* slopes, Place place, Run run) {
    float first[kVoicePartials] = {};
    float last[kVoicePartials] = {};
    PartialWeights firstSink = {first};
    run(firstSink);
    if (frames > 1) {
        place(frames - 1);
        PartialWeights lastSink = {last};
        run(lastSink);
    }
    if (!weighsTurnedPartials(voice, first) || !weighsTurnedPartials(voice, last)) {
        place(0);
        return false;
    }
    const float steps = static_cast<float>(std::max(frames - 1, 1));
    for (int32_t k = 0; k < kVoicePartials; ++k) {
        weights[k] += first[k];
        if (frames > 1) {
            slopes[k] += (last[k] - first[k]) / steps;
        }
    }
    return true;
}

// Whether any of the `count` bends lies strictly between the times t0 and t1.
inline bool bendsWithin(const double* bends, int32_t count, double t0, double t1) {
    for (int32_t i = 0; i < count; ++i) {
        if (t0 < bends[i] && bends[i] < t1) {
            return true;
        }
    }
    return false;
}

// For weights on a curve with `count` bends whose counter runs on to time `end` and
// stops there: the curve's time in the pass's last frame t1, given its times in the
// first (t0) and in the last frame as the counter would reach it (tLast); t0 where the
// counter has stopped. Whether the weights hold still through the pass (stopped) or
// move along a straight line (the counter runs on through all of it with no bend inside).
inline bool curveStraightThroughPass(double t0, double tLast, const double* bends, int32_t count, double end,
                                     double& t1) {
    const bool runs = t0 < end;
    t1 = runs ? tLast : t0;
    return !runs || (t1 < end && !bendsWithin(bends, count, t0, t1));
}

// gatherRamp for a stage whose only moving state is a frame counter that runs on
// through the whole pass (its last frame before `end` seconds) with none of the `count`
// bends of its weights inside the pass.
template <typename Run>
inline bool rampCounter(const Voice& voice, int32_t& counter, double period, int32_t frames, const double* bends,
                        int32_t count, double end, float* weights, float* slopes, Run run) {
    const int32_t start = counter;
    const double t0 = start * period;
    const double tLast = (start + frames - 1) * period;
    if (!(tLast < end) || bendsWithin(bends, count, t0, tLast)) {
        return false;
    }
    return gatherRamp(voice, frames, weights, slopes, [&](int32_t i) { counter = start + i; }, run);
}

// gatherRamp for a stage whose counter runs on through the whole pass and whose weights
// follow curves sampled at whole positions p = (t - from) * rate up to `last` (held
// before `from`): no whole position may fall inside the pass.
template <typename Run>
inline bool rampCurveCounter(const Voice& voice, int32_t& counter, double period, int32_t frames, double from,
                             double rate, double last, float* weights, float* slopes, Run run) {
    const int32_t start = counter;
    const double p0 = (start * period - from) * rate;
    const double p1 = ((start + frames - 1) * period - from) * rate;
    if (!(p1 < last) || (p1 > 0.0 && std::floor(p1) > p0)) {
        return false;
    }
    return gatherRamp(voice, frames, weights, slopes, [&](int32_t i) { counter = start + i; }, run);
}

// gatherWeights for a stage whose weights follow curves sampled at positions
// p = (t - from) * rate, once its counter has stopped at the last position.
template <typename Run>
inline bool foldCurveAtEnd(const Voice& voice, int32_t counter, double period, double from, double rate, double last,
                           float* weights, Run run) {
    if (std::clamp((counter * period - from) * rate, 0.0, last) < last) {
        return false;
    }
    return gatherWeights(voice, weights, run);
}

// The same for a partial that counts only below the voice's padded partial count.
template <typename Sink>
inline void addPartialBelowPadded(const Voice& voice, int32_t k, double weight, Sink& sums) {
    if (k < voice.paddedPartialCount) {
        addPartial(voice, k, weight, sums);
    }
}

// Adds the same weight for every listed partial (at most `capacity` of them).
template <typename Sink>
inline void addPartials(const Voice& voice, const int32_t* partials, int32_t count, int32_t capacity,
                        double weight, Sink& sums) {
    const int32_t n = std::min(count, capacity);
    for (int32_t j = 0; j < n; ++j) {
        addPartial(voice, partials[j], weight, sums);
    }
}

// Fraction of t between two time points, clamped to 0..1.
inline double spanFraction(double t, double t0, double t1) { return clamp01((t - t0) / (t1 - t0)); }

// A trapezoid window: rises from time s at rate rs, falls to 0 at time e at rate re.
inline double window(double t, double s, double rs, double e, double re) {
    return clamp01(std::min((t - s) * rs, (e - t) * re));
}

// A curve sampled at a fixed step: position p (0 to last) reads the points i and i + 1
// of `values` with i = min(trunc p, last - 1).
template <typename T>
inline double stepCurve(const T* values, double p, int32_t last) {
    const int32_t i = std::min(truncToInt(p), last - 1);
    return lerp<double>(values[i], values[i + 1], p - i);
}

// A curve sampled every 1/rate seconds from `start` on, weighing two partials. Its
// counter stops at the curve's last point, where the position is held anyway.
template <typename T, typename Sink>
inline void addTwoPartialCurve(const Voice& voice, int32_t& counter, double period, double start, double rate,
                               const T* values, int32_t last, int32_t first, int32_t second, Sink& sums) {
    const double t = counter * period;
    const double p = std::clamp((t - start) * rate, 0.0, double(last));
    if (p < last) {
        ++counter;
    }
    const double w = stepCurve(values, p, last);
    addPartial(voice, first, w, sums);
    addPartial(voice, second, w, sums);
}

// Steps segment s up while it is below `last` and t is past (strictly) point s + 1.
inline int32_t segmentPast(const double* points, double t, int32_t last) {
    int32_t s = 0;
    while (s < last && t > points[s + 1]) {
        ++s;
    }
    return s;
}

} // namespace kiro::partial_sums
