// The 8-wide form of the extra modes' run of frames (see extra_mode_lanes.h): eight modes
// to an AVX vector, their rows added back eight frames at a time. Compiled for AVX2
// without FMA, so that no product is fused into the sum after it; called only where
// partialBankRunsAvx2() holds.
#include <immintrin.h>

#include "engine/extra_mode_lanes.h"

#define KIRO_AVX2 __attribute__((target("avx2")))
#define KIRO_AVX2_INLINE KIRO_AVX2 __attribute__((always_inline)) inline

namespace kiro {

namespace {

// Turns kVectors vectors of eight modes (states re, im, held in registers) through frames
// first .. first+frames-1, keeping what each mode adds to each channel in rows 0 ..
// frames-1; with kHalfTail the last vector's upper four modes lie past the modes (and
// hold zeros) and are not kept. The levels from kLevels (ModeLevels); kDamps: with each
// mode's damping (else every damping is 1, see extraModesDamped).
template <int32_t kVectors, bool kHalfTail, ModeLevels kLevels, bool kDamps, int32_t kStride>
KIRO_AVX2_INLINE void turnFrames8(const SteadyExtraModes& modes, __m256 (&re)[kVectors], __m256 (&im)[kVectors],
                                  float (*addedA)[kStride], float (*addedB)[kStride], int32_t first, int32_t frames) {
    for (int32_t j = 0; j < frames; ++j) {
        for (int32_t v = 0; v < kVectors; ++v) {
            const int32_t m = 8 * v;
            __m256 level = _mm256_set1_ps(1.0f);
            if constexpr (kLevels == ModeLevels::kRamps) {
                const __m256 early = _mm256_loadu_ps(reinterpret_cast<const float*>(modes.earlyMask + m));
                level = _mm256_or_ps(_mm256_and_ps(early, _mm256_set1_ps(modes.early[first + j])),
                                     _mm256_andnot_ps(early, _mm256_set1_ps(modes.late[first + j])));
            } else if constexpr (kLevels == ModeLevels::kHeld) {
                level = _mm256_loadu_ps(modes.level + m);
            }
            __m256 addA = _mm256_sub_ps(_mm256_mul_ps(_mm256_loadu_ps(modes.gains[0] + m), re[v]),
                                        _mm256_mul_ps(_mm256_loadu_ps(modes.gains[1] + m), im[v]));
            __m256 addB = _mm256_sub_ps(_mm256_mul_ps(_mm256_loadu_ps(modes.gains[2] + m), re[v]),
                                        _mm256_mul_ps(_mm256_loadu_ps(modes.gains[3] + m), im[v]));
            if constexpr (kLevels != ModeLevels::kOne) {
                addA = _mm256_mul_ps(addA, level);
                addB = _mm256_mul_ps(addB, level);
            }
            if (kHalfTail && v == kVectors - 1) {
                _mm_store_ps(&addedA[j][m], _mm256_castps256_ps128(addA));
                _mm_store_ps(&addedB[j][m], _mm256_castps256_ps128(addB));
            } else {
                _mm256_storeu_ps(&addedA[j][m], addA);
                _mm256_storeu_ps(&addedB[j][m], addB);
            }
            const __m256 c = _mm256_loadu_ps(modes.poleCos + m);
            const __m256 s = _mm256_loadu_ps(modes.poleSin + m);
            __m256 nextRe = _mm256_sub_ps(_mm256_mul_ps(c, re[v]), _mm256_mul_ps(s, im[v]));
            __m256 nextIm = _mm256_add_ps(_mm256_mul_ps(c, im[v]), _mm256_mul_ps(s, re[v]));
            if constexpr (kDamps) {
                const __m256 damping = _mm256_loadu_ps(modes.damping + m);
                nextRe = _mm256_mul_ps(nextRe, damping);
                nextIm = _mm256_mul_ps(nextIm, damping);
            }
            re[v] = nextRe;
            im[v] = nextIm;
        }
    }
}

template <int32_t kVectors>
KIRO_AVX2_INLINE void loadStates8(const SteadyExtraModes& modes, __m256 (&re)[kVectors], __m256 (&im)[kVectors]) {
    for (int32_t v = 0; v < kVectors; ++v) {
        re[v] = _mm256_loadu_ps(modes.re + 8 * v);
        im[v] = _mm256_loadu_ps(modes.im + 8 * v);
    }
}

template <int32_t kVectors>
KIRO_AVX2_INLINE void storeStates8(SteadyExtraModes& modes, const __m256 (&re)[kVectors],
                                   const __m256 (&im)[kVectors]) {
    for (int32_t v = 0; v < kVectors; ++v) {
        _mm256_storeu_ps(modes.re + 8 * v, re[v]);
        _mm256_storeu_ps(modes.im + 8 * v, im[v]);
    }
}

template <int32_t kVectors, bool kHalfTail, ModeLevels kLevels, bool kDamps>
KIRO_AVX2 void turnModes8(SteadyExtraModes& modes, ExtraModeRows addedA, ExtraModeRows addedB, int32_t frames) {
    __m256 re[kVectors];
    __m256 im[kVectors];
    loadStates8(modes, re, im);
    turnFrames8<kVectors, kHalfTail, kLevels, kDamps>(modes, re, im, addedA, addedB, 0, frames);
    storeStates8(modes, re, im);
}

using ModesTurn = void (*)(SteadyExtraModes&, ExtraModeRows, ExtraModeRows, int32_t);
// By the number of quads of modes (1 to 5), with levels and damping as given.
template <ModeLevels kLevels, bool kDamps>
constexpr ModesTurn kTurnModes8[SteadyExtraModes::kModes / 4] = {
    turnModes8<1, true, kLevels, kDamps>, turnModes8<1, false, kLevels, kDamps>, turnModes8<2, true, kLevels, kDamps>,
    turnModes8<2, false, kLevels, kDamps>, turnModes8<3, true, kLevels, kDamps>};
// The tables above by levels (in ModeLevels order) and by damping.
constexpr const ModesTurn* kTurnModes8By[3][2] = {
    {kTurnModes8<ModeLevels::kRamps, false>, kTurnModes8<ModeLevels::kRamps, true>},
    {kTurnModes8<ModeLevels::kHeld, false>, kTurnModes8<ModeLevels::kHeld, true>},
    {kTurnModes8<ModeLevels::kOne, false>, kTurnModes8<ModeLevels::kOne, true>}};

// Four modes' additions to eight frames: r[k] holds frame k's row in its lower half and
// frame k+4's in its upper half; transposed within halves, c[j] holds mode j's additions
// to frames 0..3 | 4..7.
template <int32_t kStride>
KIRO_AVX2_INLINE void modeColumns8(const float (*added)[kStride], int32_t i, int32_t m, __m256 (&c)[4]) {
    __m256 r[4];
    for (int k = 0; k < 4; ++k) {
        r[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(&added[i + k][m])),
                                    _mm_load_ps(&added[i + k + 4][m]), 1);
    }
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    c[0] = _mm256_shuffle_ps(t0, t2, 0x44);
    c[1] = _mm256_shuffle_ps(t0, t2, 0xEE);
    c[2] = _mm256_shuffle_ps(t1, t3, 0x44);
    c[3] = _mm256_shuffle_ps(t1, t3, 0xEE);
}

// Adds the rows of frames i .. i+7 to their channel values, mode after mode.
template <int32_t kStride>
KIRO_AVX2_INLINE void addEightRows(const float (*added)[kStride], int32_t modeCount, float* channel, int32_t i) {
    __m256 sum = _mm256_loadu_ps(channel + i);
    for (int32_t m = 0; m < modeCount; m += 4) {
        __m256 c[4];
        modeColumns8(added, i, m, c);
        const int32_t left = modeCount - m;
        sum = _mm256_add_ps(sum, c[0]);
        if (left > 1) sum = _mm256_add_ps(sum, c[1]);
        if (left > 2) sum = _mm256_add_ps(sum, c[2]);
        if (left > 3) sum = _mm256_add_ps(sum, c[3]);
    }
    _mm256_storeu_ps(channel + i, sum);
}

// The run turned eight frames at a time, each eight added to the channels while the
// next eight turn (the additions wait on nothing of the modes' serial chain). With a
// single vector of modes each eight's additions come after the next eight's turn (its
// rows in the other of two blocks): placed right behind their own turn they wait for its
// last rows, hold the scheduler's places and keep the next turn from starting, so that
// the modes' one serial chain stalls; with more vectors the turn alone keeps the
// processor busy and one block of rows does.
template <int32_t kVectors, bool kHalfTail, ModeLevels kLevels, bool kDamps>
KIRO_AVX2 void turnAndAddModes8(SteadyExtraModes& modes, int32_t modeCount, float* channelA, float* channelB,
                                int32_t frames) {
    constexpr int32_t kBlocks = kVectors == 1 ? 2 : 1;
    alignas(64) float rowsA[kBlocks][8][ExtraModeBlockRows::kStride];
    alignas(64) float rowsB[kBlocks][8][ExtraModeBlockRows::kStride];
    __m256 re[kVectors];
    __m256 im[kVectors];
    loadStates8(modes, re, im);
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const int32_t block = (i / 8) % kBlocks;
        turnFrames8<kVectors, kHalfTail, kLevels, kDamps>(modes, re, im, rowsA[block], rowsB[block], i, 8);
        const int32_t behind = kBlocks - 1;  // frames i - 8 * behind .. are added now
        if (i >= 8 * behind) {
            const int32_t added = (block + behind) % kBlocks;
            addEightRows(rowsA[added], modeCount, channelA + i - 8 * behind, 0);
            addEightRows(rowsB[added], modeCount, channelB + i - 8 * behind, 0);
        }
    }
    const int32_t last = (i / 8) % kBlocks;
    turnFrames8<kVectors, kHalfTail, kLevels, kDamps>(modes, re, im, rowsA[last], rowsB[last], i, frames - i);
    if (kBlocks == 2 && i >= 8) {
        addEightRows(rowsA[1 - last], modeCount, channelA + i - 8, 0);
        addEightRows(rowsB[1 - last], modeCount, channelB + i - 8, 0);
    }
    addRowsOneByOne(rowsA[last], modeCount, channelA + i, frames - i);
    addRowsOneByOne(rowsB[last], modeCount, channelB + i, frames - i);
    storeStates8(modes, re, im);
}

