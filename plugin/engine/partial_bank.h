// The partial bank: one frame of a voice's decaying complex oscillators.
//
// Every partial k turns by its rotation (rotRe, rotIm), which carries both its frequency
// and its per-frame decay, and feeds the voice's two partial sums:
//   A += mixA * im,   B += mixC * re + mixB * im   (new state values).
// While the hammer's contact window is open its force F excites each partial by
// F * combLevel before the turn, and the bank also returns the string value at the
// strike point, S = sum of comb * re.
//
// Partials 0 .. paddedPartialCount-1 (a multiple of 4) are turned. The sums are formed in
// four lanes, partial k in lane k mod 4, and each sum is ((lane0 + lane1) + lane2) +
// lane3; how a lane's partials are added up is the kernel's choice (several chains, so
// that consecutive groups need not wait for each other's additions).
//
// Each kernel also comes in a form that keeps every partial's own contribution to the
// sums of the frame (its terms) for the stages that weigh single partials: terms[2k] =
// mixA * im (to A) and terms[2k + 1] = mixC * re + mixB * im (to B), for all
// kVoicePartials partials (those past the padded count are not turned, their terms come
// from their states as they are). Its sums are those of the plain form, bit for bit.
//
// A weighted form turns the same way but weighs each partial's terms by gains[k] in the
// sums (the terms it keeps are unweighted): the stages that only scale single partials,
// and whose scales hold still through a pass, are folded into those gains. Its sums-only
// variant keeps no terms, for frames that run no other stage on the partial sums.
//
// A pass form turns the bank through several frames of a pass at once and keeps each
// frame's sums, bit for bit as that many calls of the plain form (no gains) or of the
// weighted sums-only form, whose gains may move along slopes through the pass (frame j
// of the pass weighs by gains[k] + j * slopes[k], as rampPartialGains forms them; the
// kernel's groups of partials whose gains hold still are weighed by their start gains,
// see movingGainGroups).
//
// Three kernels: 4-wide SSE, which every x86-64 processor runs, 8-wide AVX2 with fused
// multiply-add and 16-wide AVX-512 (on processors that run it at full clock); the widest
// one the processor and the system support is chosen once at start-up.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <bit>
#include <cstdint>
#include <utility>

#include "engine/extra_mode_lanes.h"
#include "engine/voice.h"

namespace kiro {

struct PartialBankSums {
    float a = 0.0f;       // partial sum A
    float b = 0.0f;       // partial sum B
    float strike = 0.0f;  // string value at the strike point (struck frames only)
};

// Advances the voice's partials by one frame and returns their sums.
using PartialBankFrame = PartialBankSums (*)(Voice& voice);
// The same in a frame of the hammer's contact window, with the hammer's force.
using PartialBankStruckFrame = PartialBankSums (*)(Voice& voice, float force);

// The same, keeping the partials' terms (2 * kVoicePartials floats).
using PartialBankTermsFrame = PartialBankSums (*)(Voice& voice, float* terms);
using PartialBankStruckTermsFrame = PartialBankSums (*)(Voice& voice, float force, float* terms);
// The weighted form (gains: kVoicePartials floats), keeping the terms.
using PartialBankWeightedFrame = PartialBankSums (*)(Voice& voice, const float* gains, float* terms);
using PartialBankStruckWeightedFrame = PartialBankSums (*)(Voice& voice, float force, const float* gains,
                                                          float* terms);
// The weighted form's sums alone, without the terms.
using PartialBankWeightedSumsFrame = PartialBankSums (*)(Voice& voice, const float* gains);
using PartialBankStruckWeightedSumsFrame = PartialBankSums (*)(Voice& voice, float force, const float* gains);
// The struck weighted form whose gains move along slopes through the pass: the gains of
// frame `frame` are gains[k] + frame * slopes[k] (as rampPartialGains forms them), formed
// inside the kernel. The same sums (and terms) as the weighted form given those gains.
using PartialBankStruckRampedFrame = PartialBankSums (*)(Voice& voice, float force, const float* gains,
                                                        const float* slopes, int32_t frame, float* terms);
using PartialBankStruckRampedSumsFrame = PartialBankSums (*)(Voice& voice, float force, const float* gains,
                                                            const float* slopes, int32_t frame);
// Frames first .. first+frames-1 of a pass (frames at most kMaxChunkFrames), their sums
// into sumA[0 ..] and sumB[0 ..]; gains null for the plain form, slopes null for gains
// that hold still.
using PartialBankPass = void (*)(Voice& voice, const float* gains, const float* slopes, int32_t first,
                                 int32_t frames, float* sumA, float* sumB);

// Where a pass form takes its gains from.
enum class PassGains { kNone, kFixed, kRamped };

// The groups of `width` partials among partials 0 .. count-1 (count a multiple of 4, at
// most 64) whose ramped gains move: bit g is set unless every partial k of group g holds
// its start gain in every frame, start + frame * slope == start bit for bit. That is so
// when its slope is a zero: frame * slope is then a zero of the slope's sign (frame >= 0),
// the same zero as the slope, so start + slope must be start (it is but for a start of -0
// with a slope of +0, which give +0). The pass forms turn the groups that hold with their
// start gains, as with fixed gains, and give the same sums.
inline uint32_t movingGainGroups(const float* gains, const float* slopes, int32_t count, int32_t width) {
    // Each group's partials, four at a time: a lane moves where its slope is not a zero
    // or its start plus its slope is not its start; bit g goes with group g directly.
    uint32_t moving = 0;
    for (int32_t k = 0; k < count; k += width) {
        __m128i moves = _mm_setzero_si128();
        for (int32_t q = k; q < k + width && q < count; q += 4) {
            const __m128 start = _mm_loadu_ps(gains + q);
            const __m128 slope = _mm_loadu_ps(slopes + q);
            const __m128i held =
                _mm_cmpeq_epi32(_mm_castps_si128(_mm_add_ps(start, slope)), _mm_castps_si128(start));
            const __m128i sloped = _mm_castps_si128(_mm_cmpneq_ps(slope, _mm_setzero_ps()));
            moves = _mm_or_si128(moves, _mm_or_si128(sloped, _mm_andnot_si128(held, _mm_set1_epi32(-1))));
        }
        moving |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(moves)) != 0) << (k / width);
    }
    return moving;
}

