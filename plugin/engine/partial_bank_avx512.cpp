// The 16-wide partial bank kernel (AVX-512F). Only its entry points are compiled for
// AVX-512; they are called only where partialBankRunsAvx512() holds.
//
// A voice's 64 partials are four groups of 16, the last group of a shorter bank masked
// to its padded count (masked lanes load zeros and add nothing). Partial k sits in lane
// k mod 16, so folding the 16 lanes onto four keeps partial k in lane k mod 4.
#include <immintrin.h>

#include <algorithm>

#include "engine/partial_bank.h"
#include "engine/partial_bank_lanes.h"

#define KIRO_AVX512 __attribute__((target("avx512f")))

// GCC 12's AVX-512 intrinsics fill the lanes they leave from a self-initialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace kiro {

namespace {

using bank_lanes::laneSum;

struct Accumulators16 {
    __m512 a;
    __m512 b;
    __m512 strike;
};

// Lanes 0 .. n-1 of a group of 16 (n >= 16: all of them).
KIRO_AVX512 inline __mmask16 groupMask(int n) {
    return n >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << n) - 1u);
}

// Keeps the terms of partials k .. k+15, interleaved (A, B) per partial.
KIRO_AVX512 inline void keepTerms16(float* terms, int k, __m512 a, __m512 b) {
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    _mm512_storeu_ps(terms + 2 * k, _mm512_permutex2var_ps(a, low, b));
    _mm512_storeu_ps(terms + 2 * k + 16, _mm512_permutex2var_ps(a, high, b));
}

// A frame's gains along the pass's ramp: start + frame * slope, the product rounded on
// its own (as the ramp forms it), not fused into the addition.
KIRO_AVX512 inline __m512 rampedGains16(__m512 start, __m512 slope, __m512 frame) {
    __m512 step = _mm512_mul_ps(frame, slope);
    __asm__("" : "+v"(step));
    return _mm512_add_ps(start, step);
}

// Turns the partials of the group at k in the mask's lanes and adds them to acc (keeping
// their terms with kTerms, weighing them by gains with kWeighted; kRamped: by the gains of
// frame `frame` along the slopes from the start gains in `gains`).
template <bool kStruck, bool kTerms, bool kWeighted, bool kRamped = false>
KIRO_AVX512 inline void turnGroup16(Voice& voice, int k, __mmask16 mask, __m512 force, Accumulators16& acc,
                                    float* terms, const float* gains, const float* slopes, __m512 frame) {
    __m512 re = _mm512_maskz_loadu_ps(mask, voice.stateRe + k);
    if constexpr (kStruck) {
        re = _mm512_fmadd_ps(force, _mm512_maskz_loadu_ps(mask, voice.combLevel + k), re);
    }
    const __m512 im = _mm512_maskz_loadu_ps(mask, voice.stateIm + k);
    const __m512 c = _mm512_maskz_loadu_ps(mask, voice.rotRe + k);
    const __m512 s = _mm512_maskz_loadu_ps(mask, voice.rotIm + k);
    const __m512 newIm = _mm512_fmadd_ps(re, s, _mm512_mul_ps(im, c));
    const __m512 newRe = _mm512_fmsub_ps(re, c, _mm512_mul_ps(im, s));
    _mm512_mask_storeu_ps(voice.stateIm + k, mask, newIm);
    _mm512_mask_storeu_ps(voice.stateRe + k, mask, newRe);
    const __m512 mixA = _mm512_maskz_loadu_ps(mask, voice.mixA + k);
    const __m512 mixB = _mm512_maskz_loadu_ps(mask, voice.mixB + k);
    const __m512 mixC = _mm512_maskz_loadu_ps(mask, voice.mixC + k);
    if constexpr (kStruck) {
        acc.strike = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(mask, voice.comb + k), newRe, acc.strike);
    }
    if constexpr (kWeighted) {
        const __m512 termA = _mm512_mul_ps(mixA, newIm);
        const __m512 termB = _mm512_fmadd_ps(mixC, newRe, _mm512_mul_ps(mixB, newIm));
        const __m512 g = kRamped ? rampedGains16(_mm512_maskz_loadu_ps(mask, gains + k),
                                                 _mm512_maskz_loadu_ps(mask, slopes + k), frame)
                                 : _mm512_maskz_loadu_ps(mask, gains + k);
        acc.a = _mm512_fmadd_ps(g, termA, acc.a);
        acc.b = _mm512_fmadd_ps(g, termB, acc.b);
        if constexpr (kTerms) {
            keepTerms16(terms, k, termA, termB);
        }
    } else {
        acc.a = _mm512_fmadd_ps(mixA, newIm, acc.a);
        acc.b = _mm512_fmadd_ps(mixC, newRe, acc.b);
        acc.b = _mm512_fmadd_ps(mixB, newIm, acc.b);
        if constexpr (kTerms) {
            keepTerms16(terms, k, _mm512_mul_ps(mixA, newIm),
                        _mm512_fmadd_ps(mixC, newRe, _mm512_mul_ps(mixB, newIm)));
        }
    }
}

