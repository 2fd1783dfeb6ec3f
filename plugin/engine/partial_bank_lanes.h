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

// The lane sums of four frames at once, each as laneSum forms it, into sums[0 .. n-1].
inline void laneSums4(__m128 f0, __m128 f1, __m128 f2, __m128 f3, float* sums, int32_t n) {
    _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
    const __m128 total = _mm_add_ps(_mm_add_ps(_mm_add_ps(f0, f1), f2), f3);
    if (n == 4) {
        _mm_storeu_ps(sums, total);
        return;
    }
    float four[4];
    _mm_storeu_ps(four, total);
    for (int32_t j = 0; j < n; ++j) {
        sums[j] = four[j];
    }
}

// The lane sums of a run of frames, formed four frames at a time as the frames' lanes
// come in (frame i's into sumA[i] and sumB[i]).
class LaneSumsByFour {
public:
    LaneSumsByFour(float* sumA, float* sumB) : sumA_(sumA), sumB_(sumB) {}

    void add(int32_t i, __m128 a, __m128 b) {
        a_[i % 4] = a;
        b_[i % 4] = b;
        if (i % 4 == 3) {
            laneSums4(a_[0], a_[1], a_[2], a_[3], sumA_ + i - 3, 4);
            laneSums4(b_[0], b_[1], b_[2], b_[3], sumB_ + i - 3, 4);
        }
    }

    // After the last of `frames` frames: the sums of the frames past the last four.
    void finish(int32_t frames) {
        const int32_t rest = frames % 4;
        if (rest == 0) {
            return;
        }
        for (int32_t j = rest; j < 4; ++j) {
            a_[j] = _mm_setzero_ps();
            b_[j] = _mm_setzero_ps();
        }
        laneSums4(a_[0], a_[1], a_[2], a_[3], sumA_ + frames - rest, rest);
        laneSums4(b_[0], b_[1], b_[2], b_[3], sumB_ + frames - rest, rest);
    }

private:
    float* sumA_;
    float* sumB_;
    __m128 a_[4];
    __m128 b_[4];
};

} // namespace kiro::bank_lanes
