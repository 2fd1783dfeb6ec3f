// The two once-per-note steps at the end of the hammer's contact.
#include "engine/hammer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <emmintrin.h>

namespace kiro {

namespace {

// Levels at or below this take no part in the median check.
constexpr float kMedianFloorDb = -390.0f;
// Level of a partial with zero magnitude.
constexpr float kSilentPartialDb = -400.0f;
// Neighbours on either side of a partial that form its median.
constexpr int kMedianReach = 3;
// The largest raise of one partial, in dB.
constexpr float kMedianMaxRaiseDb = 30.0f;

// Puts six values in ascending order, lane by lane: an optimal network of twelve
// exchanges (the values are never NaN, and equal values are equal bit for bit: a level is
// never -0).
void sortSix(__m128 (&v)[6]) {
    const auto exchange = [&v](int a, int b) {
        const __m128 low = _mm_min_ps(v[a], v[b]);
        v[b] = _mm_max_ps(v[a], v[b]);
        v[a] = low;
    };
    exchange(0, 5), exchange(1, 3), exchange(2, 4);
    exchange(1, 2), exchange(3, 4);
    exchange(0, 3), exchange(2, 5);
    exchange(0, 1), exchange(2, 3), exchange(4, 5);
    exchange(1, 2), exchange(3, 4);
}

// The level estimates: 20 log10(m) of positive magnitudes m, four at a time, from their
// bits. For m = 2^e (1 + x), x in [0, 1), log2(1 + x) lies between x and x + 0.0861, so
// e + x + 0.043 is within 0.0431 of log2(m) and the estimate within 0.26 dB of the level
// (the bits' conversion and the float steps add less than 0.001 dB).
__m128 estimateLevels(__m128 magnitudes) {
    const __m128 log2 = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(magnitudes)), _mm_set1_ps(0x1p-23f)),
                                   _mm_set1_ps(127.0f - 0.043f));
    return _mm_mul_ps(log2, _mm_set1_ps(6.0206f));
}
constexpr float kLevelEstimateError = 0.26f;
// Estimates inside these bounds stand for levels that are surely audible and finite;
// others (denormal, huge or infinite magnitudes) take the level itself.
constexpr float kLowestEstimate = kMedianFloorDb + 10.0f;
constexpr float kHighestEstimate = 700.0f;
// How far a partial's estimate must lie above its estimated median less the threshold for
// the partial to be surely not raised: each of the two is off by at most
// kLevelEstimateError, and the levels' own rounding by far less than the rest.
constexpr float kEstimateMargin = 2.0f * kLevelEstimateError + 0.08f;