// The terms of partials first .. kVoicePartials-1 from their current states, as
// partialTermsFromStates forms them (each product and the sum rounded on its own), 16 at
// a time. From a first partial that is not a multiple of 4, partialTermsFromStates
// itself.
KIRO_AVX512 inline void termsFromStates16(const Voice& voice, int first, float* terms) {
    if (first % 4 != 0) {
        partialTermsFromStates(voice, first, terms);
        return;
    }
    for (int k = first; k < kVoicePartials; k += 16) {
        const int n = std::min(kVoicePartials - k, 16);
        const __mmask16 mask = groupMask(n);
        const __m512 re = _mm512_maskz_loadu_ps(mask, voice.stateRe + k);
        const __m512 im = _mm512_maskz_loadu_ps(mask, voice.stateIm + k);
        const __m512 a = _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, voice.mixA + k), im);
        __m512 c = _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, voice.mixC + k), re);
        __m512 d = _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, voice.mixB + k), im);
        __asm__("" : "+v"(c), "+v"(d));  // the products rounded apart from their sum
        const __m512 b = _mm512_add_ps(c, d);
        const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        _mm512_mask_storeu_ps(terms + 2 * k, groupMask(2 * n), _mm512_permutex2var_ps(a, low, b));
        _mm512_mask_storeu_ps(terms + 2 * k + 16, groupMask(std::max(2 * n - 16, 0)),
                              _mm512_permutex2var_ps(a, high, b));
    }
}

