// The damper noise unit's wider lanes: 8-wide chains (AVX) and 4-wide band powers (AVX2),
// every product and sum as in the 4-wide and 2-wide ones (no fused multiply-add, which
// these functions' targets leave out), so that both kernels agree bit for bit. Only
// called where partialBankRunsAvx2() holds.
#include <immintrin.h>

#include "engine/damper_noise_lanes.h"

#include <algorithm>
#include <limits>

// The attribute enables these instructions only in the functions that carry it, so the rest of the
// file keeps the build's baseline. A helper using the intrinsics needs it too. The float-only
// filter functions get by with AVX, while the integer shifts in expLanes() and nextStates() need
// AVX2.
#define KIRO_AVX __attribute__((target("avx")))
#define KIRO_AVX2 __attribute__((target("avx2")))

namespace kiro {
namespace {

KIRO_AVX2 inline __m256d mulAdd(__m256d a, __m256d b, __m256d c) { return _mm256_add_pd(_mm256_mul_pd(a, b), c); }
KIRO_AVX2 inline __m256d taylor(int k) { return _mm256_set1_pd(damper_exp::kTaylor[k]); }

// exp(x) as described at damper_exp.
KIRO_AVX2 inline __m256d expLanes(__m256d x) {
    using namespace damper_exp;
    // The clamp bounds n and so the exponent built in scale. With x as the first operand, a NaN
    // comes out as kMinArgument.
    x = _mm256_min_pd(_mm256_max_pd(x, _mm256_set1_pd(kMinArgument)), _mm256_set1_pd(kMaxArgument));
    // Adding kShifter rounds x * log2(e) to an integer that stays in the sum's low mantissa bits,
    // and subtracting it again gives n as a double. For x = 1 the product is 1.44, so n = 1, r =
    // 0.307, and exp(0.307) * 2 = 2.718.
    const __m256d shifted = mulAdd(x, _mm256_set1_pd(kLog2E), _mm256_set1_pd(kShifter));
    const __m256d n = _mm256_sub_pd(shifted, _mm256_set1_pd(kShifter));
    // ln 2 is subtracted in two parts, the high one first, so that the cancellation against x
    // costs r little precision.
    __m256d r = _mm256_sub_pd(x, _mm256_mul_pd(n, _mm256_set1_pd(kLn2High)));
    r = _mm256_sub_pd(r, _mm256_mul_pd(n, _mm256_set1_pd(kLn2Low)));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d r4 = _mm256_mul_pd(r2, r2);
    const __m256d r8 = _mm256_mul_pd(r4, r4);
    // Terms 0 to 7, paired by powers of r rather than nested one by one, so that the products can
    // overlap. Another grouping rounds differently and breaks the bit-for-bit match.
    const __m256d low = mulAdd(mulAdd(mulAdd(taylor(7), r, taylor(6)), r2, mulAdd(taylor(5), r, taylor(4))), r4,
                               mulAdd(mulAdd(taylor(3), r, taylor(2)), r2, mulAdd(taylor(1), r, taylor(0))));
    const __m256d high = mulAdd(mulAdd(taylor(13), r, taylor(12)), r4,
                                mulAdd(mulAdd(taylor(11), r, taylor(10)), r2, mulAdd(taylor(9), r, taylor(8))));
    const __m256d p = mulAdd(high, r8, low);
    // The shift moves n into the exponent field and drops all bits above it. Added to the bits of
    // 1.0 this makes 2^n: n = 3 gives 8.0, n = -1 gives 0.5.
    const __m256i scale =
        _mm256_add_epi64(_mm256_slli_epi64(_mm256_castpd_si256(shifted), 52), _mm256_set1_epi64x(kOneBits));
    return _mm256_mul_pd(p, _mm256_castsi256_pd(scale));
}

KIRO_AVX2 inline __m256d powerRatios(__m256d db) {
    return expLanes(_mm256_mul_pd(db, _mm256_set1_pd(kDamperExponentPerDb)));
}

// acc += the power where the level is above the floor.
KIRO_AVX2 inline void addAbove(double* acc, __m256d level, __m256d power) {
    // The comparison is strict and ordered, so a level exactly at the floor or a NaN adds 0. acc
    // has to be 32-byte aligned for the load and store.
    const __m256d above = _mm256_cmp_pd(level, _mm256_set1_pd(kDamperLevelFloorDb), _CMP_GT_OQ);
    _mm256_store_pd(acc, _mm256_add_pd(_mm256_load_pd(acc), _mm256_and_pd(above, power)));
}

// The two layers' levels blended as DamperNoise::bandLevels() does.
struct LayerBlend {
    __m256d lowerWeight;
    __m256d upperWeight;
    __m256d shift;

