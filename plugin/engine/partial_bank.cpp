// The 4-wide partial bank kernel and the choice of kernel at start-up.
#include "engine/partial_bank.h"
#include "engine/partial_bank_lanes.h"
#include "engine/quadrature_bands.h"

#include <xmmintrin.h>

namespace kiro {

namespace {

using bank_lanes::laneSum;

struct Accumulators {
    __m128 a = _mm_setzero_ps();
    __m128 b = _mm_setzero_ps();
    __m128 strike = _mm_setzero_ps();
};

// Keeps the terms of partials k .. k+3, interleaved (A, B) per partial.
inline void keepTerms(float* terms, int k, __m128 a, __m128 b) {
    _mm_storeu_ps(terms + 2 * k, _mm_unpacklo_ps(a, b));
    _mm_storeu_ps(terms + 2 * k + 4, _mm_unpackhi_ps(a, b));
}

// Turns partials k .. k+3 and adds them to acc (keeping their terms with kTerms, weighing
// them by gains with kWeighted).
template <bool kStruck, bool kTerms, bool kWeighted = false>
inline void turnGroup(Voice& voice, int k, __m128 force, Accumulators& acc, float* terms,
                      const float* gains = nullptr) {
    __m128 re = _mm_loadu_ps(voice.stateRe + k);
    if constexpr (kStruck) {
        re = _mm_add_ps(re, _mm_mul_ps(force, _mm_loadu_ps(voice.combLevel + k)));
    }
    const __m128 im = _mm_loadu_ps(voice.stateIm + k);
    const __m128 c = _mm_loadu_ps(voice.rotRe + k);
    const __m128 s = _mm_loadu_ps(voice.rotIm + k);
    const __m128 newIm = _mm_add_ps(_mm_mul_ps(re, s), _mm_mul_ps(im, c));
    const __m128 newRe = _mm_sub_ps(_mm_mul_ps(re, c), _mm_mul_ps(im, s));
    _mm_storeu_ps(voice.stateIm + k, newIm);
    _mm_storeu_ps(voice.stateRe + k, newRe);
    const __m128 termA = _mm_mul_ps(_mm_loadu_ps(voice.mixA + k), newIm);
    const __m128 termB = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(voice.mixC + k), newRe),
                                    _mm_mul_ps(_mm_loadu_ps(voice.mixB + k), newIm));
    if constexpr (kWeighted) {
        const __m128 g = _mm_loadu_ps(gains + k);
        acc.a = _mm_add_ps(acc.a, _mm_mul_ps(g, termA));
        acc.b = _mm_add_ps(acc.b, _mm_mul_ps(g, termB));
    } else {
        acc.a = _mm_add_ps(acc.a, termA);
        acc.b = _mm_add_ps(acc.b, termB);
    }
    if constexpr (kTerms) {
        keepTerms(terms, k, termA, termB);
    }
    if constexpr (kStruck) {
        acc.strike = _mm_add_ps(acc.strike, _mm_mul_ps(_mm_loadu_ps(voice.comb + k), newRe));
    }
}

template <bool kStruck, bool kTerms = false, bool kWeighted = false>
inline PartialBankSums turnBank(Voice& voice, float force, float* terms = nullptr, const float* gains = nullptr) {
    const int count = voice.paddedPartialCount;
    const __m128 f = _mm_set1_ps(force);
    Accumulators even;
    Accumulators odd;
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        turnGroup<kStruck, kTerms, kWeighted>(voice, k, f, even, terms, gains);
        turnGroup<kStruck, kTerms, kWeighted>(voice, k + 4, f, odd, terms, gains);
    }
    if (k < count) {
        turnGroup<kStruck, kTerms, kWeighted>(voice, k, f, even, terms, gains);
    }
    if constexpr (kTerms) {
        partialTermsFromStates(voice, count, terms);
    }
    PartialBankSums sums;
    sums.a = laneSum(_mm_add_ps(even.a, odd.a));
    sums.b = laneSum(_mm_add_ps(even.b, odd.b));
    if constexpr (kStruck) {
        sums.strike = laneSum(_mm_add_ps(even.strike, odd.strike));
    }
    return sums;
}