// The gains of a group that holds still in a pass form with gains from kGains.
constexpr PassGains heldGains(PassGains gains) { return gains == PassGains::kRamped ? PassGains::kFixed : gains; }

// The sets of moving groups among kGroups groups (bit g: group g moves) that a pass form
// with gains from kGains tells apart: all of them with ramped gains, else only none.
template <PassGains kGains, int kGroups>
constexpr auto movingGroupSets() {
    return std::make_integer_sequence<unsigned, kGains == PassGains::kRamped ? (1u << kGroups) : 1u>();
}

// One frame of a voice's quadrature bands (see processQuadratureBands), which go with the
// kernel: one complex value at a time beside the 4-wide bank, both outputs' values in
// one AVX vector beside the 8-wide and 16-wide ones.
using QuadratureBandsFrame = void (*)(QuadratureBands& bands, float& left, float& right, bool damped,
                                      double gainTracking);

struct PartialBankKernel {
    PartialBankFrame turn;
    PartialBankStruckFrame turnStruck;
    PartialBankTermsFrame turnKeepingTerms;
    PartialBankStruckTermsFrame turnStruckKeepingTerms;
    PartialBankWeightedFrame turnWeighted;
    PartialBankStruckWeightedFrame turnStruckWeighted;
    PartialBankWeightedSumsFrame turnWeightedSums;
    PartialBankStruckWeightedSumsFrame turnStruckWeightedSums;
    PartialBankStruckRampedFrame turnStruckRamped;
    PartialBankStruckRampedSumsFrame turnStruckRampedSums;
    PartialBankPass turnPass;
    QuadratureBandsFrame quadratureBands;
    ExtraModesTurn turnExtraModes;  // the voices' extra modes, as wide as the bank
    ExtraModesAdd addExtraModes;
    ExtraModesTurnAndAdd turnAndAddExtraModes;
    const char* name;
};

// The 4-wide kernel of the x86-64 baseline.
PartialBankSums turnPartialBankSse(Voice& voice);
PartialBankSums turnStruckPartialBankSse(Voice& voice, float force);
PartialBankSums turnPartialBankSseKeepingTerms(Voice& voice, float* terms);
PartialBankSums turnStruckPartialBankSseKeepingTerms(Voice& voice, float force, float* terms);
PartialBankSums turnPartialBankSseWeighted(Voice& voice, const float* gains, float* terms);
PartialBankSums turnStruckPartialBankSseWeighted(Voice& voice, float force, const float* gains, float* terms);
PartialBankSums turnPartialBankSseWeightedSums(Voice& voice, const float* gains);
PartialBankSums turnStruckPartialBankSseWeightedSums(Voice& voice, float force, const float* gains);
PartialBankSums turnStruckPartialBankSseRamped(Voice& voice, float force, const float* gains, const float* slopes,
                                               int32_t frame, float* terms);
PartialBankSums turnStruckPartialBankSseRampedSums(Voice& voice, float force, const float* gains,
                                                   const float* slopes, int32_t frame);
void turnPartialBankSsePass(Voice& voice, const float* gains, const float* slopes, int32_t first, int32_t frames,
                            float* sumA, float* sumB);