using ModesTurnAndAdd = void (*)(SteadyExtraModes&, int32_t, float*, float*, int32_t);
template <ModeLevels kLevels, bool kDamps>
constexpr ModesTurnAndAdd kTurnAndAddModes8[SteadyExtraModes::kModes / 4] = {
    turnAndAddModes8<1, true, kLevels, kDamps>, turnAndAddModes8<1, false, kLevels, kDamps>,
    turnAndAddModes8<2, true, kLevels, kDamps>, turnAndAddModes8<2, false, kLevels, kDamps>,
    turnAndAddModes8<3, true, kLevels, kDamps>};
constexpr const ModesTurnAndAdd* kTurnAndAddModes8By[3][2] = {
    {kTurnAndAddModes8<ModeLevels::kRamps, false>, kTurnAndAddModes8<ModeLevels::kRamps, true>},
    {kTurnAndAddModes8<ModeLevels::kHeld, false>, kTurnAndAddModes8<ModeLevels::kHeld, true>},
    {kTurnAndAddModes8<ModeLevels::kOne, false>, kTurnAndAddModes8<ModeLevels::kOne, true>}};

} // namespace

void turnAndAddExtraModesAvx2(SteadyExtraModes& modes, int32_t modeCount, float* channelA, float* channelB,
                              int32_t frames, bool ramps) {
    const auto levels = static_cast<int>(modeLevelsOf(modes, modeCount, ramps));
    const int32_t quads = (modeCount + 3) / 4;
    kTurnAndAddModes8By[levels][extraModesDamped(modes, modeCount)][quads - 1](modes, modeCount, channelA, channelB,
                                                                               frames);
}

void turnExtraModesAvx2(SteadyExtraModes& modes, ExtraModeRows addedA, ExtraModeRows addedB, int32_t modeCount,
                        int32_t frames, bool ramps) {
    const auto levels = static_cast<int>(modeLevelsOf(modes, modeCount, ramps));
    const int32_t quads = (modeCount + 3) / 4;
    kTurnModes8By[levels][extraModesDamped(modes, modeCount)][quads - 1](modes, addedA, addedB, frames);
}

KIRO_AVX2 void addExtraModesAvx2(const float (*added)[SteadyExtraModes::kModes], int32_t modeCount, float* channel,
                                 int32_t frames) {
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        addEightRows(added, modeCount, channel, i);
    }
    addExtraModesSse(added + i, modeCount, channel + i, frames - i);
}

} // namespace kiro