    KIRO_AVX2 __m256d operator()(__m256d lower, __m256d upper) const {
        // Each layer is raised to the floor before weighting, so one missing layer pulls the blend
        // toward the floor instead of wiping it out. The shift comes afterwards and may take the
        // result below the floor.
        const __m256d floor = _mm256_set1_pd(kDamperLevelFloorDb);
        const __m256d blended =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(lowerWeight, _mm256_max_pd(lower, floor)),
                                        _mm256_mul_pd(upperWeight, _mm256_max_pd(upper, floor))),
                          shift);
        // Tested on the raw levels, since the floored ones no longer show what was missing. Only
        // when both layers are missing does the result become exactly kDamperNoLevel, which the
        // burst code later compares for equality.
        const __m256d missingBelow = _mm256_set1_pd(kDamperMissingBelowDb);
        const __m256d missing = _mm256_and_pd(_mm256_cmp_pd(lower, missingBelow, _CMP_LT_OQ),
                                              _mm256_cmp_pd(upper, missingBelow, _CMP_LT_OQ));
        return _mm256_blendv_pd(blended, _mm256_set1_pd(kDamperNoLevel), missing);
    }
};

KIRO_AVX2 inline __m256i nextStates(__m256i s) {
    // Eight independent generators, one per lane. A zero state stays zero, so no lane may start
    // from 0.
    s = _mm256_xor_si256(s, _mm256_slli_epi32(s, 13));
    s = _mm256_xor_si256(s, _mm256_srli_epi32(s, 17));
    return _mm256_xor_si256(s, _mm256_slli_epi32(s, 5));
}

// Rows i of v become columns i.
KIRO_AVX2 inline void transpose8(__m256 (&v)[8]) {
    // With rows a to h, t[0] starts a0 b0 a1 b1, u[0] starts a0 b0 c0 d0, and v[0] ends as a0 to
    // h0. The first two stages work within 128-bit halves; only the last one crosses them, which
    // is why columns 4 to 7 come from the upper halves.
    __m256 t[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm256_unpacklo_ps(v[2 * k], v[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_ps(v[2 * k], v[2 * k + 1]);
    }
    __m256 u[8];
    for (int k = 0; k < 2; ++k) {
        u[4 * k] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], 0x44);
        u[4 * k + 1] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], 0xee);
        u[4 * k + 2] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], 0x44);
        u[4 * k + 3] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], 0xee);
    }
    for (int k = 0; k < 4; ++k) {
        v[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
        v[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
    }
}

} // namespace

