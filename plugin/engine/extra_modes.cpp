// The 4-wide form of the extra modes' run of frames (see extra_mode_lanes.h): four modes
// to an SSE vector, their rows added back four frames at a time.
#include <xmmintrin.h>

#include "engine/extra_mode_lanes.h"

namespace kiro {

namespace {

// Turns kVectors vectors of four modes (states re, im, held in registers) through frames
// first .. first+frames-1, keeping what each mode adds to each channel in rows 0 ..
// frames-1, the levels from kLevels; kDamps: with each mode's damping (else every damping
// is 1, see extraModesDamped).
template <int32_t kVectors, ModeLevels kLevels, bool kDamps, int32_t kStride>
inline void turnFrames(const SteadyExtraModes& modes, __m128 (&re)[kVectors], __m128 (&im)[kVectors],
                       float (*addedA)[kStride], float (*addedB)[kStride], int32_t first, int32_t frames) {
    for (int32_t j = 0; j < frames; ++j) {
        for (int32_t v = 0; v < kVectors; ++v) {
            const int32_t m = 4 * v;
            __m128 level = _mm_set1_ps(1.0f);
            if constexpr (kLevels == ModeLevels::kRamps) {
                const __m128 early = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(modes.earlyMask + m)));
                level = _mm_or_ps(_mm_and_ps(early, _mm_set1_ps(modes.early[first + j])),
                                  _mm_andnot_ps(early, _mm_set1_ps(modes.late[first + j])));
            } else if constexpr (kLevels == ModeLevels::kHeld) {
                level = _mm_loadu_ps(modes.level + m);
            }
            __m128 a = _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(modes.gains[0] + m), re[v]),
                                  _mm_mul_ps(_mm_loadu_ps(modes.gains[1] + m), im[v]));
            __m128 b = _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(modes.gains[2] + m), re[v]),
                                  _mm_mul_ps(_mm_loadu_ps(modes.gains[3] + m), im[v]));
            if constexpr (kLevels != ModeLevels::kOne) {
                a = _mm_mul_ps(a, level);
                b = _mm_mul_ps(b, level);
            }
            _mm_store_ps(&addedA[j][m], a);
            _mm_store_ps(&addedB[j][m], b);
            const __m128 c = _mm_loadu_ps(modes.poleCos + m);
            const __m128 s = _mm_loadu_ps(modes.poleSin + m);
            __m128 nextRe = _mm_sub_ps(_mm_mul_ps(c, re[v]), _mm_mul_ps(s, im[v]));
            __m128 nextIm = _mm_add_ps(_mm_mul_ps(c, im[v]), _mm_mul_ps(s, re[v]));
            if constexpr (kDamps) {
                const __m128 damping = _mm_loadu_ps(modes.damping + m);
                nextRe = _mm_mul_ps(nextRe, damping);
                nextIm = _mm_mul_ps(nextIm, damping);
            }
            re[v] = nextRe;
            im[v] = nextIm;
        }
    }
}

template <int32_t kVectors>
inline void loadStates(const SteadyExtraModes& modes, __m128 (&re)[kVectors], __m128 (&im)[kVectors]) {
    for (int32_t v = 0; v < kVectors; ++v) {
        re[v] = _mm_loadu_ps(modes.re + 4 * v);
        im[v] = _mm_loadu_ps(modes.im + 4 * v);
    }
}

template <int32_t kVectors>
inline void storeStates(SteadyExtraModes& modes, const __m128 (&re)[kVectors], const __m128 (&im)[kVectors]) {
    for (int32_t v = 0; v < kVectors; ++v) {
        _mm_storeu_ps(modes.re + 4 * v, re[v]);
        _mm_storeu_ps(modes.im + 4 * v, im[v]);
    }
}

