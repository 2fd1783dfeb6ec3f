// The partial bank: one frame of a voice's decaying complex oscillators.
//
// Every partial k turns by its rotation (rotRe, rotIm), which carries both its frequency
// and its per-frame decay, and feeds the voice's two partial sums:
//   A += mixA * im,   B += mixC * re + mixB * im   (new state values).
// While the hammer is in contact its force F excites each partial by F * combLevel before
// the turn, and the bank also returns the string value at the strike point,
// S = sum of comb * re.
//
// The arrays are processed four partials at a time in four single-precision lanes
// (partial k in lane k mod 4); each sum is ((lane0 + lane1) + lane2) + lane3. Within a
// lane the partials are accumulated in two interleaved chains so that consecutive
// groups do not wait for each other's additions.
#pragma once

#include <xmmintrin.h>

#include "engine/voice.h"

namespace kiro {

struct PartialBankSums {
    float a = 0.0f;       // partial sum A
    float b = 0.0f;       // partial sum B
    float strike = 0.0f;  // string value at the strike point (hammer frames only)
};

namespace partial_bank_detail {

// ((lane0 + lane1) + lane2) + lane3.
inline float laneSum(__m128 v) {
    const float l0 = _mm_cvtss_f32(v);
    const float l1 = _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
    const float l2 = _mm_cvtss_f32(_mm_movehl_ps(v, v));
    const float l3 = _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
    return ((l0 + l1) + l2) + l3;
}

struct Accumulators {
    __m128 a = _mm_setzero_ps();
    __m128 b = _mm_setzero_ps();
    __m128 strike = _mm_setzero_ps();
};

// Turns partials k .. k+3 and adds them to acc.
template <bool kStrike>
inline void turnGroup(Voice& voice, int k, __m128 force, Accumulators& acc) {
    __m128 re = _mm_loadu_ps(voice.stateRe + k);
    if constexpr (kStrike) {
        re = _mm_add_ps(re, _mm_mul_ps(force, _mm_loadu_ps(voice.combLevel + k)));
    }
    const __m128 im = _mm_loadu_ps(voice.stateIm + k);
    const __m128 c = _mm_loadu_ps(voice.rotRe + k);
    const __m128 s = _mm_loadu_ps(voice.rotIm + k);
    const __m128 newIm = _mm_add_ps(_mm_mul_ps(re, s), _mm_mul_ps(im, c));
    const __m128 newRe = _mm_sub_ps(_mm_mul_ps(re, c), _mm_mul_ps(im, s));
    _mm_storeu_ps(voice.stateIm + k, newIm);
    _mm_storeu_ps(voice.stateRe + k, newRe);
    acc.a = _mm_add_ps(acc.a, _mm_mul_ps(_mm_loadu_ps(voice.mixA + k), newIm));
    acc.b = _mm_add_ps(acc.b, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(voice.mixC + k), newRe),
                                         _mm_mul_ps(_mm_loadu_ps(voice.mixB + k), newIm)));
    if constexpr (kStrike) {
        acc.strike = _mm_add_ps(acc.strike, _mm_mul_ps(_mm_loadu_ps(voice.comb + k), newRe));
    }
}

} // namespace partial_bank_detail

// Advances partials 0 .. paddedPartialCount-1 of the voice by one frame and returns their
// sums. kStrike: the hammer is in contact this frame (force = its force F, possibly 0).
template <bool kStrike>
inline PartialBankSums turnPartialBank(Voice& voice, float force) {
    using namespace partial_bank_detail;
    const int count = voice.paddedPartialCount;
    const __m128 f = _mm_set1_ps(force);
    Accumulators even;
    Accumulators odd;
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        turnGroup<kStrike>(voice, k, f, even);
        turnGroup<kStrike>(voice, k + 4, f, odd);
    }
    if (k < count) {
        turnGroup<kStrike>(voice, k, f, even);
    }
    PartialBankSums sums;
    sums.a = laneSum(_mm_add_ps(even.a, odd.a));
    sums.b = laneSum(_mm_add_ps(even.b, odd.b));
    if constexpr (kStrike) {
        sums.strike = laneSum(_mm_add_ps(even.strike, odd.strike));
    }
    return sums;
}

} // namespace kiro