// One frame per lane, eight frames to a vector, as drawDamperNoiseSse() with four.
KIRO_AVX2 void drawDamperNoiseAvx2(const std::uint32_t* starts, int chains, DamperChainRows& rows) {
    constexpr int kVectors = kDamperRunFrames / 8;
    // Lane m of s[g] is the generator of frame 8 * g + m. It carries on from one chain group to
    // the next, so a frame's noise is the run of successive states after its start, one per chain.
    __m256i s[kVectors];
    for (int g = 0; g < kVectors; ++g) s[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(starts + 8 * g));
    const __m256 toValue = _mm256_set1_ps(4.656612873077392578125e-10f);  // 2^-31, as damperNoiseValue()
    for (int c = 0; c < chains; c += 8) {
        const int draws = std::min(8, chains - c);
        for (int g = 0; g < kVectors; ++g) {
            __m256 v[8];
            for (int m = 0; m < 8; ++m) {
                v[m] = _mm256_setzero_ps();
                // Lanes past the last chain stay zero and must not step the generator, so each
                // frame uses exactly `chains` draws. With 50 chains the last group starts at c =
                // 48 and draws twice.
                if (m >= draws) continue;
                s[g] = nextStates(s[g]);
                v[m] = _mm256_mul_ps(_mm256_cvtepi32_ps(s[g]), toValue);
            }
            // Before this v[m] is chain c + m over eight frames; afterwards it is frame 8 * g + m
            // over eight chains, the layout the rows store.
            transpose8(v);
            for (int m = 0; m < 8; ++m) _mm256_store_ps(rows.frame(8 * g + m) + c, v[m]);
        }
    }
    for (int i = 0; i < kDamperRunFrames; ++i) {
        // Clears the lanes after the last group drawn, from 56 on for 50 chains, so no row keeps
        // values from an earlier use.
        for (int c = (chains + 7) & ~7; c < kDamperChainLanes; c += 8) {
            _mm256_store_ps(rows.frame(i) + c, _mm256_setzero_ps());
        }
    }
}

// Section s of G vectors of chains from chain c on through the run, from `from` (the
// section's two inputs before the run at frames -2 and -1) into `to`, whose frames -2 and
// -1 get the section's two outputs before the run, the next section's inputs there. With
// gains, each output is stored times its ramped gain. The G vectors' recursions run side
// by side.
template <int G, bool kGains>
KIRO_AVX inline void runSectionGroup8(DamperChainBank& bank, int s, int c, const DamperChainRows& from, DamperChainRows& to,
                               const DamperRunGains& gains, int frames) {
    __m256 y1[G], y2[G];
    for (int g = 0; g < G; ++g) {
        y1[g] = _mm256_load_ps(bank.y1[s] + c + 8 * g);
        y2[g] = _mm256_load_ps(bank.y2[s] + c + 8 * g);
        _mm256_store_ps(to.frame(-2) + c + 8 * g, y2[g]);
        _mm256_store_ps(to.frame(-1) + c + 8 * g, y1[g]);
    }
    for (int i = 0; i < frames; ++i) {
        // Computed from the frame's place in the block, not accumulated, so a block cut into
        // several runs gets the same ramp. It reaches exactly 1 where firstFrame + i + 1 equals
        // kDamperRunFrames, giving start + step there.
        const __m256 b = _mm256_set1_ps(static_cast<float>(gains.firstFrame + i + 1) / static_cast<float>(kDamperRunFrames));
        for (int g = 0; g < G; ++g) {
            const int k = c + 8 * g;
            // b1 is 0, so the input one frame back is not needed. The order of the sums is part of
            // the bit-for-bit match.
            __m256 y = _mm256_sub_ps(_mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(bank.b0[s] + k), _mm256_load_ps(from.frame(i) + k)),
                                                  _mm256_mul_ps(_mm256_load_ps(bank.b2[s] + k), _mm256_load_ps(from.frame(i - 2) + k))),
                                      _mm256_mul_ps(_mm256_load_ps(bank.a1[s] + k), y1[g])),
                               _mm256_mul_ps(_mm256_load_ps(bank.a2[s] + k), y2[g]));
            y2[g] = y1[g];
            y1[g] = y;
            // The gain touches only the stored output. y1 has already taken the plain value, so
            // the ramp never enters the recursion.
            if (kGains) y = _mm256_mul_ps(y, _mm256_add_ps(_mm256_load_ps(gains.start + k), _mm256_mul_ps(_mm256_load_ps(gains.step + k), b)));
            _mm256_store_ps(to.frame(i) + k, y);
        }
    }
    for (int g = 0; g < G; ++g) {
        _mm256_store_ps(bank.y1[s] + c + 8 * g, y1[g]);
        _mm256_store_ps(bank.y2[s] + c + 8 * g, y2[g]);
    }
}