// The pass form of a kernel from its frame forms, one frame after another.
template <PartialBankFrame kTurn, PartialBankWeightedSumsFrame kTurnWeighted>
void turnPassFrameByFrame(Voice& voice, const float* gains, const float* slopes, int32_t first, int32_t frames,
                          float* sumA, float* sumB) {
    float ramped[kVoicePartials];
    for (int32_t i = 0; i < frames; ++i) {
        PartialBankSums sums;
        if (gains == nullptr) {
            sums = kTurn(voice);
        } else if (slopes == nullptr) {
            sums = kTurnWeighted(voice, gains);
        } else {
            const float frame = static_cast<float>(first + i);
            for (int32_t k = 0; k < kVoicePartials; ++k) {
                ramped[k] = gains[k] + frame * slopes[k];
            }
            sums = kTurnWeighted(voice, ramped);
        }
        sumA[i] = sums.a;
        sumB[i] = sums.b;
    }
}

PartialBankKernel chooseKernel() {
    if (partialBankRunsAvx512()) {
        return kAvx512PartialBank;
    }
    return partialBankRunsAvx2() ? kAvx2PartialBank : kSsePartialBank;
}

// Chosen while the program loads, so that the audio thread only reads it.
const PartialBankKernel gPartialBankKernel = chooseKernel();

} // namespace

PartialBankSums turnPartialBankSse(Voice& voice) { return turnBank<false>(voice, 0.0f); }

PartialBankSums turnStruckPartialBankSse(Voice& voice, float force) { return turnBank<true>(voice, force); }

PartialBankSums turnPartialBankSseKeepingTerms(Voice& voice, float* terms) {
    return turnBank<false, true>(voice, 0.0f, terms);
}

PartialBankSums turnStruckPartialBankSseKeepingTerms(Voice& voice, float force, float* terms) {
    return turnBank<true, true>(voice, force, terms);
}

PartialBankSums turnPartialBankSseWeighted(Voice& voice, const float* gains, float* terms) {
    return turnBank<false, true, true>(voice, 0.0f, terms, gains);
}

PartialBankSums turnStruckPartialBankSseWeighted(Voice& voice, float force, const float* gains, float* terms) {
    return turnBank<true, true, true>(voice, force, terms, gains);
}

PartialBankSums turnPartialBankSseWeightedSums(Voice& voice, const float* gains) {
    return turnBank<false, false, true>(voice, 0.0f, nullptr, gains);
}

void turnPartialBankSsePass(Voice& voice, const float* gains, const float* slopes, int32_t first, int32_t frames,
                            float* sumA, float* sumB) {
    turnPassFrameByFrame<turnPartialBankSse, turnPartialBankSseWeightedSums>(voice, gains, slopes, first, frames,
                                                                              sumA, sumB);
}

const PartialBankKernel kSsePartialBank = {turnPartialBankSse,
                                           turnStruckPartialBankSse,
                                           turnPartialBankSseKeepingTerms,
                                           turnStruckPartialBankSseKeepingTerms,
                                           turnPartialBankSseWeighted,
                                           turnStruckPartialBankSseWeighted,
                                           turnPartialBankSseWeightedSums,
                                           turnPartialBankSsePass,
                                           processQuadratureBandsScalar,
                                           "sse"};
const PartialBankKernel kAvx2PartialBank = {turnPartialBankAvx2,
                                            turnStruckPartialBankAvx2,
                                            turnPartialBankAvx2KeepingTerms,
                                            turnStruckPartialBankAvx2KeepingTerms,
                                            turnPartialBankAvx2Weighted,
                                            turnStruckPartialBankAvx2Weighted,
                                            turnPartialBankAvx2WeightedSums,
                                            turnPartialBankAvx2Pass,
                                            processQuadratureBandsAvx,
                                            "avx2"};
const PartialBankKernel kAvx512PartialBank = {turnPartialBankAvx512,
                                              turnStruckPartialBankAvx512,
                                              turnPartialBankAvx512KeepingTerms,
                                              turnStruckPartialBankAvx512KeepingTerms,
                                              turnPartialBankAvx512Weighted,
                                              turnStruckPartialBankAvx512Weighted,
                                              turnPartialBankAvx512WeightedSums,
                                              turnPartialBankAvx512Pass,
                                              processQuadratureBandsAvx,
                                              "avx512"};

bool partialBankRunsAvx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

bool partialBankRunsAvx512() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return partialBankRunsAvx2() && __builtin_cpu_supports("avx512f");
#else
    return false;
#endif
}

const PartialBankKernel& partialBankKernel() { return gPartialBankKernel; }

} // namespace kiro