template <int32_t kVectors, ModeLevels kLevels, bool kDamps>
void turnSteadyModes(SteadyExtraModes& modes, ExtraModeRows addedA, ExtraModeRows addedB, int32_t frames) {
    __m128 re[kVectors];
    __m128 im[kVectors];
    loadStates(modes, re, im);
    turnFrames<kVectors, kLevels, kDamps>(modes, re, im, addedA, addedB, 0, frames);
    storeStates(modes, re, im);
}

// The four frames' additions of the modes m .. m+3 (rows r0 .. r3, one a frame), in mode
// order to the four frames' channel values in sum: of the modes below modeCount only.
inline __m128 addQuadInOrder(__m128 sum, __m128 r0, __m128 r1, __m128 r2, __m128 r3, int32_t left) {
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    sum = _mm_add_ps(sum, r0);
    if (left > 1) sum = _mm_add_ps(sum, r1);
    if (left > 2) sum = _mm_add_ps(sum, r2);
    if (left > 3) sum = _mm_add_ps(sum, r3);
    return sum;
}

template <int32_t kStride>
inline __m128 addQuadRowsInOrder(__m128 sum, const float (*added)[kStride], int32_t m, int32_t left) {
    return addQuadInOrder(sum, _mm_load_ps(&added[0][m]), _mm_load_ps(&added[1][m]), _mm_load_ps(&added[2][m]),
                          _mm_load_ps(&added[3][m]), left);
}

// Adds each frame's row to its channel value, mode after mode. Four frames go at once:
// their rows of four modes, transposed, give each mode's additions to the four frames,
// added in turn to the four channel values.
template <int32_t kStride>
inline void addRowsInOrder(const float (*added)[kStride], int32_t modeCount, float* channel, int32_t frames) {
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        __m128 sum = _mm_loadu_ps(channel + i);
        for (int32_t m = 0; m < modeCount; m += 4) {
            sum = addQuadRowsInOrder(sum, added + i, m, modeCount - m);
        }
        _mm_storeu_ps(channel + i, sum);
    }
    addRowsOneByOne(added + i, modeCount, channel + i, frames - i);
}

// Four frames' rows of kVectors quads of modes added to both channels as addRowsInOrder
// adds them, channel A's chain of sums and then channel B's (side by side they were
// slower with two quads of modes, the most frequent count); all quads but the last are
// whole, so only the last one looks at the mode count.
template <int32_t kVectors, int32_t kStride>
inline void addFourRowsToBoth(const float (*addedA)[kStride], const float (*addedB)[kStride], int32_t modeCount,
                              float* channelA, float* channelB) {
    __m128 sumA = _mm_loadu_ps(channelA);
    for (int32_t v = 0; v < kVectors; ++v) {
        sumA = addQuadRowsInOrder(sumA, addedA, 4 * v, v + 1 < kVectors ? 4 : modeCount - 4 * v);
    }
    _mm_storeu_ps(channelA, sumA);
    __m128 sumB = _mm_loadu_ps(channelB);
    for (int32_t v = 0; v < kVectors; ++v) {
        sumB = addQuadRowsInOrder(sumB, addedB, 4 * v, v + 1 < kVectors ? 4 : modeCount - 4 * v);
    }
    _mm_storeu_ps(channelB, sumB);
}

// The run turned four frames at a time, each four added to the channels while the next
// four turn (the additions wait on nothing of the modes' serial chain).
template <int32_t kVectors, ModeLevels kLevels, bool kDamps>
void turnAndAddSteadyModes(SteadyExtraModes& modes, int32_t modeCount, float* channelA, float* channelB,
                           int32_t frames) {
    alignas(64) float rowsA[4][ExtraModeBlockRows::kStride];
    alignas(64) float rowsB[4][ExtraModeBlockRows::kStride];
    __m128 re[kVectors];
    __m128 im[kVectors];
    loadStates(modes, re, im);
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        turnFrames<kVectors, kLevels, kDamps>(modes, re, im, rowsA, rowsB, i, 4);
        addFourRowsToBoth<kVectors>(rowsA, rowsB, modeCount, channelA + i, channelB + i);
    }
    turnFrames<kVectors, kLevels, kDamps>(modes, re, im, rowsA, rowsB, i, frames - i);
    addRowsOneByOne(rowsA, modeCount, channelA + i, frames - i);
    addRowsOneByOne(rowsB, modeCount, channelB + i, frames - i);
    storeStates(modes, re, im);
}