// Section s of every chain, four vectors at a time.
template <bool kGains>
KIRO_AVX inline void runSection8(DamperChainBank& bank, int s, int chains, const DamperChainRows& from, DamperChainRows& to,
                          const DamperRunGains& gains, int frames) {
    // Rounded up, so the unused lanes of the last vector are filtered as well. 50 chains make 7
    // vectors: one group of four, then the group of three from c = 32.
    const int vectors = (chains + 7) / 8;
    int c = 0;
    for (int v = 0; v + 4 <= vectors; v += 4, c += 4 * 8) runSectionGroup8<4, kGains>(bank, s, c, from, to, gains, frames);
    switch (vectors % 4) {
        case 3: runSectionGroup8<3, kGains>(bank, s, c, from, to, gains, frames); break;
        case 2: runSectionGroup8<2, kGains>(bank, s, c, from, to, gains, frames); break;
        case 1: runSectionGroup8<1, kGains>(bank, s, c, from, to, gains, frames); break;
        default: break;
    }
}

KIRO_AVX void filterDamperChainsAvx(DamperChainBank& bank, int chains, DamperChainRows& rows, DamperChainRows& scratch,
                           const DamperRunGains& gains, int frames) {
    for (int c = 0; c < chains; c += 8) {
        _mm256_store_ps(rows.frame(-2) + c, _mm256_load_ps(bank.x2 + c));
        _mm256_store_ps(rows.frame(-1) + c, _mm256_load_ps(bank.x1 + c));
    }
    // The sections alternate between rows and scratch, so it takes an even number of them for the
    // result to end in rows.
    static_assert(kDamperSectionCount == 4);
    runSection8<false>(bank, 0, chains, rows, scratch, gains, frames);
    // The input history has to be saved here, because section 1 overwrites rows, frames -2 and -1
    // included. Those two frames also make short runs work: with frames = 1, x2 takes frame -1,
    // the previous x1.
    for (int c = 0; c < chains; c += 8) {
        _mm256_store_ps(bank.x2 + c, _mm256_load_ps(rows.frame(frames - 2) + c));
        _mm256_store_ps(bank.x1 + c, _mm256_load_ps(rows.frame(frames - 1) + c));
    }
    runSection8<false>(bank, 1, chains, scratch, rows, gains, frames);
    runSection8<false>(bank, 2, chains, rows, scratch, gains, frames);
    runSection8<true>(bank, 3, chains, scratch, rows, gains, frames);
}

// The levels' power where they are finite, else 0 (their blend has no power to grow).
KIRO_AVX2 inline __m256d finitePowers(__m256d lower, __m256d upper, __m256d lowerWeight, __m256d upperWeight) {
    // Minus infinity and NaN fail this comparison. Both layers have to pass for a lane to count.
    const __m256d lowest = _mm256_set1_pd(-std::numeric_limits<double>::max());
    const __m256d finite =
        _mm256_and_pd(_mm256_cmp_pd(lower, lowest, _CMP_GE_OQ), _mm256_cmp_pd(upper, lowest, _CMP_GE_OQ));
    // Masking first keeps 0 * infinity, a NaN, out of the blend. A masked lane blends to 0 dB,
    // whose power is 1, so the result is masked again to make it 0.
    const __m256d blended = _mm256_add_pd(_mm256_mul_pd(lowerWeight, _mm256_and_pd(finite, lower)),
                                          _mm256_mul_pd(upperWeight, _mm256_and_pd(finite, upper)));
    return _mm256_and_pd(finite, powerRatios(blended));
}