// The partials k .. k+3 of a string (one lane each) whose level lies more than `limit` dB
// below the median of their audible neighbours, at least three of up to kMedianReach on
// either side: their neighbours' levels (the others' places +inf) sorted lane by lane, the
// median of each lane's count of audible ones chosen from them. Returns the lanes' mask
// and sets their medians.
[[gnu::always_inline]] inline int lowLanes(const float* level, int k, float limit, float (&medians)[4]) {
    constexpr int kOffsets[2 * kMedianReach] = {-3, -2, -1, 1, 2, 3};
    static_assert(kMedianReach == 3);
    const __m128 floor = _mm_set1_ps(kMedianFloorDb);
    const __m128 silent = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 here = _mm_loadu_ps(level + k);
    // The audible neighbours' levels, the others' places +inf, and how many are audible.
    __m128 neighbours[2 * kMedianReach];
    __m128i n = _mm_setzero_si128();
    for (int j = 0; j < 2 * kMedianReach; ++j) {
        const __m128 l = _mm_loadu_ps(level + k + kOffsets[j]);
        const __m128 audible = _mm_cmpgt_ps(l, floor);
        neighbours[j] = _mm_or_ps(_mm_and_ps(audible, l), _mm_andnot_ps(audible, silent));
        n = _mm_sub_epi32(n, _mm_castps_si128(audible));
    }
    sortSix(neighbours);
    // The median of n sorted values: the middle one for n odd, the mean of the middle two
    // for n even.
    const auto count_is = [&n](int c) { return _mm_castsi128_ps(_mm_cmpeq_epi32(n, _mm_set1_epi32(c))); };
    const auto pick = [](__m128 mask, __m128 value, __m128 other) {
        return _mm_or_ps(_mm_and_ps(mask, value), _mm_andnot_ps(mask, other));
    };
    const __m128 even4 = _mm_mul_ps(_mm_add_ps(neighbours[1], neighbours[2]), half);
    const __m128 even6 = _mm_mul_ps(_mm_add_ps(neighbours[2], neighbours[3]), half);
    __m128 median = pick(count_is(3), neighbours[1], even6);
    median = pick(count_is(4), even4, median);
    median = pick(count_is(5), neighbours[2], median);
    const __m128 enough = _mm_castsi128_ps(_mm_cmpgt_epi32(n, _mm_set1_epi32(2)));
    const __m128 low = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(here, floor), enough),
                                  _mm_cmplt_ps(here, _mm_sub_ps(median, _mm_set1_ps(limit))));
    _mm_storeu_ps(medians, median);
    return _mm_movemask_ps(low);
}