// By the number of quads of modes (1 to 5), with levels and damping as given.
using SteadyModesTurn = void (*)(SteadyExtraModes&, ExtraModeRows, ExtraModeRows, int32_t);
template <ModeLevels kLevels, bool kDamps>
constexpr SteadyModesTurn kTurnSteadyModes[SteadyExtraModes::kModes / 4] = {
    turnSteadyModes<1, kLevels, kDamps>, turnSteadyModes<2, kLevels, kDamps>, turnSteadyModes<3, kLevels, kDamps>,
    turnSteadyModes<4, kLevels, kDamps>, turnSteadyModes<5, kLevels, kDamps>};

using SteadyModesTurnAndAdd = void (*)(SteadyExtraModes&, int32_t, float*, float*, int32_t);
template <ModeLevels kLevels, bool kDamps>
constexpr SteadyModesTurnAndAdd kTurnAndAddSteadyModes[SteadyExtraModes::kModes / 4] = {
    turnAndAddSteadyModes<1, kLevels, kDamps>, turnAndAddSteadyModes<2, kLevels, kDamps>,
    turnAndAddSteadyModes<3, kLevels, kDamps>, turnAndAddSteadyModes<4, kLevels, kDamps>,
    turnAndAddSteadyModes<5, kLevels, kDamps>};

// The tables above by levels (in ModeLevels order) and by damping.
constexpr const SteadyModesTurn* kTurnSteadyModesBy[3][2] = {
    {kTurnSteadyModes<ModeLevels::kRamps, false>, kTurnSteadyModes<ModeLevels::kRamps, true>},
    {kTurnSteadyModes<ModeLevels::kHeld, false>, kTurnSteadyModes<ModeLevels::kHeld, true>},
    {kTurnSteadyModes<ModeLevels::kOne, false>, kTurnSteadyModes<ModeLevels::kOne, true>}};
constexpr const SteadyModesTurnAndAdd* kTurnAndAddSteadyModesBy[3][2] = {
    {kTurnAndAddSteadyModes<ModeLevels::kRamps, false>, kTurnAndAddSteadyModes<ModeLevels::kRamps, true>},
    {kTurnAndAddSteadyModes<ModeLevels::kHeld, false>, kTurnAndAddSteadyModes<ModeLevels::kHeld, true>},
    {kTurnAndAddSteadyModes<ModeLevels::kOne, false>, kTurnAndAddSteadyModes<ModeLevels::kOne, true>}};

} // namespace

void turnExtraModesSse(SteadyExtraModes& modes, ExtraModeRows addedA, ExtraModeRows addedB, int32_t modeCount,
                       int32_t frames, bool ramps) {
    const auto levels = static_cast<int>(modeLevelsOf(modes, modeCount, ramps));
    const bool damps = extraModesDamped(modes, modeCount);
    kTurnSteadyModesBy[levels][damps][(modeCount + 3) / 4 - 1](modes, addedA, addedB, frames);
}

void addExtraModesSse(const float (*added)[SteadyExtraModes::kModes], int32_t modeCount, float* channel,
                      int32_t frames) {
    addRowsInOrder(added, modeCount, channel, frames);
}

void turnAndAddExtraModesSse(SteadyExtraModes& modes, int32_t modeCount, float* channelA, float* channelB,
                             int32_t frames, bool ramps) {
    const auto levels = static_cast<int>(modeLevelsOf(modes, modeCount, ramps));
    const bool damps = extraModesDamped(modes, modeCount);
    kTurnAndAddSteadyModesBy[levels][damps][(modeCount + 3) / 4 - 1](modes, modeCount, channelA, channelB, frames);
}

} // namespace kiro