// Levels are linear in x, so moving by dx multiplies a band's power by a constant, powerStep.
// offsetPower is likewise the constant ratio from component A to B. Both hold only for this
// layerWeight and the rows' current step and offset values.
KIRO_AVX2 void startDamperSlotStepsAvx2(DamperSlotRows& rows, double dx, double layerWeight) {
    const __m256d lowerWeight = _mm256_set1_pd(1.0 - layerWeight);
    const __m256d upperWeight = _mm256_set1_pd(layerWeight);
    const __m256d by = _mm256_set1_pd(dx);
    for (int j = 0; j < kDamperLevelLanes; j += 4) {
        const __m256d lowerStep = _mm256_mul_pd(_mm256_load_pd(rows.step[0] + j), by);
        const __m256d upperStep = _mm256_mul_pd(_mm256_load_pd(rows.step[1] + j), by);
        _mm256_store_pd(rows.powerStep + j, finitePowers(lowerStep, upperStep, lowerWeight, upperWeight));
        _mm256_store_pd(rows.offsetPower + j,
             finitePowers(_mm256_load_pd(rows.offset[0] + j), _mm256_load_pd(rows.offset[1] + j), lowerWeight, upperWeight));
    }
}

// Sets the power at x itself, without the shift, as the starting point for the repeated
// multiplication by powerStep. It needs the same layerWeight as startDamperSlotStepsAvx2().
KIRO_AVX2 void startDamperSlotPowersAvx2(DamperSlotRows& rows, double x, double layerWeight) {
    const __m256d lowerWeight = _mm256_set1_pd(1.0 - layerWeight);
    const __m256d upperWeight = _mm256_set1_pd(layerWeight);
    const __m256d at = _mm256_set1_pd(x);
    for (int j = 0; j < kDamperLevelLanes; j += 4) {
        const __m256d lower = _mm256_add_pd(_mm256_load_pd(rows.start[0] + j), _mm256_mul_pd(_mm256_load_pd(rows.step[0] + j), at));
        const __m256d upper = _mm256_add_pd(_mm256_load_pd(rows.start[1] + j), _mm256_mul_pd(_mm256_load_pd(rows.step[1] + j), at));
        _mm256_store_pd(rows.linearPower + j, finitePowers(lower, upper, lowerWeight, upperWeight));
    }
}

