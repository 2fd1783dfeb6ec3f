// The 16-wide form of the extra modes' run of frames (see extra_mode_lanes.h): up to
// sixteen modes to an AVX-512 vector, their rows added back sixteen frames at a time
// (fewer modes and the frames left over go 8-wide). AVX-512F brings FMA with it: every
// product that feeds a sum passes an empty asm barrier, so that g++ cannot fuse them.
// Called only where partialBankRunsAvx512() holds.
#include <immintrin.h>

#include "engine/extra_mode_lanes.h"

#define KIRO_AVX512 __attribute__((target("avx512f")))

// GCC 12's AVX-512 intrinsics fill the lanes they leave from a self-initialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace kiro {

namespace {

// A product rounded on its own: g++ does not see through the barrier to fuse it.
KIRO_AVX512 inline __m512 product(__m512 a, __m512 b) {
    __m512 p = _mm512_mul_ps(a, b);
    __asm__("" : "+v"(p));
    return p;
}

// Turns kVectors vectors of sixteen modes through `frames` frames, their states held in
// registers from frame to frame, keeping what each mode adds to each channel; with
// kQuarterTail the last vector holds only four modes of the rows (the rest are zeros).
// kRamps: with each frame's ramp levels (else each mode's level holds).
template <int32_t kVectors, bool kQuarterTail, bool kRamps>
KIRO_AVX512 void turnModes16(SteadyExtraModes& modes, ExtraModeRows addedA, ExtraModeRows addedB, int32_t frames) {
    __m512 re[kVectors];
    __m512 im[kVectors];
    for (int32_t v = 0; v < kVectors; ++v) {
        re[v] = _mm512_loadu_ps(modes.re + 16 * v);
        im[v] = _mm512_loadu_ps(modes.im + 16 * v);
    }
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t v = 0; v < kVectors; ++v) {
            const int32_t m = 16 * v;
            __m512 level;
            if constexpr (kRamps) {
                const __m512i early = _mm512_loadu_si512(modes.earlyMask + m);
                level = _mm512_mask_blend_ps(_mm512_test_epi32_mask(early, early), _mm512_set1_ps(modes.late[i]),
                                             _mm512_set1_ps(modes.early[i]));
            } else {
                level = _mm512_loadu_ps(modes.level + m);
            }
            const __m512 a = _mm512_sub_ps(product(_mm512_loadu_ps(modes.gains[0] + m), re[v]),
                                           product(_mm512_loadu_ps(modes.gains[1] + m), im[v]));
            const __m512 b = _mm512_sub_ps(product(_mm512_loadu_ps(modes.gains[2] + m), re[v]),
                                           product(_mm512_loadu_ps(modes.gains[3] + m), im[v]));
            const __m512 addA = _mm512_mul_ps(a, level);
            const __m512 addB = _mm512_mul_ps(b, level);
            if (kQuarterTail && v == kVectors - 1) {
                _mm512_mask_storeu_ps(&addedA[i][m], 0x000F, addA);
                _mm512_mask_storeu_ps(&addedB[i][m], 0x000F, addB);
            } else {
                _mm512_storeu_ps(&addedA[i][m], addA);
                _mm512_storeu_ps(&addedB[i][m], addB);
            }
            const __m512 c = _mm512_loadu_ps(modes.poleCos + m);
            const __m512 s = _mm512_loadu_ps(modes.poleSin + m);
            const __m512 damping = _mm512_loadu_ps(modes.damping + m);
            const __m512 nextRe = _mm512_mul_ps(_mm512_sub_ps(product(c, re[v]), product(s, im[v])), damping);
            const __m512 nextIm = _mm512_mul_ps(_mm512_add_ps(product(c, im[v]), product(s, re[v])), damping);
            re[v] = nextRe;
            im[v] = nextIm;
        }
    }
    for (int32_t v = 0; v < kVectors; ++v) {
        _mm512_storeu_ps(modes.re + 16 * v, re[v]);
        _mm512_storeu_ps(modes.im + 16 * v, im[v]);
    }
}

using ModesTurn = void (*)(SteadyExtraModes&, ExtraModeRows, ExtraModeRows, int32_t);
// By ramps and by the number of quads of modes, from 3 to 5 (a row of 20 takes a whole
// vector of 16 at its start; the modes past 12 of three quads are zeros).
template <bool kRamps>
constexpr ModesTurn kTurnModes16[3] = {turnModes16<1, false, kRamps>, turnModes16<1, false, kRamps>,
                                       turnModes16<2, true, kRamps>};

// Four modes' additions to sixteen frames: r[k] holds the rows of frames k, k+4, k+8 and
// k+12 in its four quarters; transposed within quarters, c[j] holds mode j's additions
// to frames 0..3 | 4..7 | 8..11 | 12..15.
KIRO_AVX512 inline void modeColumns16(const float (*added)[SteadyExtraModes::kModes], int32_t i, int32_t m,
                                      __m512 (&c)[4]) {
    __m512 r[4];
    for (int k = 0; k < 4; ++k) {
        __m512 row = _mm512_castps128_ps512(_mm_load_ps(&added[i + k][m]));
        row = _mm512_insertf32x4(row, _mm_load_ps(&added[i + k + 4][m]), 1);
        row = _mm512_insertf32x4(row, _mm_load_ps(&added[i + k + 8][m]), 2);
        r[k] = _mm512_insertf32x4(row, _mm_load_ps(&added[i + k + 12][m]), 3);
    }
    const __m512 t0 = _mm512_unpacklo_ps(r[0], r[1]);
    const __m512 t1 = _mm512_unpackhi_ps(r[0], r[1]);
    const __m512 t2 = _mm512_unpacklo_ps(r[2], r[3]);
    const __m512 t3 = _mm512_unpackhi_ps(r[2], r[3]);
    c[0] = _mm512_shuffle_ps(t0, t2, 0x44);
    c[1] = _mm512_shuffle_ps(t0, t2, 0xEE);
    c[2] = _mm512_shuffle_ps(t1, t3, 0x44);
    c[3] = _mm512_shuffle_ps(t1, t3, 0xEE);
}

} // namespace

void turnExtraModesAvx512(SteadyExtraModes& modes, ExtraModeRows addedA, ExtraModeRows addedB, int32_t modeCount,
                          int32_t frames, bool ramps) {
    const int32_t quads = (modeCount + 3) / 4;
    if (quads <= 2) {
        turnExtraModesAvx2(modes, addedA, addedB, modeCount, frames, ramps);
        return;
    }
    (ramps ? kTurnModes16<true> : kTurnModes16<false>)[quads - 3](modes, addedA, addedB, frames);
}

KIRO_AVX512 void addExtraModesAvx512(const float (*added)[SteadyExtraModes::kModes], int32_t modeCount,
                                     float* channel, int32_t frames) {
    int32_t i = 0;
    for (; i + 16 <= frames; i += 16) {
        __m512 sum = _mm512_loadu_ps(channel + i);
        for (int32_t m = 0; m < modeCount; m += 4) {
            __m512 c[4];
            modeColumns16(added, i, m, c);
            const int32_t left = modeCount - m;
            sum = _mm512_add_ps(sum, c[0]);
            if (left > 1) sum = _mm512_add_ps(sum, c[1]);
            if (left > 2) sum = _mm512_add_ps(sum, c[2]);
            if (left > 3) sum = _mm512_add_ps(sum, c[3]);
        }
        _mm512_storeu_ps(channel + i, sum);
    }
    addExtraModesAvx2(added + i, modeCount, channel + i, frames - i);
}

} // namespace kiro
