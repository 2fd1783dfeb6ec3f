// How every partial bank kernel forms a sum from its four lanes, shared by the kernels
// (each compiles it for its own instruction set).
#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace kiro::bank_lanes {

// ((lane0 + lane1) + lane2) + lane3.
inline float laneSum(__m128 v) {
    const float l0 = _mm_cvtss_f32(v);
    const float l1 = _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
    const float l2 = _mm_cvtss_f32(_mm_movehl_ps(v, v));
    const float l3 = _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
    return ((l0 + l1) + l2) + l3;
}

// The lane sums of four frames at once, each as laneSum forms it.
inline __m128 laneTotals4(__m128 f0, __m128 f1, __m128 f2, __m128 f3) {
    _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(f0, f1), f2), f3);
}

// Stores the first n of four frames' sums (n from 1 to 4).
inline void storeSums4(__m128 total, float* sums, int32_t n) {
    if (n == 4) {
        _mm_storeu_ps(sums, total);
        return;
    }
    // The first n of them (fewer than four) without a copy through memory: two, then one.
    __m128 rest = total;
    if (n >= 2) {
        _mm_storel_pi(reinterpret_cast<__m64*>(sums), rest);
        rest = _mm_movehl_ps(rest, rest);
        sums += 2;
    }
    if (n % 2 != 0) {
        _mm_store_ss(sums, rest);
    }
}

// The lane sums of four frames, each as laneSum forms it, into sums[0 .. n-1].
inline void laneSums4(__m128 f0, __m128 f1, __m128 f2, __m128 f3, float* sums, int32_t n) {
    storeSums4(laneTotals4(f0, f1, f2, f3), sums, n);
}

} // namespace kiro::bank_lanes