// Raises the partials first .. first+count-1 (one string) that lie more than threshold dB
// below the median of their neighbours, four at a time (lowLanes). A first round decides
// on level estimates (log10 is costly): a partial whose estimate lies well above its
// estimated median less the threshold (kEstimateMargin) is not raised by the levels
// either, since an estimate is off by at most kLevelEstimateError and a median, an order
// statistic or the mean of two, by no more than its values. Around every other partial
// the levels themselves replace the estimates, and a second round decides on them.
// Silent partials (magnitude 0) and estimates near the floor or of huge magnitudes take
// their levels at once, so that the two rounds agree on which neighbours are audible.
void checkString(Voice& voice, int first, int count, float threshold) {
    // The levels, with kMedianReach silent places before the string and room after it for
    // the last four partials' neighbours.
    constexpr int kAfter = kMedianReach + 4;
    float padded[kMedianReach + kVoicePartials + kAfter];
    std::fill(padded, padded + kMedianReach + count + kAfter, kSilentPartialDb);
    float* level = padded + kMedianReach;
    // Each partial's magnitude (the length of its mix weights times that of its state),
    // four at a time, then its level estimate.
    float magnitudes[kVoicePartials + 3];
    int k = 0;
    const auto square = [](__m128 x) { return _mm_mul_ps(x, x); };
    for (; k + 4 <= count; k += 4) {
        const int p = first + k;
        const __m128 mix = _mm_sqrt_ps(_mm_add_ps(
            _mm_add_ps(square(_mm_loadu_ps(voice.mixA + p)), square(_mm_loadu_ps(voice.mixB + p))),
            square(_mm_loadu_ps(voice.mixC + p))));
        const __m128 state =
            _mm_sqrt_ps(_mm_add_ps(square(_mm_loadu_ps(voice.stateRe + p)), square(_mm_loadu_ps(voice.stateIm + p))));
        _mm_storeu_ps(magnitudes + k, _mm_mul_ps(mix, state));
    }
    for (; k < count; ++k) {
        const int p = first + k;
        const float mix = std::sqrt(voice.mixA[p] * voice.mixA[p] + voice.mixB[p] * voice.mixB[p] +
                                    voice.mixC[p] * voice.mixC[p]);
        const float state =
            std::sqrt(voice.stateRe[p] * voice.stateRe[p] + voice.stateIm[p] * voice.stateIm[p]);
        magnitudes[k] = mix * state;
    }
    std::fill(magnitudes + count, magnitudes + count + 3, 0.0f);  // the last estimates' room
    // Partials whose levels stand in for their estimates (bit k: partial k).
    uint64_t exact = 0;
    const auto takeLevels = [&](uint64_t partials) {
        for (; partials != 0; partials &= partials - 1) {
            const int j = std::countr_zero(partials);
            level[j] = magnitudes[j] > 0.0f ? 20.0f * std::log10(magnitudes[j]) : kSilentPartialDb;
        }
        exact |= partials;
    };
    const __m128 zero = _mm_setzero_ps();
    const __m128 lowest = _mm_set1_ps(kLowestEstimate);
    const __m128 highest = _mm_set1_ps(kHighestEstimate);
    uint64_t outside = 0;
    for (k = 0; k < count; k += 4) {
        const __m128 m = _mm_loadu_ps(magnitudes + k);
        const __m128 estimate = estimateLevels(m);
        _mm_storeu_ps(level + k, estimate);
        const __m128 inside = _mm_and_ps(_mm_cmpgt_ps(m, zero),
                                         _mm_and_ps(_mm_cmpge_ps(estimate, lowest), _mm_cmple_ps(estimate, highest)));
        outside |= static_cast<uint64_t>(_mm_movemask_ps(inside) ^ 0xf) << k;
    }
    std::fill(level + count, level + count + kAfter, kSilentPartialDb);
    const uint64_t string = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    takeLevels(outside & string);

    // First round: the partials that may be raised, and the levels around them.
    constexpr int kGroups = (kVoicePartials + 3) / 4;
    int open[kGroups] = {};
    float medians[4];
    uint64_t around = 0;
    for (k = 1; k < count; k += 4) {
        open[k / 4] = lowLanes(level, k, threshold - kEstimateMargin, medians);
        // Partials k + lane - 3 .. k + lane + 3 of each open lane.
        for (int lanes = open[k / 4]; lanes != 0; lanes &= lanes - 1) {
            const int at = k + std::countr_zero(static_cast<unsigned>(lanes));
            around |= at >= kMedianReach ? uint64_t{0x7f} << (at - kMedianReach) : uint64_t{0x7f} >> (kMedianReach - at);
        }
    }
    takeLevels(around & string & ~exact);
    // Second round on their levels.
    for (k = 1; k < count; k += 4) {
        if (open[k / 4] == 0) {
            continue;
        }
        for (int raised = lowLanes(level, k, threshold, medians) & open[k / 4]; raised != 0; raised &= raised - 1) {
            const int lane = std::countr_zero(static_cast<unsigned>(raised));
            const int p = first + k + lane;
            const float raiseDb = std::min(medians[lane] - threshold - level[k + lane], kMedianMaxRaiseDb);
            const float gain = std::pow(10.0f, raiseDb * 0.05f);
            voice.stateRe[p] *= gain;
            voice.stateIm[p] *= gain;
        }
    }
}

} // namespace

void runMedianCheck(Voice& voice) {
    voice.medianChecked = 1;
    const float threshold = voice.medianThreshold;
    if (!(threshold > 0.0f)) {
        return;
    }
    // String 0 holds partials 0 .. partialCount1-1, string 1 the next partialCount2.
    // Both ranges are kept inside the 64 partials of the bank.
    const int first1 = std::clamp(voice.partialCount1, 0, kVoicePartials);
    checkString(voice, 0, first1, threshold);
    const int count2 = std::clamp(voice.partialCount2, 0, kVoicePartials - first1);
    checkString(voice, first1, count2, threshold);
}

void kickPartials(Voice& voice) {
    const float kick =
        std::sqrt(voice.stateRe[0] * voice.stateRe[0] + voice.stateIm[0] * voice.stateIm[0]);
    if (voice.kickPartial >= 0) {
        voice.stateRe[voice.kickPartial] += kick;
    }
    for (int j = 0; j < voice.kickPartialCount; ++j) {
        voice.stateRe[voice.kickPartials[j]] += kick;
    }
}

} // namespace kiro