// Folds 16 lanes onto four: (lanes j + lanes j + 8) + (lanes j + 4 + lanes j + 12).
KIRO_AVX512 inline __m128 foldLanes16(__m512 v) {
    const __m512 upper = _mm512_shuffle_f32x4(v, v, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 half = _mm256_add_ps(_mm512_castps512_ps256(v), _mm512_castps512_ps256(upper));
    return _mm_add_ps(_mm256_castps256_ps128(half), _mm256_extractf128_ps(half, 1));
}

// Groups at k, k + 32 add up in one chain, groups at k + 16, k + 48 in the other.
template <bool kStruck, bool kTerms = false, bool kWeighted = false, bool kRamped = false>
KIRO_AVX512 inline PartialBankSums turnBank16(Voice& voice, float force, float* terms = nullptr,
                                              const float* gains = nullptr, const float* slopes = nullptr,
                                              int32_t frame = 0) {
    const int count = voice.paddedPartialCount;
    const __m512 f = _mm512_set1_ps(force);
    const __m512 rampFrame = _mm512_set1_ps(kRamped ? static_cast<float>(frame) : 0.0f);
    Accumulators16 first = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
    Accumulators16 second = first;
    for (int k = 0; k < count; k += 32) {
        turnGroup16<kStruck, kTerms, kWeighted, kRamped>(voice, k, groupMask(count - k), f, first, terms, gains,
                                                         slopes, rampFrame);
        if (k + 16 < count) {
            turnGroup16<kStruck, kTerms, kWeighted, kRamped>(voice, k + 16, groupMask(count - k - 16), f, second,
                                                             terms, gains, slopes, rampFrame);
        }
    }
    if constexpr (kTerms) {
        termsFromStates16(voice, count, terms);
    }
    PartialBankSums sums;
    sums.a = laneSum(foldLanes16(_mm512_add_ps(first.a, second.a)));
    sums.b = laneSum(foldLanes16(_mm512_add_ps(first.b, second.b)));
    if constexpr (kStruck) {
        sums.strike = laneSum(foldLanes16(_mm512_add_ps(first.strike, second.strike)));
    }
    return sums;
}

// The lanes of group g of kGroups that hold partials: all of them but in the last group,
// which a shorter bank masks to its padded count.
template <int kGroups>
struct PassLanes {
    __mmask16 last;

    KIRO_AVX512 __m512 load(int g, const float* values) const {
        return g + 1 < kGroups ? _mm512_loadu_ps(values) : _mm512_maskz_loadu_ps(last, values);
    }
    KIRO_AVX512 void store(int g, float* values, __m512 v) const {
        if (g + 1 < kGroups) {
            _mm512_storeu_ps(values, v);
        } else {
            _mm512_mask_storeu_ps(values, last, v);
        }
    }
};

// The pass form's bank over kGroups groups of 16: the states and gains (or their start
// values and slopes) stay in registers through the frames; the rotations and mixes come
// from memory each frame (so that nothing in registers has to be spilled). The groups add
// up in the chains of turnBank16, so each frame's sums are those of a call of it. With
// ramped gains, group g moves along its slopes where kMoving has bit g set and keeps its
// start gains otherwise (see movingGainGroups).
template <int kGroups, PassGains kGains, unsigned kMoving = 0>
struct PassBank16 {
    PassLanes<kGroups> lanes;
    __m512 re[kGroups];
    __m512 im[kGroups];
    __m512 start[kGroups];
    __m512 slope[kGroups];

    KIRO_AVX512 PassBank16(const Voice& voice, const float* gains, const float* slopes)
        : lanes{groupMask(voice.paddedPartialCount - 16 * (kGroups - 1))} {
        #pragma GCC unroll 4
        for (int g = 0; g < kGroups; ++g) {
            re[g] = lanes.load(g, voice.stateRe + 16 * g);
            im[g] = lanes.load(g, voice.stateIm + 16 * g);
            if constexpr (kGains != PassGains::kNone) {
                start[g] = lanes.load(g, gains + 16 * g);
            }
            if (kGains == PassGains::kRamped && ((kMoving >> g) & 1u) != 0) {
                slope[g] = lanes.load(g, slopes + 16 * g);
            }
        }
    }

    KIRO_AVX512 void keepStates(Voice& voice) const {
        #pragma GCC unroll 4
        for (int g = 0; g < kGroups; ++g) {
            lanes.store(g, voice.stateRe + 16 * g, re[g]);
            lanes.store(g, voice.stateIm + 16 * g, im[g]);
        }
    }

    // Turns the bank through frame `frame` of the pass; its sums' four lanes into laneA, laneB.
    // Inlined into the pass form's loop (g++ would keep the larger ones apart).
    KIRO_AVX512 __attribute__((always_inline)) void turn(const Voice& voice, int32_t frame, __m128& laneA, __m128& laneB) {
        // Read afresh each frame: held in registers, they would push the states out.
        const Voice* bank = &voice;
        __asm__("" : "+r"(bank));
        const __m512 frameIndex = _mm512_set1_ps(static_cast<float>(frame));
        __m512 accA[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
        __m512 accB[2] = {_mm512_setzero_ps(), _mm512_setzero_ps()};
        #pragma GCC unroll 4
        for (int g = 0; g < kGroups; ++g) {
            const int k = 16 * g;
            const __m512 c = lanes.load(g, bank->rotRe + k);
            const __m512 s = lanes.load(g, bank->rotIm + k);
            const __m512 newIm = _mm512_fmadd_ps(re[g], s, _mm512_mul_ps(im[g], c));
            const __m512 newRe = _mm512_fmsub_ps(re[g], c, _mm512_mul_ps(im[g], s));
            re[g] = newRe;
            im[g] = newIm;
            const __m512 mixA = lanes.load(g, bank->mixA + k);
            const __m512 mixB = lanes.load(g, bank->mixB + k);
            const __m512 mixC = lanes.load(g, bank->mixC + k);
            __m512& a = accA[g % 2];
            __m512& b = accB[g % 2];
            if constexpr (kGains == PassGains::kNone) {
                a = _mm512_fmadd_ps(mixA, newIm, a);
                b = _mm512_fmadd_ps(mixC, newRe, b);
                b = _mm512_fmadd_ps(mixB, newIm, b);
            } else {
                const __m512 termA = _mm512_mul_ps(mixA, newIm);
                const __m512 termB = _mm512_fmadd_ps(mixC, newRe, _mm512_mul_ps(mixB, newIm));
                const __m512 gain = kGains == PassGains::kRamped && ((kMoving >> g) & 1u) != 0
                                        ? rampedGains16(start[g], slope[g], frameIndex)
                                        : start[g];
                a = _mm512_fmadd_ps(gain, termA, a);
                b = _mm512_fmadd_ps(gain, termB, b);
            }
        }
        laneA = foldLanes16(_mm512_add_ps(accA[0], accA[1]));
        laneB = foldLanes16(_mm512_add_ps(accB[0], accB[1]));
    }
};

// The pass form: four frames at a time, their lanes in registers until their sums are
// formed together.
template <int kGroups, PassGains kGains, unsigned kMoving>
KIRO_AVX512 void turnBankPass16(Voice& voice, const float* gains, const float* slopes, int32_t first,
                                int32_t frames, float* sumA, float* sumB) {
    PassBank16<kGroups, kGains, kMoving> bank(voice, gains, slopes);
    for (int32_t i = 0; i < frames; i += 4) {
        const int32_t n = std::min(frames - i, 4);
        __m128 laneA[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        __m128 laneB[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        bank.turn(voice, first + i, laneA[0], laneB[0]);
        if (n == 4) [[likely]] {
            bank.turn(voice, first + i + 1, laneA[1], laneB[1]);
            bank.turn(voice, first + i + 2, laneA[2], laneB[2]);
            bank.turn(voice, first + i + 3, laneA[3], laneB[3]);
        } else if (n > 1) {
            bank.turn(voice, first + i + 1, laneA[1], laneB[1]);
            if (n > 2) {
                bank.turn(voice, first + i + 2, laneA[2], laneB[2]);
            }
        }
        bank_lanes::laneSums4(laneA[0], laneA[1], laneA[2], laneA[3], sumA + i, n);
        bank_lanes::laneSums4(laneB[0], laneB[1], laneB[2], laneB[3], sumB + i, n);
    }
    bank.keepStates(voice);
}

// The pass form over kGroups groups whose moving groups are kMoving, if they are `moving`.
template <int kGroups, PassGains kGains, unsigned kMoving>
KIRO_AVX512 inline bool turnBankPass16If(unsigned moving, Voice& voice, const float* gains, const float* slopes,
                                         int32_t first, int32_t frames, float* sumA, float* sumB) {
    if (moving != kMoving) {
        return false;
    }
    turnBankPass16<kGroups, kGains, kMoving>(voice, gains, slopes, first, frames, sumA, sumB);
    return true;
}

template <int kGroups, PassGains kGains, unsigned... kMoving>
KIRO_AVX512 void turnBankPass16(unsigned moving, std::integer_sequence<unsigned, kMoving...>, Voice& voice,
                                const float* gains, const float* slopes, int32_t first, int32_t frames, float* sumA,
                                float* sumB) {
    (turnBankPass16If<kGroups, kGains, kMoving>(moving, voice, gains, slopes, first, frames, sumA, sumB) || ...);
}

template <PassGains kGains>
KIRO_AVX512 void turnBankPass(Voice& voice, const float* gains, const float* slopes, int32_t first, int32_t frames,
                              float* sumA, float* sumB) {
    const int count = voice.paddedPartialCount;
    const unsigned moving = kGains == PassGains::kRamped ? movingGainGroups(gains, slopes, count, 16) : 0;
    switch ((count + 15) / 16) {
    case 0:
        std::fill(sumA, sumA + frames, 0.0f);
        std::fill(sumB, sumB + frames, 0.0f);
        break;
    case 1:
        turnBankPass16<1, kGains>(moving, movingGroupSets<kGains, 1>(), voice, gains, slopes, first, frames, sumA,
                                  sumB);
        break;
    case 2:
        turnBankPass16<2, kGains>(moving, movingGroupSets<kGains, 2>(), voice, gains, slopes, first, frames, sumA,
                                  sumB);
        break;
    case 3:
        turnBankPass16<3, kGains>(moving, movingGroupSets<kGains, 3>(), voice, gains, slopes, first, frames, sumA,
                                  sumB);
        break;
    default:
        turnBankPass16<4, kGains>(moving, movingGroupSets<kGains, 4>(), voice, gains, slopes, first, frames, sumA,
                                  sumB);
        break;
    }
}

} // namespace

KIRO_AVX512 PartialBankSums turnPartialBankAvx512(Voice& voice) { return turnBank16<false>(voice, 0.0f); }

KIRO_AVX512 PartialBankSums turnStruckPartialBankAvx512(Voice& voice, float force) {
    return turnBank16<true>(voice, force);
}

KIRO_AVX512 PartialBankSums turnPartialBankAvx512KeepingTerms(Voice& voice, float* terms) {
    return turnBank16<false, true>(voice, 0.0f, terms);
}

KIRO_AVX512 PartialBankSums turnStruckPartialBankAvx512KeepingTerms(Voice& voice, float force, float* terms) {
    return turnBank16<true, true>(voice, force, terms);
}

KIRO_AVX512 PartialBankSums turnPartialBankAvx512Weighted(Voice& voice, const float* gains, float* terms) {
    return turnBank16<false, true, true>(voice, 0.0f, terms, gains);
}

KIRO_AVX512 PartialBankSums turnStruckPartialBankAvx512Weighted(Voice& voice, float force, const float* gains,
                                                                float* terms) {
    return turnBank16<true, true, true>(voice, force, terms, gains);
}

KIRO_AVX512 PartialBankSums turnPartialBankAvx512WeightedSums(Voice& voice, const float* gains) {
    return turnBank16<false, false, true>(voice, 0.0f, nullptr, gains);
}

KIRO_AVX512 PartialBankSums turnStruckPartialBankAvx512WeightedSums(Voice& voice, float force,
                                                                    const float* gains) {
    return turnBank16<true, false, true>(voice, force, nullptr, gains);
}

KIRO_AVX512 PartialBankSums turnStruckPartialBankAvx512Ramped(Voice& voice, float force, const float* gains,
                                                              const float* slopes, int32_t frame, float* terms) {
    return turnBank16<true, true, true, true>(voice, force, terms, gains, slopes, frame);
}

KIRO_AVX512 PartialBankSums turnStruckPartialBankAvx512RampedSums(Voice& voice, float force, const float* gains,
                                                                  const float* slopes, int32_t frame) {
    return turnBank16<true, false, true, true>(voice, force, nullptr, gains, slopes, frame);
}

KIRO_AVX512 void turnPartialBankAvx512Pass(Voice& voice, const float* gains, const float* slopes, int32_t first,
                                           int32_t frames, float* sumA, float* sumB) {
    if (gains == nullptr) {
        turnBankPass<PassGains::kNone>(voice, gains, slopes, first, frames, sumA, sumB);
    } else if (slopes == nullptr) {
        turnBankPass<PassGains::kFixed>(voice, gains, slopes, first, frames, sumA, sumB);
    } else {
        turnBankPass<PassGains::kRamped>(voice, gains, slopes, first, frames, sumA, sumB);
    }
}

} // namespace kiro
