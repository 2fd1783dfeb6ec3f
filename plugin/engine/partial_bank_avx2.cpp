// The 8-wide partial bank kernel (AVX2 with fused multiply-add). Only its two entry
// points are compiled for AVX2; they are called only where partialBankRunsAvx2() holds.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <utility>

#include "engine/partial_bank.h"
#include "engine/partial_bank_lanes.h"
#include "engine/piano_engine.h"

#define KIRO_AVX2 __attribute__((target("avx2,fma")))
// The pass form's sweeps and sums, inlined into it (g++ would keep some apart, and their
// loops would then take every invariant from memory).
#define KIRO_AVX2_INLINE KIRO_AVX2 __attribute__((always_inline)) inline

namespace kiro {

namespace {

using bank_lanes::laneSum;

struct Accumulators8 {
    __m256 a;
    __m256 b;
    __m256 strike;
};

// Keeps the terms of partials k .. k+7, interleaved (A, B) per partial.
KIRO_AVX2 inline void keepTerms8(float* terms, int k, __m256 a, __m256 b) {
    const __m256 low = _mm256_unpacklo_ps(a, b);   // partials k, k+1 | k+4, k+5
    const __m256 high = _mm256_unpackhi_ps(a, b);  // partials k+2, k+3 | k+6, k+7
    _mm256_storeu_ps(terms + 2 * k, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(terms + 2 * k + 8, _mm256_permute2f128_ps(low, high, 0x31));
}

KIRO_AVX2 inline void keepTerms4(float* terms, int k, __m128 a, __m128 b) {
    _mm_storeu_ps(terms + 2 * k, _mm_unpacklo_ps(a, b));
    _mm_storeu_ps(terms + 2 * k + 4, _mm_unpackhi_ps(a, b));
}

// A frame's gains along the pass's ramp: start + frame * slope, the product rounded on
// its own (as the ramp forms it), not fused into the addition.
KIRO_AVX2 inline __m256 rampedGains(__m256 start, __m256 slope, __m256 frame) {
    __m256 step = _mm256_mul_ps(frame, slope);
    __asm__("" : "+x"(step));
    return _mm256_add_ps(start, step);
}

KIRO_AVX2 inline __m128 rampedGains(__m128 start, __m128 slope, __m128 frame) {
    __m128 step = _mm_mul_ps(frame, slope);
    __asm__("" : "+x"(step));
    return _mm_add_ps(start, step);
}

// Turns partials k .. k+7 and adds them to acc (keeping their terms with kTerms; the sums
// are formed as without them). kRamped: the weighted form's gains are those of frame
// `frame` along the slopes from the start gains in `gains`.
template <bool kStruck, bool kTerms, bool kWeighted, bool kRamped = false>
KIRO_AVX2 inline void turnGroup8(Voice& voice, int k, __m256 force, Accumulators8& acc, float* terms,
                                 const float* gains, const float* slopes, __m256 frame) {
    __m256 re = _mm256_loadu_ps(voice.stateRe + k);
    if constexpr (kStruck) {
        re = _mm256_fmadd_ps(force, _mm256_loadu_ps(voice.combLevel + k), re);
    }
    const __m256 im = _mm256_loadu_ps(voice.stateIm + k);
    const __m256 c = _mm256_loadu_ps(voice.rotRe + k);
    const __m256 s = _mm256_loadu_ps(voice.rotIm + k);
    const __m256 newIm = _mm256_fmadd_ps(re, s, _mm256_mul_ps(im, c));
    const __m256 newRe = _mm256_fmsub_ps(re, c, _mm256_mul_ps(im, s));
    _mm256_storeu_ps(voice.stateIm + k, newIm);
    _mm256_storeu_ps(voice.stateRe + k, newRe);
    const __m256 mixA = _mm256_loadu_ps(voice.mixA + k);
    const __m256 mixB = _mm256_loadu_ps(voice.mixB + k);
    const __m256 mixC = _mm256_loadu_ps(voice.mixC + k);
    if constexpr (kStruck) {
        acc.strike = _mm256_fmadd_ps(_mm256_loadu_ps(voice.comb + k), newRe, acc.strike);
    }
    if constexpr (kWeighted) {
        const __m256 termA = _mm256_mul_ps(mixA, newIm);
        const __m256 termB = _mm256_fmadd_ps(mixC, newRe, _mm256_mul_ps(mixB, newIm));
        const __m256 g = kRamped ? rampedGains(_mm256_loadu_ps(gains + k), _mm256_loadu_ps(slopes + k), frame)
                                 : _mm256_loadu_ps(gains + k);
        acc.a = _mm256_fmadd_ps(g, termA, acc.a);
        acc.b = _mm256_fmadd_ps(g, termB, acc.b);
        if constexpr (kTerms) {
            keepTerms8(terms, k, termA, termB);
        }
    } else {
        acc.a = _mm256_fmadd_ps(mixA, newIm, acc.a);
        acc.b = _mm256_fmadd_ps(mixC, newRe, acc.b);
        acc.b = _mm256_fmadd_ps(mixB, newIm, acc.b);
        if constexpr (kTerms) {
            keepTerms8(terms, k, _mm256_mul_ps(mixA, newIm),
                       _mm256_fmadd_ps(mixC, newRe, _mm256_mul_ps(mixB, newIm)));
        }
    }
}

// Turns the last four partials k .. k+3 and adds them to the four-lane sums.
template <bool kStruck, bool kTerms, bool kWeighted, bool kRamped = false>
KIRO_AVX2 inline void turnGroup4(Voice& voice, int k, float force, __m128& a, __m128& b, __m128& strike,
                                 float* terms, const float* gains, const float* slopes, __m128 frame) {
    __m128 re = _mm_loadu_ps(voice.stateRe + k);
    if constexpr (kStruck) {
        re = _mm_fmadd_ps(_mm_set1_ps(force), _mm_loadu_ps(voice.combLevel + k), re);
    }
    const __m128 im = _mm_loadu_ps(voice.stateIm + k);
    const __m128 c = _mm_loadu_ps(voice.rotRe + k);
    const __m128 s = _mm_loadu_ps(voice.rotIm + k);
    const __m128 newIm = _mm_fmadd_ps(re, s, _mm_mul_ps(im, c));
    const __m128 newRe = _mm_fmsub_ps(re, c, _mm_mul_ps(im, s));
    _mm_storeu_ps(voice.stateIm + k, newIm);
    _mm_storeu_ps(voice.stateRe + k, newRe);
    const __m128 mixA = _mm_loadu_ps(voice.mixA + k);
    const __m128 mixB = _mm_loadu_ps(voice.mixB + k);
    const __m128 mixC = _mm_loadu_ps(voice.mixC + k);
    if constexpr (kStruck) {
        strike = _mm_fmadd_ps(_mm_loadu_ps(voice.comb + k), newRe, strike);
    }
    if constexpr (kWeighted) {
        const __m128 termA = _mm_mul_ps(mixA, newIm);
        const __m128 termB = _mm_fmadd_ps(mixC, newRe, _mm_mul_ps(mixB, newIm));
        const __m128 g =
            kRamped ? rampedGains(_mm_loadu_ps(gains + k), _mm_loadu_ps(slopes + k), frame) : _mm_loadu_ps(gains + k);
        a = _mm_fmadd_ps(g, termA, a);
        b = _mm_fmadd_ps(g, termB, b);
        if constexpr (kTerms) {
            keepTerms4(terms, k, termA, termB);
        }
    } else {
        a = _mm_fmadd_ps(mixA, newIm, a);
        b = _mm_fmadd_ps(mixC, newRe, b);
        b = _mm_fmadd_ps(mixB, newIm, b);
        if constexpr (kTerms) {
            keepTerms4(terms, k, _mm_mul_ps(mixA, newIm), _mm_fmadd_ps(mixC, newRe, _mm_mul_ps(mixB, newIm)));
        }
    }
}

// Folds eight lanes onto four: lane j + lane j + 4.
KIRO_AVX2 inline __m128 foldLanes(__m256 v) {
    return _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
}

template <bool kStruck, bool kTerms = false, bool kWeighted = false, bool kRamped = false>
KIRO_AVX2 inline PartialBankSums turnBank8(Voice& voice, float force, float* terms = nullptr,
                                           const float* gains = nullptr, const float* slopes = nullptr,
                                           int32_t frame = 0) {
    const int count = voice.paddedPartialCount;
    const __m256 f = _mm256_set1_ps(force);
    const __m256 rampFrame = _mm256_set1_ps(kRamped ? static_cast<float>(frame) : 0.0f);
    Accumulators8 first = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    Accumulators8 second = first;
    int k = 0;
    for (; k + 16 <= count; k += 16) {
        turnGroup8<kStruck, kTerms, kWeighted, kRamped>(voice, k, f, first, terms, gains, slopes, rampFrame);
        turnGroup8<kStruck, kTerms, kWeighted, kRamped>(voice, k + 8, f, second, terms, gains, slopes, rampFrame);
    }
    if (k + 8 <= count) {
        turnGroup8<kStruck, kTerms, kWeighted, kRamped>(voice, k, f, first, terms, gains, slopes, rampFrame);
        k += 8;
    }
    __m128 a = foldLanes(_mm256_add_ps(first.a, second.a));
    __m128 b = foldLanes(_mm256_add_ps(first.b, second.b));
    __m128 strike = foldLanes(_mm256_add_ps(first.strike, second.strike));
    if (k < count) {
        turnGroup4<kStruck, kTerms, kWeighted, kRamped>(voice, k, force, a, b, strike, terms, gains, slopes,
                                                        _mm256_castps256_ps128(rampFrame));
    }
    if constexpr (kTerms) {
        partialTermsFromStates(voice, count, terms);
    }
    PartialBankSums sums;
    sums.a = laneSum(a);
    sums.b = laneSum(b);
    if constexpr (kStruck) {
        sums.strike = laneSum(strike);
    }
    return sums;
}

// The gains of partials k .. k+7 in frame `frame` of the pass.
template <PassGains kGains>
KIRO_AVX2 inline __m256 passGains8(const float* gains, const float* slopes, int k, __m256 frame) {
    if constexpr (kGains == PassGains::kRamped) {
        return rampedGains(_mm256_loadu_ps(gains + k), _mm256_loadu_ps(slopes + k), frame);
    } else if constexpr (kGains == PassGains::kFixed) {
        return _mm256_loadu_ps(gains + k);
    } else {
        return _mm256_setzero_ps();  // unused: the plain form has no gains
    }
}

// One partial group's turn in a frame of the pass form, its state in registers, added to
// its chain's sums (a, b) as turnGroup8 adds it. kUnitGains: the group's gains are all 1
// and hold, and its terms are added to the sums as they are: gain * term + sum rounded
// once is term + sum for a gain of 1, and the additions leave the multiply-add units to
// the products (the empty asm keeps g++ from fusing the terms' products into them again).
template <PassGains kGains, bool kUnitGains = false>
KIRO_AVX2 inline void turnHeldGroup(__m256& re, __m256& im, __m256 c, __m256 s, __m256 mixA, __m256 mixB,
                                    __m256 mixC, __m256 gain, __m256& a, __m256& b) {
    const __m256 newIm = _mm256_fmadd_ps(re, s, _mm256_mul_ps(im, c));
    const __m256 newRe = _mm256_fmsub_ps(re, c, _mm256_mul_ps(im, s));
    re = newRe;
    im = newIm;
    if constexpr (kGains == PassGains::kNone) {
        a = _mm256_fmadd_ps(mixA, newIm, a);
        b = _mm256_fmadd_ps(mixC, newRe, b);
        b = _mm256_fmadd_ps(mixB, newIm, b);
    } else if constexpr (kUnitGains) {
        __m256 termA = _mm256_mul_ps(mixA, newIm);
        __m256 termB = _mm256_fmadd_ps(mixC, newRe, _mm256_mul_ps(mixB, newIm));
        __asm__("" : "+x"(termA), "+x"(termB));
        a = _mm256_add_ps(termA, a);
        b = _mm256_add_ps(termB, b);
    } else {
        a = _mm256_fmadd_ps(gain, _mm256_mul_ps(mixA, newIm), a);
        b = _mm256_fmadd_ps(gain, _mm256_fmadd_ps(mixC, newRe, _mm256_mul_ps(mixB, newIm)), b);
    }
}

// The chains of turnBank8 in a frame of the pass form: partial groups 0, 2, 4, ... add
// up in the first (A, B), groups 1, 3, 5, ... in the second.
constexpr int kChainA1 = 0;
constexpr int kChainB1 = 8;
constexpr int kChainA2 = 16;
constexpr int kChainB2 = 24;
using PassChains = float[kMaxChunkFrames][32];

// A frame's two chains (a, b) folded onto four lanes as turnBank8 folds them, A's in the
// low half and B's in the high half: one addition of both halves instead of two of four
// lanes.
KIRO_AVX2 inline __m256 chainLanes(const __m256 (&a)[2], const __m256 (&b)[2]) {
    const __m256 sumA = _mm256_add_ps(a[0], a[1]);
    const __m256 sumB = _mm256_add_ps(b[0], b[1]);
    return _mm256_add_ps(_mm256_permute2f128_ps(sumA, sumB, 0x20), _mm256_permute2f128_ps(sumA, sumB, 0x31));
}

// The last four partials of a pass form's bank (where the padded count is not a multiple
// of 8), each value in both halves of a vector (the mixes: A's weight low, B's high), so
// that they add to a frame's folded lanes (chainLanes) as turnBank8 adds them to its four
// lanes. Their states stay in registers through the frames.
struct PassTail8 {
    __m256 re, im, c, s;
    __m256 mixAB;  // mixA | mixB
    __m256 mixAC;  // mixA | mixC
    __m256 mixB, mixC, start, slope;

    KIRO_AVX2 PassTail8(const Voice& voice, const float* gains, const float* slopes, int k) {
        re = both(voice.stateRe + k);
        im = both(voice.stateIm + k);
        c = both(voice.rotRe + k);
        s = both(voice.rotIm + k);
        mixB = both(voice.mixB + k);
        mixC = both(voice.mixC + k);
        const __m256 mixA = both(voice.mixA + k);
        mixAB = _mm256_blend_ps(mixA, mixB, 0xf0);
        mixAC = _mm256_blend_ps(mixA, mixC, 0xf0);
        start = gains ? both(gains + k) : _mm256_setzero_ps();
        slope = slopes ? both(slopes + k) : _mm256_setzero_ps();
    }

    KIRO_AVX2 static __m256 both(const float* values) {
        return _mm256_broadcast_ps(reinterpret_cast<const __m128*>(values));
    }

    KIRO_AVX2 void keepStates(Voice& voice, int k) const {
        _mm_storeu_ps(voice.stateRe + k, _mm256_castps256_ps128(re));
        _mm_storeu_ps(voice.stateIm + k, _mm256_castps256_ps128(im));
    }

    // Turns the four partials by a frame and adds them to the frame's lanes (A's low, B's
    // high) as turnGroup4 adds them to four lanes; with ramped gains, those of `frame`
    // (a group whose gains hold still gets its start gains from them too: its slopes are
    // zeros, see movingGainGroups).
    template <PassGains kGains>
    KIRO_AVX2 __m256 turn(__m256 lanes, __m256 frame) {
        const __m256 newIm = _mm256_fmadd_ps(re, s, _mm256_mul_ps(im, c));
        const __m256 newRe = _mm256_fmsub_ps(re, c, _mm256_mul_ps(im, s));
        re = newRe;
        im = newIm;
        if constexpr (kGains == PassGains::kNone) {
            const __m256 first = _mm256_fmadd_ps(mixAC, _mm256_blend_ps(newIm, newRe, 0xf0), lanes);
            return _mm256_blend_ps(first, _mm256_fmadd_ps(mixB, newIm, first), 0xf0);
        } else {
            const __m256 imTerms = _mm256_mul_ps(mixAB, newIm);
            const __m256 terms = _mm256_blend_ps(imTerms, _mm256_fmadd_ps(mixC, newRe, imTerms), 0xf0);
            const __m256 gain = kGains == PassGains::kRamped ? rampedGains(start, slope, frame) : start;
            return _mm256_fmadd_ps(gain, terms, lanes);
        }
    }
};

// The kinds of a sweep's groups' gains, in one number: bits 0-3 the groups whose ramped
// gains move, bits 4-7 those whose gains are all 1 and hold (unit groups). The two full
// sweeps of a bank of more than 32 partials (the first sweep, and the second of a bank of
// 64) tell unit groups apart: they add their terms with additions, which leaves the
// multiply-add units to the products. With ramped gains a sweep with unit groups moves
// every other group along its slopes (a group whose gains hold gets its start gains from
// them too), so that a sweep of four groups takes 31 forms instead of 81.
struct SweepKinds {
    static constexpr unsigned moving(unsigned kinds) { return kinds & 0xfu; }
    static constexpr unsigned unit(unsigned kinds) { return kinds >> 4; }

    static constexpr bool tellsUnitGroups(int groups, bool first, bool last) {
        return groups == 4 && first != last;
    }

    static constexpr unsigned kAll(int groups) { return (1u << groups) - 1u; }

    // The kinds of a sweep of `groups` groups with gains from kGains, `moving` and `unit` its
    // groups' bits; `units`: the sweep tells unit groups apart. Unit groups are told apart
    // where they save more products than moving the held groups costs (two a unit group,
    // one a held group that moves).
    template <PassGains kGains>
    static constexpr unsigned of(unsigned moving, unsigned unit, int groups, bool units) {
        const unsigned all = kAll(groups);
        moving &= all;
        unit &= all & ~moving;
        if (kGains == PassGains::kNone || !units || unit == 0 ||
            (kGains == PassGains::kRamped && 2 * std::popcount(unit) <= std::popcount(all & ~unit & ~moving))) {
            return kGains == PassGains::kRamped ? moving : 0u;
        }
        return (kGains == PassGains::kRamped ? all & ~unit : 0u) | unit << 4;
    }

    // Every kinds number of a sweep of kGroups groups with gains from kGains.
    template <PassGains kGains, int kGroups, bool kUnits>
    static constexpr auto sets() {
        constexpr unsigned kCount = count<kGains, kGroups, kUnits>();
        return expand<kGains, kGroups, kUnits>(std::make_integer_sequence<unsigned, kCount>());
    }

  private:
    // The i-th kinds number: the moving sets first (ramped gains; else none moves), then
    // the sweeps with unit groups (unit sets 1 .. 2^groups - 1).
    template <PassGains kGains, int kGroups>
    static constexpr unsigned nth(unsigned i) {
        const unsigned movingSets = kGains == PassGains::kRamped ? 1u << kGroups : 1u;
        if (i < movingSets) {
            return i;
        }
        const unsigned unit = i - movingSets + 1;
        return (kGains == PassGains::kRamped ? kAll(kGroups) & ~unit : 0u) | unit << 4;
    }

    template <PassGains kGains, int kGroups, bool kUnits>
    static constexpr unsigned count() {
        const unsigned movingSets = kGains == PassGains::kRamped ? 1u << kGroups : 1u;
        return movingSets + (kUnits && kGains != PassGains::kNone ? kAll(kGroups) : 0u);
    }

    template <PassGains kGains, int kGroups, bool kUnits, unsigned... kIndex>
    static constexpr auto expand(std::integer_sequence<unsigned, kIndex...>) {
        return std::integer_sequence<unsigned, nth<kGains, kGroups>(kIndex)...>();
    }
};

// One sweep of the pass form: kGroups groups of eight turn through all the frames,
// their states in registers, and add to each frame's chains. A bank of 64 partials takes
// at most two sweeps: the first (kFirst: the chains start with it) from partial 0, the
// other from partial 32 (a group's chain is its place in the sweep, even or odd). The
// last sweep (kLast) leaves each frame's chains folded (chainLanes) at the front of its
// row, with the last four partials added where kTail, the others leave the chains
// themselves. kKinds tells the groups' gains apart (see SweepKinds): with ramped gains,
// group g moves along its slopes where its bit of moving groups is set and keeps its start
// gains otherwise (see movingGainGroups); a group whose gains are all 1 adds its terms as
// they are.
template <int kGroups, bool kFirst, bool kLast, bool kTail, PassGains kGains, unsigned kKinds = 0>
KIRO_AVX2_INLINE void turnSweep8(Voice& voice, const float* gains, const float* slopes, int32_t first,
                                 int32_t frames, PassChains& chains) {
    static_assert(kVoicePartials == 64 && (kLast || !kTail));
    constexpr unsigned kMoving = SweepKinds::moving(kKinds);
    constexpr unsigned kUnit = SweepKinds::unit(kKinds);
    constexpr int k0 = kFirst ? 0 : 32;
    constexpr int kTailAt = k0 + 8 * kGroups;
    __m256 re[std::max(kGroups, 1)];
    __m256 im[std::max(kGroups, 1)];
    // Unrolled, so that the states are loaded straight into registers (g++ would otherwise
    // copy them to the stack in halves and load them back whole, stalling each load).
    #pragma GCC unroll 4
    for (int g = 0; g < kGroups; ++g) {
        re[g] = _mm256_loadu_ps(voice.stateRe + k0 + 8 * g);
        im[g] = _mm256_loadu_ps(voice.stateIm + k0 + 8 * g);
    }
    PassTail8 tail(voice, kGains == PassGains::kNone ? nullptr : gains,
                   kGains == PassGains::kRamped ? slopes : nullptr, kTail ? kTailAt : 0);
    for (int32_t i = 0; i < frames; ++i) {
        float* chain = chains[i];
        __m256 a[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
        __m256 b[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
        if constexpr (!kFirst) {
            a[0] = _mm256_loadu_ps(chain + kChainA1);
            b[0] = _mm256_loadu_ps(chain + kChainB1);
            a[1] = _mm256_loadu_ps(chain + kChainA2);
            b[1] = _mm256_loadu_ps(chain + kChainB2);
        }
        const __m256 frame = _mm256_set1_ps(static_cast<float>(first + i));
        for (int g = 0; g < kGroups; ++g) {
            const int k = k0 + 8 * g;
            const __m256 c = _mm256_loadu_ps(voice.rotRe + k);
            const __m256 s = _mm256_loadu_ps(voice.rotIm + k);
            const __m256 mixA = _mm256_loadu_ps(voice.mixA + k);
            const __m256 mixB = _mm256_loadu_ps(voice.mixB + k);
            const __m256 mixC = _mm256_loadu_ps(voice.mixC + k);
            if ((kUnit >> g) & 1u) {
                turnHeldGroup<kGains, true>(re[g], im[g], c, s, mixA, mixB, mixC, _mm256_setzero_ps(), a[g % 2],
                                            b[g % 2]);
            } else {
                turnHeldGroup<kGains>(re[g], im[g], c, s, mixA, mixB, mixC,
                                      (kMoving >> g) & 1u ? passGains8<kGains>(gains, slopes, k, frame)
                                                          : passGains8<heldGains(kGains)>(gains, slopes, k, frame),
                                      a[g % 2], b[g % 2]);
            }
        }
        if constexpr (kTail) {
            _mm256_storeu_ps(chain, tail.turn<kGains>(chainLanes(a, b), frame));
        } else if constexpr (kLast) {
            _mm256_storeu_ps(chain, chainLanes(a, b));
        } else {
            _mm256_storeu_ps(chain + kChainA1, a[0]);
            _mm256_storeu_ps(chain + kChainB1, b[0]);
            _mm256_storeu_ps(chain + kChainA2, a[1]);
            _mm256_storeu_ps(chain + kChainB2, b[1]);
        }
    }
    #pragma GCC unroll 4
    for (int g = 0; g < kGroups; ++g) {
        _mm256_storeu_ps(voice.stateRe + k0 + 8 * g, re[g]);
        _mm256_storeu_ps(voice.stateIm + k0 + 8 * g, im[g]);
    }
    if constexpr (kTail) {
        tail.keepStates(voice, kTailAt);
    }
}

// The sweep of kGroups groups whose gains are of kKinds, if they are `kinds`.
template <int kGroups, bool kFirst, bool kLast, bool kTail, PassGains kGains, unsigned kKinds>
KIRO_AVX2_INLINE bool turnSweep8If(unsigned kinds, Voice& voice, const float* gains, const float* slopes,
                                   int32_t first, int32_t frames, PassChains& chains) {
    if (kinds != kKinds) {
        return false;
    }
    turnSweep8<kGroups, kFirst, kLast, kTail, kGains, kKinds>(voice, gains, slopes, first, frames, chains);
    return true;
}

template <int kGroups, bool kFirst, bool kLast, bool kTail, PassGains kGains, unsigned... kKinds>
KIRO_AVX2_INLINE void turnSweep8(unsigned kinds, std::integer_sequence<unsigned, kKinds...>, Voice& voice,
                                 const float* gains, const float* slopes, int32_t first, int32_t frames,
                                 PassChains& chains) {
    (turnSweep8If<kGroups, kFirst, kLast, kTail, kGains, kKinds>(kinds, voice, gains, slopes, first, frames,
                                                                 chains) ||
     ...);
}

template <int kGroups, bool kFirst, bool kLast, PassGains kGains>
KIRO_AVX2_INLINE void turnSweep8(unsigned kinds, bool tail, Voice& voice, const float* gains, const float* slopes,
                                 int32_t first, int32_t frames, PassChains& chains) {
    if constexpr (kLast) {
        if (tail) {
            turnSweep8<kGroups, kFirst, kLast, true, kGains>(kinds, SweepKinds::sets<kGains, kGroups, false>(), voice,
                                                             gains, slopes, first, frames, chains);
            return;
        }
    }
    constexpr bool kUnits = SweepKinds::tellsUnitGroups(kGroups, kFirst, kLast);
    turnSweep8<kGroups, kFirst, kLast, false, kGains>(kinds, SweepKinds::sets<kGains, kGroups, kUnits>(), voice,
                                                      gains, slopes, first, frames, chains);
}

// The first or the second sweep of `groups` groups (at most four), `kinds` their gains'
// kinds (see SweepKinds); kLast: no sweep follows, and the last four partials turn in it
// where `tail`.
template <bool kFirst, bool kLast, PassGains kGains>
KIRO_AVX2_INLINE void turnSweep8(int groups, unsigned kinds, bool tail, Voice& voice, const float* gains,
                                 const float* slopes, int32_t first, int32_t frames, PassChains& chains) {
    switch (groups) {
    case 0:
        turnSweep8<0, kFirst, kLast, kGains>(kinds, tail, voice, gains, slopes, first, frames, chains);
        break;
    case 1:
        turnSweep8<1, kFirst, kLast, kGains>(kinds, tail, voice, gains, slopes, first, frames, chains);
        break;
    case 2:
        turnSweep8<2, kFirst, kLast, kGains>(kinds, tail, voice, gains, slopes, first, frames, chains);
        break;
    case 3:
        turnSweep8<3, kFirst, kLast, kGains>(kinds, tail, voice, gains, slopes, first, frames, chains);
        break;
    default:
        turnSweep8<4, kFirst, kLast, kGains>(kinds, tail, voice, gains, slopes, first, frames, chains);
        break;
    }
}

// The lane sums of four frames' lanes (A's low, B's high, as chainLanes forms them), each
// as laneSum forms them, into sumA[0 .. n-1] and sumB[0 .. n-1]: both halves transposed
// at once.
KIRO_AVX2 inline void laneSumPairs4(__m256 f0, __m256 f1, __m256 f2, __m256 f3, float* sumA, float* sumB,
                                    int32_t n) {
    const __m256 low01 = _mm256_unpacklo_ps(f0, f1);
    const __m256 low23 = _mm256_unpacklo_ps(f2, f3);
    const __m256 high01 = _mm256_unpackhi_ps(f0, f1);
    const __m256 high23 = _mm256_unpackhi_ps(f2, f3);
    const __m256 lane0 = _mm256_shuffle_ps(low01, low23, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 lane1 = _mm256_shuffle_ps(low01, low23, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 lane2 = _mm256_shuffle_ps(high01, high23, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 lane3 = _mm256_shuffle_ps(high01, high23, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 total = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(lane0, lane1), lane2), lane3);
    if (n == 4) {
        _mm_storeu_ps(sumA, _mm256_castps256_ps128(total));
        _mm_storeu_ps(sumB, _mm256_extractf128_ps(total, 1));
        return;
    }
    float sums[8];
    _mm256_storeu_ps(sums, total);
    for (int32_t j = 0; j < n; ++j) {
        sumA[j] = sums[j];
        sumB[j] = sums[4 + j];
    }
}

// Then, four frames at a time, the lane sums of the frames' folded lanes, as turnBank8
// forms them.
KIRO_AVX2_INLINE void formPassSums8(int32_t frames, const PassChains& chains, float* sumA, float* sumB) {
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        laneSumPairs4(_mm256_loadu_ps(chains[i]), _mm256_loadu_ps(chains[i + 1]), _mm256_loadu_ps(chains[i + 2]),
                      _mm256_loadu_ps(chains[i + 3]), sumA + i, sumB + i, 4);
    }
    if (i < frames) {
        const int32_t n = frames - i;
        const __m256 zero = _mm256_setzero_ps();
        laneSumPairs4(_mm256_loadu_ps(chains[i]), n > 1 ? _mm256_loadu_ps(chains[i + 1]) : zero,
                      n > 2 ? _mm256_loadu_ps(chains[i + 2]) : zero, zero, sumA + i, sumB + i, n);
    }
}

// movingGainGroups(gains, slopes, count, 8) but for the last four partials (the pass
// form always ramps their gains), a group at a time: a group holds where no slope is
// nonzero (or unordered) and every start plus its slope is the start bit for bit.
KIRO_AVX2 inline uint32_t movingGainGroups8(const float* gains, const float* slopes, int32_t count) {
    uint32_t moving = 0;
    for (int32_t g = 0; 8 * g + 8 <= count; ++g) {
        const __m256 start = _mm256_loadu_ps(gains + 8 * g);
        const __m256 slope = _mm256_loadu_ps(slopes + 8 * g);
        const __m256i held = _mm256_cmpeq_epi32(_mm256_castps_si256(_mm256_add_ps(start, slope)),
                                                _mm256_castps_si256(start));
        const bool sloped = _mm256_movemask_ps(_mm256_cmp_ps(slope, _mm256_setzero_ps(), _CMP_NEQ_UQ)) != 0;
        const bool moves = sloped || _mm256_movemask_ps(_mm256_castsi256_ps(held)) != 0xff;
        moving |= static_cast<uint32_t>(moves) << g;
    }
    return moving;
}

// The groups of eight among partials 0 .. count-1 whose start gains are all 1: bit g for
// group g.
KIRO_AVX2 inline uint32_t unitGainGroups8(const float* gains, int32_t count) {
    uint32_t unit = 0;
    for (int32_t g = 0; 8 * g + 8 <= count; ++g) {
        const __m256 ones = _mm256_cmp_ps(_mm256_loadu_ps(gains + 8 * g), _mm256_set1_ps(1.0f), _CMP_EQ_OQ);
        unit |= static_cast<uint32_t>(_mm256_movemask_ps(ones) == 0xff) << g;
    }
    return unit;
}

// The pass form: the groups of eight turn four at a time through all the frames (a
// sweep), their states in registers, each frame's two chains of turnBank8 kept in memory
// between sweeps and folded onto lanes by the last, which also turns the last four
// partials (if any) and adds them; then formPassSums8. With ramped gains, the groups
// whose gains hold still take their start gains (see movingGainGroups); the full sweeps
// add the terms of groups whose gains are all 1 as they are (see SweepKinds).
template <PassGains kGains>
KIRO_AVX2 void turnBankPass8(Voice& voice, const float* gains, const float* slopes, int32_t first, int32_t frames,
                             float* sumA, float* sumB) {
    PassChains chains;
    const int count = voice.paddedPartialCount;
    const int groups = count / 8;
    const bool tail = count % 8 != 0;
    const uint32_t moving = kGains == PassGains::kRamped ? movingGainGroups8(gains, slopes, count) : 0;
    const uint32_t unit = kGains == PassGains::kNone ? 0 : unitGainGroups8(gains, count) & ~moving;
    if (groups > 4) {
        const bool firstUnits = SweepKinds::tellsUnitGroups(4, true, false);
        const bool secondUnits = !tail && SweepKinds::tellsUnitGroups(groups - 4, false, true);
        const unsigned firstKinds = SweepKinds::of<kGains>(moving, unit, 4, firstUnits);
        const unsigned secondKinds = SweepKinds::of<kGains>(moving >> 4, unit >> 4, groups - 4, secondUnits);
        turnSweep8<true, false, kGains>(4, firstKinds, false, voice, gains, slopes, first, frames, chains);
        turnSweep8<false, true, kGains>(groups - 4, secondKinds, tail, voice, gains, slopes, first, frames, chains);
    } else {
        const unsigned kinds = SweepKinds::of<kGains>(moving, unit, groups, false);
        turnSweep8<true, true, kGains>(groups, kinds, tail, voice, gains, slopes, first, frames, chains);
    }
    formPassSums8(frames, chains, sumA, sumB);
}

} // namespace

KIRO_AVX2 PartialBankSums turnPartialBankAvx2(Voice& voice) { return turnBank8<false>(voice, 0.0f); }

KIRO_AVX2 PartialBankSums turnStruckPartialBankAvx2(Voice& voice, float force) {
    return turnBank8<true>(voice, force);
}

KIRO_AVX2 PartialBankSums turnPartialBankAvx2KeepingTerms(Voice& voice, float* terms) {
    return turnBank8<false, true>(voice, 0.0f, terms);
}

KIRO_AVX2 PartialBankSums turnStruckPartialBankAvx2KeepingTerms(Voice& voice, float force, float* terms) {
    return turnBank8<true, true>(voice, force, terms);
}

KIRO_AVX2 PartialBankSums turnPartialBankAvx2Weighted(Voice& voice, const float* gains, float* terms) {
    return turnBank8<false, true, true>(voice, 0.0f, terms, gains);
}

KIRO_AVX2 PartialBankSums turnStruckPartialBankAvx2Weighted(Voice& voice, float force, const float* gains,
                                                            float* terms) {
    return turnBank8<true, true, true>(voice, force, terms, gains);
}

KIRO_AVX2 PartialBankSums turnPartialBankAvx2WeightedSums(Voice& voice, const float* gains) {
    return turnBank8<false, false, true>(voice, 0.0f, nullptr, gains);
}

KIRO_AVX2 PartialBankSums turnStruckPartialBankAvx2WeightedSums(Voice& voice, float force, const float* gains) {
    return turnBank8<true, false, true>(voice, force, nullptr, gains);
}

KIRO_AVX2 PartialBankSums turnStruckPartialBankAvx2Ramped(Voice& voice, float force, const float* gains,
                                                          const float* slopes, int32_t frame, float* terms) {
    return turnBank8<true, true, true, true>(voice, force, terms, gains, slopes, frame);
}

KIRO_AVX2 PartialBankSums turnStruckPartialBankAvx2RampedSums(Voice& voice, float force, const float* gains,
                                                              const float* slopes, int32_t frame) {
    return turnBank8<true, false, true, true>(voice, force, nullptr, gains, slopes, frame);
}

KIRO_AVX2 void turnPartialBankAvx2Pass(Voice& voice, const float* gains, const float* slopes, int32_t first,
                                       int32_t frames, float* sumA, float* sumB) {
    if (gains == nullptr) {
        turnBankPass8<PassGains::kNone>(voice, gains, slopes, first, frames, sumA, sumB);
    } else if (slopes == nullptr) {
        turnBankPass8<PassGains::kFixed>(voice, gains, slopes, first, frames, sumA, sumB);
    } else {
        turnBankPass8<PassGains::kRamped>(voice, gains, slopes, first, frames, sumA, sumB);
    }
}

} // namespace kiro