KIRO_AVX2 double addDamperSlotPowersAvx2(DamperSlotRows& rows, const DamperSlotTerms& terms, double* accA,
                                         double* accB) {
    const LayerBlend blend{_mm256_set1_pd(1.0 - terms.layerWeight), _mm256_set1_pd(terms.layerWeight),
                           _mm256_set1_pd(terms.shift)};
    const __m256d x = _mm256_set1_pd(terms.x);
    const __m256d shiftPower = _mm256_set1_pd(terms.shiftPower);
    const __m256d level = _mm256_set1_pd(terms.level);
    const __m256d releaseDb = _mm256_set1_pd(terms.releaseDb);
    const __m256d burstGain = _mm256_set1_pd(terms.burstGain);
    const __m256d floor = _mm256_set1_pd(kDamperLevelFloorDb);
    // Tracks component A only, shift included and before the burst; the function returns its
    // maximum over the lanes.
    __m256d loudest = _mm256_set1_pd(kDamperNoLevel);
    for (int j = 0; j < kDamperLevelLanes; j += 4) {
        const __m256d lower =
            _mm256_add_pd(_mm256_load_pd(rows.start[0] + j), _mm256_mul_pd(_mm256_load_pd(rows.step[0] + j), x));
        const __m256d upper =
            _mm256_add_pd(_mm256_load_pd(rows.start[1] + j), _mm256_mul_pd(_mm256_load_pd(rows.step[1] + j), x));
        const __m256d lowerB = _mm256_add_pd(lower, _mm256_load_pd(rows.offset[0] + j));
        const __m256d upperB = _mm256_add_pd(upper, _mm256_load_pd(rows.offset[1] + j));
        const __m256d a = blend(lower, upper);
        const __m256d b = blend(lowerB, upperB);
        loudest = _mm256_max_pd(loudest, a);

        // From the rows where no level is floored, else (where there is power) from the level.
        const __m256d linear = _mm256_load_pd(rows.linearPower + j);
        // Advances the stored power for the next call while this one uses the value just loaded.
        // Each call therefore moves the rows by one dx, and terms.x has to move with them.
        _mm256_store_pd(rows.linearPower + j, _mm256_mul_pd(linear, _mm256_load_pd(rows.powerStep + j)));
        // The product equals the blend only while neither layer is floored. With equal weights, no
        // shift, and layers 10 dB below and 20 dB above the floor, the blend is 10 dB above it,
        // but the unfloored average only 5.
        const __m256d unflooredA = _mm256_cmp_pd(_mm256_min_pd(lower, upper), floor, _CMP_GE_OQ);
        // B also requires A to be unfloored, because its power is A's times offsetPower, and that
        // ratio does not hold once A has been clamped.
        const __m256d unflooredB =
            _mm256_and_pd(unflooredA, _mm256_cmp_pd(_mm256_min_pd(lowerB, upperB), floor, _CMP_GE_OQ));
        __m256d powerA = _mm256_mul_pd(linear, shiftPower);
        const __m256d exactA = _mm256_andnot_pd(unflooredA, _mm256_cmp_pd(a, floor, _CMP_GT_OQ));
        // The exponential is costly, so it is skipped when no lane needs it. Lanes that are
        // floored and not above the floor keep a wrong power here, which addAbove() drops.
        if (_mm256_movemask_pd(exactA) != 0) powerA = _mm256_blendv_pd(powerA, powerRatios(a), exactA);
        __m256d powerB = _mm256_mul_pd(powerA, _mm256_load_pd(rows.offsetPower + j));
        const __m256d exactB = _mm256_andnot_pd(unflooredB, _mm256_cmp_pd(b, floor, _CMP_GT_OQ));
        if (_mm256_movemask_pd(exactB) != 0) powerB = _mm256_blendv_pd(powerB, powerRatios(b), exactB);
        addAbove(accA + j, a, _mm256_mul_pd(powerA, level));
        addAbove(accB + j, b, _mm256_mul_pd(powerB, level));

        // Skips groups lying wholly below the first burst lane. If that were 10, the groups at 0
        // and 4 would be skipped and the one at 8 would run, with `reaches` masking its lanes 8
        // and 9.
        if (!terms.burst || j + 4 <= kDamperBurstLanes.first) continue;
        // Adds the release attenuation back, so the burst follows the level the key would have
        // without its release.
        const __m256d unreleased = _mm256_add_pd(a, releaseDb);
        const __m256d reaches =
            _mm256_and_pd(_mm256_cmp_pd(a, _mm256_set1_pd(kDamperNoLevel), _CMP_NEQ_OQ),
                          _mm256_cmp_pd(_mm256_load_pd(kDamperBurstLanes.reaches + j), _mm256_setzero_pd(), _CMP_NEQ_OQ));
        const __m256d y = _mm256_and_pd(reaches, _mm256_mul_pd(powerRatios(unreleased), burstGain));
        addAbove(accA + j, unreleased, y);
        // B gets half of A's burst power at A's level; its own table correction plays no part
        // here.
        addAbove(accB + j, unreleased, _mm256_mul_pd(_mm256_set1_pd(0.5), y));
    }
    // Folds the four lanes to two and then to one to get the largest.
    const __m128d half = _mm_max_pd(_mm256_castpd256_pd128(loudest), _mm256_extractf128_pd(loudest, 1));
    return std::max(_mm_cvtsd_f64(half), _mm_cvtsd_f64(_mm_unpackhi_pd(half, half)));
}

} // namespace kiro
