// The two once-per-note steps at the end of the hammer's contact.
#include "engine/hammer.h"

#include <algorithm>
#include <bit>
#include <cmath>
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

// Raises the partials first .. first+count-1 (one string) that lie more than threshold dB
// below the median of their neighbours. Four partials at a time: their neighbours' levels
// (the others' places +inf) sorted lane by lane, the median of each lane's count of
// audible ones chosen from them.
void checkString(Voice& voice, int first, int count, float threshold) {
    // The levels, with kMedianReach silent places before the string and room after it for
    // the last four partials' neighbours.
    constexpr int kAfter = kMedianReach + 4;
    float padded[kMedianReach + kVoicePartials + kAfter];
    std::fill(padded, padded + kMedianReach + count + kAfter, kSilentPartialDb);
    float* level = padded + kMedianReach;
    // Each partial's magnitude (the length of its mix weights times that of its state),
    // four at a time, then its level.
    float magnitudes[kVoicePartials];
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
    for (k = 0; k < count; ++k) {
        const float magnitude = magnitudes[k];
        level[k] = magnitude > 0.0f ? 20.0f * std::log10(magnitude) : kSilentPartialDb;
    }

    constexpr int kOffsets[2 * kMedianReach] = {-3, -2, -1, 1, 2, 3};
    static_assert(kMedianReach == 3);
    const __m128 floor = _mm_set1_ps(kMedianFloorDb);
    const __m128 silent = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 limit = _mm_set1_ps(threshold);
    // Partials past the string's end have the silent level, below the floor: they take no
    // part.
    for (k = 1; k < count; k += 4) {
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
        // The median of n sorted values: the middle one for n odd, the mean of the middle
        // two for n even.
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
                                      _mm_cmplt_ps(here, _mm_sub_ps(median, limit)));
        int raised = _mm_movemask_ps(low);
        if (raised == 0) {
            continue;
        }
        alignas(16) float medians[4];
        _mm_store_ps(medians, median);
        for (; raised != 0; raised &= raised - 1) {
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
