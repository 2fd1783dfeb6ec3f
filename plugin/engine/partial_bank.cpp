// The 4-wide partial bank kernel and the choice of kernel at start-up.
#include "engine/partial_bank.h"
#include "engine/partial_bank_lanes.h"
#include "engine/piano_engine.h"
#include "engine/render_pass.h"
#include "engine/quadrature_bands.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <bit>

// The pass form's sweeps, inlined into it (as the other kernels' are).
#define KIRO_SSE_INLINE __attribute__((always_inline)) inline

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

// A frame's gains along the pass's ramp: start + frame * slope, the product rounded on
// its own (the 4-wide kernel has no fused multiply-add).
inline __m128 rampedGains(__m128 start, __m128 slope, __m128 frame) {
    return _mm_add_ps(start, _mm_mul_ps(frame, slope));
}

// Turns partials k .. k+3 and adds them to acc (keeping their terms with kTerms, weighing
// them by gains with kWeighted; kRamped: by the gains of frame `frame` along the slopes
// from the start gains in `gains`).
template <bool kStruck, bool kTerms, bool kWeighted = false, bool kRamped = false>
inline void turnGroup(Voice& voice, int k, __m128 force, Accumulators& acc, float* terms,
                      const float* gains = nullptr, const float* slopes = nullptr, __m128 frame = __m128{}) {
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
        const __m128 g =
            kRamped ? rampedGains(_mm_loadu_ps(gains + k), _mm_loadu_ps(slopes + k), frame) : _mm_loadu_ps(gains + k);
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

template <bool kStruck, bool kTerms = false, bool kWeighted = false, bool kRamped = false>
inline PartialBankSums turnBank(Voice& voice, float force, float* terms = nullptr, const float* gains = nullptr,
                                const float* slopes = nullptr, int32_t frame = 0) {
    const int count = voice.paddedPartialCount;
    const __m128 f = _mm_set1_ps(force);
    const __m128 rampFrame = _mm_set1_ps(kRamped ? static_cast<float>(frame) : 0.0f);
    Accumulators even;
    Accumulators odd;
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        turnGroup<kStruck, kTerms, kWeighted, kRamped>(voice, k, f, even, terms, gains, slopes, rampFrame);
        turnGroup<kStruck, kTerms, kWeighted, kRamped>(voice, k + 4, f, odd, terms, gains, slopes, rampFrame);
    }
    if (k < count) {
        turnGroup<kStruck, kTerms, kWeighted, kRamped>(voice, k, f, even, terms, gains, slopes, rampFrame);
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

// The chains of turnBank in a frame of the pass form: partial groups 0, 2, 4, ... add up
// in the even chain (A, B), groups 1, 3, 5, ... in the odd one.
constexpr int kEvenA = 0;
constexpr int kEvenB = 4;
constexpr int kOddA = 8;
constexpr int kOddB = 12;
using PassChains = float[kMaxChunkFrames][16];

// The gains of partials k .. k+3 in frame `frame` of the pass: start + frame * slope.
template <PassGains kGains>
inline __m128 passGains(const float* gains, const float* slopes, int k, __m128 frame) {
    if constexpr (kGains == PassGains::kRamped) {
        return _mm_add_ps(_mm_loadu_ps(gains + k), _mm_mul_ps(frame, _mm_loadu_ps(slopes + k)));
    } else {
        return _mm_loadu_ps(gains + k);
    }
}

// One sweep of the pass form: kGroups groups of four from partial k0 (k0 a multiple of 16,
// so that a group's chain is its place in the sweep, even or odd) turn through all the
// frames, their states in registers, and add to each frame's chains (kFirst: the chains
// start with this sweep). With ramped gains, group g moves along its slopes where kMoving
// has bit g set and keeps its start gains otherwise (see movingGainGroups).
template <int kGroups, bool kFirst, PassGains kGains, unsigned kMoving = 0>
KIRO_SSE_INLINE void turnSweep(Voice& voice, const float* gains, const float* slopes, int k0, int32_t first,
                               int32_t frames, PassChains& chains) {
    __m128 re[kGroups];
    __m128 im[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        re[g] = _mm_loadu_ps(voice.stateRe + k0 + 4 * g);
        im[g] = _mm_loadu_ps(voice.stateIm + k0 + 4 * g);
    }
    // The frame's number as a float: a whole number far below 2^24, so that adding 1 per
    // frame gives what converting it would, without a conversion in each frame.
    __m128 frame = _mm_set1_ps(static_cast<float>(first));
    for (int32_t i = 0; i < frames; ++i, frame = _mm_add_ps(frame, _mm_set1_ps(1.0f))) {
        float* chain = chains[i];
        __m128 a[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
        __m128 b[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
        if constexpr (!kFirst) {
            a[0] = _mm_loadu_ps(chain + kEvenA);
            b[0] = _mm_loadu_ps(chain + kEvenB);
            a[1] = _mm_loadu_ps(chain + kOddA);
            b[1] = _mm_loadu_ps(chain + kOddB);
        }
        for (int g = 0; g < kGroups; ++g) {
            // The group's turn, added to its chain's sums as turnGroup adds it.
            const int k = k0 + 4 * g;
            const __m128 c = _mm_loadu_ps(voice.rotRe + k);
            const __m128 s = _mm_loadu_ps(voice.rotIm + k);
            const __m128 newIm = _mm_add_ps(_mm_mul_ps(re[g], s), _mm_mul_ps(im[g], c));
            const __m128 newRe = _mm_sub_ps(_mm_mul_ps(re[g], c), _mm_mul_ps(im[g], s));
            re[g] = newRe;
            im[g] = newIm;
            const __m128 termA = _mm_mul_ps(_mm_loadu_ps(voice.mixA + k), newIm);
            const __m128 termB = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(voice.mixC + k), newRe),
                                            _mm_mul_ps(_mm_loadu_ps(voice.mixB + k), newIm));
            // The first group of each chain starts it (see formPassSums for the +0 that
            // turnBank starts with).
            const bool starts = kFirst && g < 2;
            if constexpr (kGains == PassGains::kNone) {
                a[g % 2] = starts ? termA : _mm_add_ps(a[g % 2], termA);
                b[g % 2] = starts ? termB : _mm_add_ps(b[g % 2], termB);
            } else {
                const __m128 gain = (kMoving >> g) & 1u ? passGains<kGains>(gains, slopes, k, frame)
                                                        : passGains<heldGains(kGains)>(gains, slopes, k, frame);
                a[g % 2] = starts ? _mm_mul_ps(gain, termA) : _mm_add_ps(a[g % 2], _mm_mul_ps(gain, termA));
                b[g % 2] = starts ? _mm_mul_ps(gain, termB) : _mm_add_ps(b[g % 2], _mm_mul_ps(gain, termB));
            }
        }
        _mm_storeu_ps(chain + kEvenA, a[0]);
        _mm_storeu_ps(chain + kEvenB, b[0]);
        _mm_storeu_ps(chain + kOddA, a[1]);
        _mm_storeu_ps(chain + kOddB, b[1]);
    }
    for (int g = 0; g < kGroups; ++g) {
        _mm_storeu_ps(voice.stateRe + k0 + 4 * g, re[g]);
        _mm_storeu_ps(voice.stateIm + k0 + 4 * g, im[g]);
    }
}

// The sweep of kGroups groups whose moving groups are kMoving, if they are `moving`.
template <int kGroups, bool kFirst, PassGains kGains, unsigned kMoving>
KIRO_SSE_INLINE bool turnSweepIf(unsigned moving, Voice& voice, const float* gains, const float* slopes, int k0,
                                 int32_t first, int32_t frames, PassChains& chains) {
    if (moving != kMoving) {
        return false;
    }
    turnSweep<kGroups, kFirst, kGains, kMoving>(voice, gains, slopes, k0, first, frames, chains);
    return true;
}

template <int kGroups, bool kFirst, PassGains kGains, unsigned... kMoving>
KIRO_SSE_INLINE void turnSweep(unsigned moving, std::integer_sequence<unsigned, kMoving...>, Voice& voice,
                               const float* gains, const float* slopes, int k0, int32_t first, int32_t frames,
                               PassChains& chains) {
    (turnSweepIf<kGroups, kFirst, kGains, kMoving>(moving, voice, gains, slopes, k0, first, frames, chains) || ...);
}

// The sweep of kGroups groups from partial k0, `moving` those of them whose ramped gains
// move.
template <int kGroups, bool kFirst, PassGains kGains>
KIRO_SSE_INLINE void turnSweep(unsigned moving, Voice& voice, const float* gains, const float* slopes, int k0,
                               int32_t first, int32_t frames, PassChains& chains) {
    turnSweep<kGroups, kFirst, kGains>(moving, movingGroupSets<kGains, kGroups>(), voice, gains, slopes, k0, first,
                                       frames, chains);
}

// The sweep of `groups` groups (one to four) from partial k0 (fewer than four: the last of a
// pass).
template <bool kFirst, PassGains kGains>
KIRO_SSE_INLINE void turnLastSweep(int groups, unsigned moving, Voice& voice, const float* gains,
                                   const float* slopes, int k0, int32_t first, int32_t frames, PassChains& chains) {
    switch (groups) {
    case 1:
        turnSweep<1, kFirst, kGains>(moving, voice, gains, slopes, k0, first, frames, chains);
        break;
    case 2:
        turnSweep<2, kFirst, kGains>(moving, voice, gains, slopes, k0, first, frames, chains);
        break;
    case 3:
        turnSweep<3, kFirst, kGains>(moving, voice, gains, slopes, k0, first, frames, chains);
        break;
    default:
        turnSweep<4, kFirst, kGains>(moving, voice, gains, slopes, k0, first, frames, chains);
        break;
    }
}

// The sweep of `groups` groups (one to four) from partial k0, without gains where `unit`
// (its gains are all 1 and hold: see unitGainSweeps), else with them, `moving` those of
// its groups whose ramped gains move.
template <bool kFirst, PassGains kGains>
KIRO_SSE_INLINE void turnPassSweep(int groups, bool unit, unsigned moving, Voice& voice, const float* gains,
                                   const float* slopes, int k0, int32_t first, int32_t frames, PassChains& chains) {
    if (unit) {
        turnLastSweep<kFirst, PassGains::kNone>(groups, 0, voice, gains, slopes, k0, first, frames, chains);
    } else {
        turnLastSweep<kFirst, kGains>(groups, moving, voice, gains, slopes, k0, first, frames, chains);
    }
}

// A frame's chains folded onto four lanes, even plus odd, as turnBank adds them.
inline __m128 foldedChains(const float* chain, int even, int odd) {
    return _mm_add_ps(_mm_loadu_ps(chain + even), _mm_loadu_ps(chain + odd));
}

// The lane sums of four frames' folded chains (the first n of them into sumA and sumB),
// as turnBank forms them. turnBank's chains start at +0, the pass form's with their
// first terms: they differ only where those are -0 and every term after them too (a sum
// that starts at +0 never turns -0), where the pass form's chains, lanes and sums are -0
// and turnBank's +0. Adding +0 to each sum makes those +0 and leaves every other sum as
// it is.
KIRO_SSE_INLINE void formPassSums4(const PassChains& chains, int32_t i, __m128 zero, float* sumA, float* sumB,
                                   int32_t n) {
    __m128 a[4] = {zero, zero, zero, zero};
    __m128 b[4] = {zero, zero, zero, zero};
    #pragma GCC unroll 4
    for (int32_t j = 0; j < 4; ++j) {
        if (j < n) {
            a[j] = foldedChains(chains[i + j], kEvenA, kOddA);
            b[j] = foldedChains(chains[i + j], kEvenB, kOddB);
        }
    }
    bank_lanes::storeSums4(_mm_add_ps(bank_lanes::laneTotals4(a[0], a[1], a[2], a[3]), zero), sumA + i, n);
    bank_lanes::storeSums4(_mm_add_ps(bank_lanes::laneTotals4(b[0], b[1], b[2], b[3]), zero), sumB + i, n);
}

// Four frames at a time, the lane sums of the frames' folded chains.
KIRO_SSE_INLINE void formPassSums(int32_t frames, const PassChains& chains, float* sumA, float* sumB) {
    const __m128 zero = _mm_setzero_ps();
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        formPassSums4(chains, i, zero, sumA, sumB, 4);
    }
    if (i < frames) {
        formPassSums4(chains, i, zero, sumA, sumB, frames - i);
    }
}

// The sweeps (bit s: groups 4s .. 4s+3 of the `groups` groups of four) whose gains are all
// exactly 1 and hold still (no group of them in `moving`). Such a sweep turns as one without
// gains: a product by 1 is its other factor, bit for bit, so it gives the same chains.
inline uint32_t unitGainSweeps(const float* gains, uint32_t moving, int groups) {
    const __m128 one = _mm_set1_ps(1.0f);
    uint32_t unit = 0;
    for (int g = 0; g < groups; g += 4) {
        const int end = std::min(g + 4, groups);
        __m128 isOne = _mm_castsi128_ps(_mm_set1_epi32(-1));
        for (int q = g; q < end; ++q) {
            isOne = _mm_and_ps(isOne, _mm_cmpeq_ps(_mm_loadu_ps(gains + 4 * q), one));
        }
        const uint32_t sweepMoving = (moving >> g) & ((1u << (end - g)) - 1u);
        if (_mm_movemask_ps(isOne) == 0xf && sweepMoving == 0) {
            unit |= 1u << (g / 4);
        }
    }
    return unit;
}

// The pass form: the groups of four turn four at a time through all the frames (a
// sweep), their states in registers, each frame's two chains of turnBank kept in memory
// between sweeps; then formPassSums (a bank without partials sums to +0, as turnBank's
// lanes do). Frame j's ramped gains are start + j * slope; the groups whose gains hold
// still take their start gains (see movingGainGroups).
template <PassGains kGains>
void turnBankPass(Voice& voice, const float* gains, const float* slopes, int32_t first, int32_t frames,
                  float* sumA, float* sumB) {
    const int groups = voice.paddedPartialCount / 4;
    if (groups <= 0) {
        std::fill(sumA, sumA + frames, 0.0f);
        std::fill(sumB, sumB + frames, 0.0f);
        return;
    }
    PassChains chains;
    const uint32_t moving =
        kGains == PassGains::kRamped ? movingGainGroups(gains, slopes, voice.paddedPartialCount, 4) : 0;
    const uint32_t unit = kGains == PassGains::kNone ? 0 : unitGainSweeps(gains, moving, groups);
    if (groups <= 4) {
        turnPassSweep<true, kGains>(groups, unit & 1u, moving, voice, gains, slopes, 0, first, frames, chains);
    } else {
        turnPassSweep<true, kGains>(4, unit & 1u, moving & 0xfu, voice, gains, slopes, 0, first, frames, chains);
        int g = 4;
        for (; g + 4 < groups; g += 4) {
            turnPassSweep<false, kGains>(4, (unit >> (g / 4)) & 1u, (moving >> g) & 0xfu, voice, gains, slopes, 4 * g,
                                         first, frames, chains);
        }
        turnPassSweep<false, kGains>(groups - g, (unit >> (g / 4)) & 1u, moving >> g, voice, gains, slopes, 4 * g,
                                     first, frames, chains);
    }
    formPassSums(frames, chains, sumA, sumB);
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

PartialBankSums turnStruckPartialBankSseWeightedSums(Voice& voice, float force, const float* gains) {
    return turnBank<true, false, true>(voice, force, nullptr, gains);
}

PartialBankSums turnStruckPartialBankSseRamped(Voice& voice, float force, const float* gains, const float* slopes,
                                               int32_t frame, float* terms) {
    return turnBank<true, true, true, true>(voice, force, terms, gains, slopes, frame);
}

PartialBankSums turnStruckPartialBankSseRampedSums(Voice& voice, float force, const float* gains,
                                                   const float* slopes, int32_t frame) {
    return turnBank<true, false, true, true>(voice, force, nullptr, gains, slopes, frame);
}

void turnPartialBankSsePass(Voice& voice, const float* gains, const float* slopes, int32_t first, int32_t frames,
                            float* sumA, float* sumB) {
    if (gains == nullptr) {
        turnBankPass<PassGains::kNone>(voice, gains, slopes, first, frames, sumA, sumB);
    } else if (slopes == nullptr) {
        turnBankPass<PassGains::kFixed>(voice, gains, slopes, first, frames, sumA, sumB);
    } else {
        turnBankPass<PassGains::kRamped>(voice, gains, slopes, first, frames, sumA, sumB);
    }
}

const PartialBankKernel kSsePartialBank = {turnPartialBankSse,
                                           turnStruckPartialBankSse,
                                           turnPartialBankSseKeepingTerms,
                                           turnStruckPartialBankSseKeepingTerms,
                                           turnPartialBankSseWeighted,
                                           turnStruckPartialBankSseWeighted,
                                           turnPartialBankSseWeightedSums,
                                           turnStruckPartialBankSseWeightedSums,
                                           turnStruckPartialBankSseRamped,
                                           turnStruckPartialBankSseRampedSums,
                                           turnPartialBankSsePass,
                                           processQuadratureBandsScalar,
                                           turnExtraModesSse,
                                           addExtraModesSse,
                                           turnAndAddExtraModesSse,
                                           "sse"};
const PartialBankKernel kAvx2PartialBank = {turnPartialBankAvx2,
                                            turnStruckPartialBankAvx2,
                                            turnPartialBankAvx2KeepingTerms,
                                            turnStruckPartialBankAvx2KeepingTerms,
                                            turnPartialBankAvx2Weighted,
                                            turnStruckPartialBankAvx2Weighted,
                                            turnPartialBankAvx2WeightedSums,
                                            turnStruckPartialBankAvx2WeightedSums,
                                            turnStruckPartialBankAvx2Ramped,
                                            turnStruckPartialBankAvx2RampedSums,
                                            turnPartialBankAvx2Pass,
                                            processQuadratureBandsAvx,
                                            turnExtraModesAvx2,
                                            addExtraModesAvx2,
                                            turnAndAddExtraModesAvx2,
                                            "avx2"};
const PartialBankKernel kAvx512PartialBank = {turnPartialBankAvx512,
                                              turnStruckPartialBankAvx512,
                                              turnPartialBankAvx512KeepingTerms,
                                              turnStruckPartialBankAvx512KeepingTerms,
                                              turnPartialBankAvx512Weighted,
                                              turnStruckPartialBankAvx512Weighted,
                                              turnPartialBankAvx512WeightedSums,
                                              turnStruckPartialBankAvx512WeightedSums,
                                              turnStruckPartialBankAvx512Ramped,
                                              turnStruckPartialBankAvx512RampedSums,
                                              turnPartialBankAvx512Pass,
                                              processQuadratureBandsAvx,
                                              turnExtraModesAvx512,
                                              addExtraModesAvx512,
                                              turnAndAddExtraModesAvx512,
                                              "avx512"};

bool partialBankRunsAvx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// Only on processors with AVX512-VBMI2 (the generations since the first ones with
// AVX-512): on those first ones, long runs of wide vector work lower the clock of the
// whole core, and so slow down the host the plug-in runs in.
bool partialBankRunsAvx512() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return partialBankRunsAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vbmi2");
#else
    return false;
#endif
}

const PartialBankKernel& partialBankKernel() { return gPartialBankKernel; }

void turnWeighedPartials(const PartialBankKernel& kernel, const Voice& voice, const float* gains,
                         const float* slopes, int32_t frames, Voice& bank, float* sumA, float* sumB,
                         PartialPhase phase, const PartialGainChanges* changes) {
    const bool quadrature = phase != PartialPhase::kAsIs;
    const bool realPart = phase == PartialPhase::kRealPart;
    const int32_t changeCount = changes != nullptr ? changes->count : 0;
    // The partials that the gains, slopes or changes weigh (bit k: partial k), found four
    // at a time.
    static_assert(kVoicePartials == 64);
    uint64_t weighed = 0;
    const __m128 zero = _mm_setzero_ps();
    for (int32_t k = 0; k < kVoicePartials; k += 4) {
        __m128 weighs = _mm_cmpneq_ps(_mm_loadu_ps(gains + k), zero);
        if (slopes != nullptr) {
            weighs = _mm_or_ps(weighs, _mm_cmpneq_ps(_mm_loadu_ps(slopes + k), zero));
        }
        for (int32_t c = 0; c < changeCount; ++c) {
            weighs = _mm_or_ps(weighs, _mm_cmpneq_ps(_mm_loadu_ps(changes->deltas[c] + k), zero));
        }
        weighed |= static_cast<uint64_t>(_mm_movemask_ps(weighs)) << k;
    }
    const int32_t turned = std::clamp(voice.paddedPartialCount, 0, kVoicePartials);
    if (turned < kVoicePartials) {
        weighed &= (uint64_t{1} << turned) - 1;
    }
    int32_t packed[kVoicePartials];
    float packedGains[kVoicePartials];
    float packedSlopes[kVoicePartials];
    int32_t n = 0;
    for (uint64_t rest = weighed; rest != 0; rest &= rest - 1) {
        const int32_t k = std::countr_zero(rest);
        packed[n] = k;
        bank.stateRe[n] = quadrature ? -voice.stateIm[k] : voice.stateRe[k];
        bank.stateIm[n] = quadrature ? voice.stateRe[k] : voice.stateIm[k];
        bank.rotRe[n] = voice.rotRe[k];
        bank.rotIm[n] = voice.rotIm[k];
        bank.mixA[n] = realPart ? 1.0f : voice.mixA[k];
        bank.mixB[n] = realPart ? 0.0f : voice.mixB[k];
        bank.mixC[n] = realPart ? 0.0f : voice.mixC[k];
        packedGains[n] = gains[k];
        packedSlopes[n] = slopes != nullptr ? slopes[k] : 0.0f;
        ++n;
    }
    const int32_t weighedCount = n;
    // Silent partials up to a whole group of four.
    for (; n % 4 != 0; ++n) {
        bank.stateRe[n] = bank.stateIm[n] = bank.rotRe[n] = bank.rotIm[n] = 0.0f;
        bank.mixA[n] = bank.mixB[n] = bank.mixC[n] = 0.0f;
        packedGains[n] = packedSlopes[n] = 0.0f;
    }
    bank.paddedPartialCount = n;
    const float* passSlopes = slopes != nullptr ? packedSlopes : nullptr;
    // In stretches between the frames at which the gains change.
    int32_t change = 0;
    for (int32_t first = 0; first < frames;) {
        for (; change < changeCount && changes->frames[change] <= first; ++change) {
            for (int32_t j = 0; j < weighedCount; ++j) {
                packedGains[j] += changes->deltas[change][packed[j]];
            }
        }
        const int32_t end = change < changeCount ? std::min(changes->frames[change], frames) : frames;
        kernel.turnPass(bank, packedGains, passSlopes, first, end - first, sumA + first, sumB + first);
        first = end;
    }
}

} // namespace kiro
