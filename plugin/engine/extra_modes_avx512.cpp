// The 16-wide form of the extra modes' run of frames (see extra_mode_lanes.h): up to
// sixteen modes to an AVX-512 vector, their rows added back sixteen frames at a time
// (fewer modes and the frames left over go 8-wide). AVX-512F brings FMA with it: every
// product that feeds a sum passes an empty asm barrier, so that g++ cannot fuse them.
// Called only where partialBankRunsAvx512() holds.
#include <immintrin.h>

#include "engine/extra_mode_lanes.h"

#define KIRO_AVX512 __attribute__((target("avx512f")))
#define KIRO_AVX512_INLINE KIRO_AVX512 __attribute__((always_inline)) inline

// GCC 12's AVX-512 intrinsics fill the lanes they leave from a self-initialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace kiro {

namespace {

// A product rounded on its own: g++ does not see through the barrier to fuse it.
KIRO_AVX512_INLINE __m512 product(__m512 a, __m512 b) {
    __m512 p = _mm512_mul_ps(a, b);
    __asm__("" : "+v"(p));
    return p;
}

// Turns kVectors vectors of sixteen modes (states re, im, held in registers) through
// frames first .. first+frames-1, keeping what each mode adds to each channel in rows 0
// .. frames-1; with kQuarterTail the last vector holds only four modes (the rest are
// zeros, not kept). kRamps: with each frame's ramp levels (else each mode's level holds);
// kDamps: with each mode's damping (else every damping is 1, see extraModesDamped).
template <int32_t kVectors, bool kQuarterTail, bool kRamps, bool kDamps, int32_t kStride>
KIRO_AVX512_INLINE void turnFrames16(const SteadyExtraModes& modes, __m512 (&re)[kVectors], __m512 (&im)[kVectors],
                                     float (*addedA)[kStride], float (*addedB)[kStride], int32_t first,
                                     int32_t frames) {
    for (int32_t j = 0; j < frames; ++j) {
        for (int32_t v = 0; v < kVectors; ++v) {
            const int32_t m = 16 * v;
            __m512 level;
            if constexpr (kRamps) {
                const __m512i early = _mm512_loadu_si512(modes.earlyMask + m);
                level = _mm512_mask_blend_ps(_mm512_test_epi32_mask(early, early), _mm512_set1_ps(modes.late[first + j]),
                                             _mm512_set1_ps(modes.early[first + j]));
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
                _mm512_mask_storeu_ps(&addedA[j][m], 0x000F, addA);
                _mm512_mask_storeu_ps(&addedB[j][m], 0x000F, addB);
            } else {
                _mm512_storeu_ps(&addedA[j][m], addA);
                _mm512_storeu_ps(&addedB[j][m], addB);
            }
            const __m512 c = _mm512_loadu_ps(modes.poleCos + m);
            const __m512 s = _mm512_loadu_ps(modes.poleSin + m);
            __m512 nextRe = _mm512_sub_ps(product(c, re[v]), product(s, im[v]));
            __m512 nextIm = _mm512_add_ps(product(c, im[v]), product(s, re[v]));
            if constexpr (kDamps) {
                const __m512 damping = _mm512_loadu_ps(modes.damping + m);
                nextRe = _mm512_mul_ps(nextRe, damping);
                nextIm = _mm512_mul_ps(nextIm, damping);
            }
            re[v] = nextRe;
            im[v] = nextIm;
        }
    }
}

template <int32_t kVectors>
KIRO_AVX512_INLINE void loadStates16(const SteadyExtraModes& modes, __m512 (&re)[kVectors], __m512 (&im)[kVectors]) {
    for (int32_t v = 0; v < kVectors; ++v) {
        re[v] = _mm512_loadu_ps(modes.re + 16 * v);
        im[v] = _mm512_loadu_ps(modes.im + 16 * v);
    }
}

template <int32_t kVectors>
KIRO_AVX512_INLINE void storeStates16(SteadyExtraModes& modes, const __m512 (&re)[kVectors],
                                      const __m512 (&im)[kVectors]) {
    for (int32_t v = 0; v < kVectors; ++v) {
        _mm512_storeu_ps(modes.re + 16 * v, re[v]);
        _mm512_storeu_ps(modes.im + 16 * v, im[v]);
    }
}

template <int32_t kVectors, bool kQuarterTail, bool kRamps, bool kDamps>
KIRO_AVX512 void turnModes16(SteadyExtraModes& modes, ExtraModeRows addedA, ExtraModeRows addedB, int32_t frames) {
    __m512 re[kVectors];
    __m512 im[kVectors];
    loadStates16(modes, re, im);
    turnFrames16<kVectors, kQuarterTail, kRamps, kDamps>(modes, re, im, addedA, addedB, 0, frames);
    storeStates16(modes, re, im);
}

using ModesTurn = void (*)(SteadyExtraModes&, ExtraModeRows, ExtraModeRows, int32_t);
// By the number of quads of modes, from 3 to 5 (a row of 20 takes a whole vector of 16 at
// its start; the modes past 12 of three quads are zeros), with ramps and damping as given.
template <bool kRamps, bool kDamps>
constexpr ModesTurn kTurnModes16[3] = {turnModes16<1, false, kRamps, kDamps>, turnModes16<1, false, kRamps, kDamps>,
                                       turnModes16<2, true, kRamps, kDamps>};
// The tables above by ramps and by damping.
constexpr const ModesTurn* kTurnModes16By[2][2] = {{kTurnModes16<false, false>, kTurnModes16<false, true>},
                                                   {kTurnModes16<true, false>, kTurnModes16<true, true>}};

// Four modes' additions to sixteen frames: r[k] holds the rows of frames k, k+4, k+8 and
// k+12 in its four quarters; transposed within quarters, c[j] holds mode j's additions
// to frames 0..3 | 4..7 | 8..11 | 12..15.
template <int32_t kStride>
KIRO_AVX512_INLINE void modeColumns16(const float (*added)[kStride], int32_t i, int32_t m, __m512 (&c)[4]) {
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

// Adds the rows of frames i .. i+15 to their channel values, mode after mode.
template <int32_t kStride>
KIRO_AVX512_INLINE void addSixteenRows(const float (*added)[kStride], int32_t modeCount, float* channel, int32_t i) {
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

// The run turned sixteen frames at a time, each sixteen added to the channels while the
// next sixteen turn (the additions wait on nothing of the modes' serial chain).
template <int32_t kVectors, bool kQuarterTail, bool kRamps, bool kDamps>
KIRO_AVX512 void turnAndAddModes16(SteadyExtraModes& modes, int32_t modeCount, float* channelA, float* channelB,
                                   int32_t frames) {
    alignas(64) float rowsA[16][ExtraModeBlockRows::kStride];
    alignas(64) float rowsB[16][ExtraModeBlockRows::kStride];
    __m512 re[kVectors];
    __m512 im[kVectors];
    loadStates16(modes, re, im);
    int32_t i = 0;
    for (; i + 16 <= frames; i += 16) {
        turnFrames16<kVectors, kQuarterTail, kRamps, kDamps>(modes, re, im, rowsA, rowsB, i, 16);
        addSixteenRows(rowsA, modeCount, channelA + i, 0);
        addSixteenRows(rowsB, modeCount, channelB + i, 0);
    }
    turnFrames16<kVectors, kQuarterTail, kRamps, kDamps>(modes, re, im, rowsA, rowsB, i, frames - i);
    addRowsOneByOne(rowsA, modeCount, channelA + i, frames - i);
    addRowsOneByOne(rowsB, modeCount, channelB + i, frames - i);
    storeStates16(modes, re, im);
}

using ModesTurnAndAdd = void (*)(SteadyExtraModes&, int32_t, float*, float*, int32_t);
template <bool kRamps, bool kDamps>
constexpr ModesTurnAndAdd kTurnAndAddModes16[3] = {turnAndAddModes16<1, false, kRamps, kDamps>,
                                                   turnAndAddModes16<1, false, kRamps, kDamps>,
                                                   turnAndAddModes16<2, true, kRamps, kDamps>};
constexpr const ModesTurnAndAdd* kTurnAndAddModes16By[2][2] = {
    {kTurnAndAddModes16<false, false>, kTurnAndAddModes16<false, true>},
    {kTurnAndAddModes16<true, false>, kTurnAndAddModes16<true, true>}};

} // namespace

void turnAndAddExtraModesAvx512(SteadyExtraModes& modes, int32_t modeCount, float* channelA, float* channelB,
                                int32_t frames, bool ramps) {
    const int32_t quads = (modeCount + 3) / 4;
    if (quads <= 2) {
        turnAndAddExtraModesAvx2(modes, modeCount, channelA, channelB, frames, ramps);
        return;
    }
    kTurnAndAddModes16By[ramps][extraModesDamped(modes, modeCount)][quads - 3](modes, modeCount, channelA, channelB,
                                                                               frames);
}

void turnExtraModesAvx512(SteadyExtraModes& modes, ExtraModeRows addedA, ExtraModeRows addedB, int32_t modeCount,
                          int32_t frames, bool ramps) {
    const int32_t quads = (modeCount + 3) / 4;
    if (quads <= 2) {
        turnExtraModesAvx2(modes, addedA, addedB, modeCount, frames, ramps);
        return;
    }
    kTurnModes16By[ramps][extraModesDamped(modes, modeCount)][quads - 3](modes, addedA, addedB, frames);
}

KIRO_AVX512 void addExtraModesAvx512(const float (*added)[SteadyExtraModes::kModes], int32_t modeCount,
                                     float* channel, int32_t frames) {
    int32_t i = 0;
    for (; i + 16 <= frames; i += 16) {
        addSixteenRows(added, modeCount, channel, i);
    }
    addExtraModesAvx2(added + i, modeCount, channel + i, frames - i);
}

} // namespace kiro