// The 8-wide kernel; only to be called where the processor runs AVX2 and FMA.
PartialBankSums turnPartialBankAvx2(Voice& voice);
PartialBankSums turnStruckPartialBankAvx2(Voice& voice, float force);
PartialBankSums turnPartialBankAvx2KeepingTerms(Voice& voice, float* terms);
PartialBankSums turnStruckPartialBankAvx2KeepingTerms(Voice& voice, float force, float* terms);
PartialBankSums turnPartialBankAvx2Weighted(Voice& voice, const float* gains, float* terms);
PartialBankSums turnStruckPartialBankAvx2Weighted(Voice& voice, float force, const float* gains, float* terms);
PartialBankSums turnPartialBankAvx2WeightedSums(Voice& voice, const float* gains);
PartialBankSums turnStruckPartialBankAvx2WeightedSums(Voice& voice, float force, const float* gains);
PartialBankSums turnStruckPartialBankAvx2Ramped(Voice& voice, float force, const float* gains, const float* slopes,
                                               int32_t frame, float* terms);
PartialBankSums turnStruckPartialBankAvx2RampedSums(Voice& voice, float force, const float* gains,
                                                   const float* slopes, int32_t frame);
void turnPartialBankAvx2Pass(Voice& voice, const float* gains, const float* slopes, int32_t first, int32_t frames,
                             float* sumA, float* sumB);
// The 16-wide kernel; only to be called where the processor runs AVX-512F.
PartialBankSums turnPartialBankAvx512(Voice& voice);
PartialBankSums turnStruckPartialBankAvx512(Voice& voice, float force);
PartialBankSums turnPartialBankAvx512KeepingTerms(Voice& voice, float* terms);
PartialBankSums turnStruckPartialBankAvx512KeepingTerms(Voice& voice, float force, float* terms);
PartialBankSums turnPartialBankAvx512Weighted(Voice& voice, const float* gains, float* terms);
PartialBankSums turnStruckPartialBankAvx512Weighted(Voice& voice, float force, const float* gains, float* terms);
PartialBankSums turnPartialBankAvx512WeightedSums(Voice& voice, const float* gains);
PartialBankSums turnStruckPartialBankAvx512WeightedSums(Voice& voice, float force, const float* gains);
PartialBankSums turnStruckPartialBankAvx512Ramped(Voice& voice, float force, const float* gains, const float* slopes,
                                               int32_t frame, float* terms);
PartialBankSums turnStruckPartialBankAvx512RampedSums(Voice& voice, float force, const float* gains,
                                                   const float* slopes, int32_t frame);
void turnPartialBankAvx512Pass(Voice& voice, const float* gains, const float* slopes, int32_t first,
                               int32_t frames, float* sumA, float* sumB);

// The kernels as sets: the 4-wide one and (where they run) the 8-wide and 16-wide ones.
extern const PartialBankKernel kSsePartialBank;
extern const PartialBankKernel kAvx2PartialBank;
extern const PartialBankKernel kAvx512PartialBank;

// The terms of partials first .. kVoicePartials-1 from their current states, four at a
// time from the first multiple of 4 on (each product and the sum rounded on its own, as
// one at a time).
inline void partialTermsFromStates(const Voice& voice, int32_t first, float* terms) {
    int32_t k = first;
    for (; k < kVoicePartials && k % 4 != 0; ++k) {
        terms[2 * k] = voice.mixA[k] * voice.stateIm[k];
        terms[2 * k + 1] = voice.mixC[k] * voice.stateRe[k] + voice.mixB[k] * voice.stateIm[k];
    }
    static_assert(kVoicePartials % 4 == 0);
    for (; k < kVoicePartials; k += 4) {
        const __m128 re = _mm_loadu_ps(voice.stateRe + k);
        const __m128 im = _mm_loadu_ps(voice.stateIm + k);
        const __m128 a = _mm_mul_ps(_mm_loadu_ps(voice.mixA + k), im);
        const __m128 b =
            _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(voice.mixC + k), re), _mm_mul_ps(_mm_loadu_ps(voice.mixB + k), im));
        _mm_storeu_ps(terms + 2 * k, _mm_unpacklo_ps(a, b));
        _mm_storeu_ps(terms + 2 * k + 4, _mm_unpackhi_ps(a, b));
    }
}

// Turns the partials of `voice` that `gains` weigh or `slopes` move (slopes null: gains
// that hold still) through frames 0 .. frames-1 of a pass on their own, with those
// gains, and leaves each frame's sums in sumA and sumB; the voice stays as it is. They
// turn in `bank`, packed at its front (each partial turns as it would in the voice).
// Given `changes`, their gains also change at its frames;
// kQuadrature turns each a quarter turn on first (its state times i), so that B sums
// mixB re - mixC im; kRealPart does too, with mix weights (1, 0, 0), so that A sums the
// real parts.
enum class PartialPhase { kAsIs, kQuadrature, kRealPart };
struct PartialGainChanges;
void turnWeighedPartials(const PartialBankKernel& kernel, const Voice& voice, const float* gains,
                         const float* slopes, int32_t frames, Voice& bank, float* sumA, float* sumB,
                         PartialPhase phase = PartialPhase::kAsIs, const PartialGainChanges* changes = nullptr);

// The kernel for this processor, chosen when the program starts.
const PartialBankKernel& partialBankKernel();
// Whether this processor and system run the 8-wide kernel, and the 16-wide one.
bool partialBankRunsAvx2();
bool partialBankRunsAvx512();

} // namespace kiro
