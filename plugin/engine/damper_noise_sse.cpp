// The damper noise unit's lanes on every x86-64: the noise draws and the frame sums of a
// run, the 4-wide chains and the 2-wide band powers, and the choice of kernel.
#include <emmintrin.h>

#include "engine/damper_noise_lanes.h"
#include "engine/partial_bank.h"

#include <algorithm>
#include <limits>

namespace kiro {
namespace {

// Chosen while the program loads, so that the audio thread only reads it.
const DamperNoiseKernel gDamperNoiseKernel = partialBankRunsAvx512() ? kAvx512DamperNoise
                                              : partialBankRunsAvx2() ? kAvxDamperNoise
                                                                      : kSseDamperNoise;

// Four generators side by side, with the shifts of nextDamperNoiseState(). The right shift must be
// the logical one, as the states are unsigned; an arithmetic shift would drag the top bit down and
// give another sequence.
inline __m128i nextStates(__m128i s) {
    s = _mm_xor_si128(s, _mm_slli_epi32(s, 13));
    s = _mm_xor_si128(s, _mm_srli_epi32(s, 17));
    return _mm_xor_si128(s, _mm_slli_epi32(s, 5));
}

inline __m128d mulAdd(__m128d a, __m128d b, __m128d c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
inline __m128d taylor(int k) { return _mm_set1_pd(damper_exp::kTaylor[k]); }

// exp(x) as described at damper_exp.
inline __m128d expLanes(__m128d x) {
    using namespace damper_exp;
    // Keeps 2^n a normal double: -707 gives n = -1020 and an exponent field of 3, 709 gives n =
    // 1023 and a field of 2046, the largest finite one. An infinite level ends at a bound as well.
    x = _mm_min_pd(_mm_max_pd(x, _mm_set1_pd(kMinArgument)), _mm_set1_pd(kMaxArgument));
    // Adding the shifter leaves n, rounded to the nearest whole number, in the lowest bits of the
    // sum; subtracting it again gives n as a double. For x = 1 the product is 1.4427, so n = 1 and
    // r = 0.3069, and the result is 2 x exp(0.3069) = 2.718.
    const __m128d shifted = mulAdd(x, _mm_set1_pd(kLog2E), _mm_set1_pd(kShifter));
    const __m128d n = _mm_sub_pd(shifted, _mm_set1_pd(kShifter));
    // ln 2 is taken off in two parts, the exact product first, so that r keeps the digits that one
    // rounded product would lose.
    __m128d r = _mm_sub_pd(x, _mm_mul_pd(n, _mm_set1_pd(kLn2High)));
    r = _mm_sub_pd(r, _mm_mul_pd(n, _mm_set1_pd(kLn2Low)));
    const __m128d r2 = _mm_mul_pd(r, r);
    const __m128d r4 = _mm_mul_pd(r2, r2);
    const __m128d r8 = _mm_mul_pd(r4, r4);
    const __m128d low = mulAdd(mulAdd(mulAdd(taylor(7), r, taylor(6)), r2, mulAdd(taylor(5), r, taylor(4))), r4,
                               mulAdd(mulAdd(taylor(3), r, taylor(2)), r2, mulAdd(taylor(1), r, taylor(0))));
    const __m128d high = mulAdd(mulAdd(taylor(13), r, taylor(12)), r4,
                                mulAdd(mulAdd(taylor(11), r, taylor(10)), r2, mulAdd(taylor(9), r, taylor(8))));
    const __m128d p = mulAdd(high, r8, low);
    // The shift by 52 keeps just the low 12 bits of the sum, so the shifter's own bits drop out
    // and n lands in the exponent. For n = -1 those bits are 0xfff, and adding the bits of 1.0
    // wraps to 0x3fe, which is 0.5.
    const __m128i scale = _mm_add_epi64(_mm_slli_epi64(_mm_castpd_si128(shifted), 52), _mm_set1_epi64x(kOneBits));
    return _mm_mul_pd(p, _mm_castsi128_pd(scale));
}

inline __m128d powerRatios(__m128d db) { return expLanes(_mm_mul_pd(db, _mm_set1_pd(kDamperExponentPerDb))); }

// acc += the power where the level is above the floor.
inline void addAbove(double* acc, __m128d level, __m128d power) {
    const __m128d above = _mm_cmpgt_pd(level, _mm_set1_pd(kDamperLevelFloorDb));
    _mm_store_pd(acc, _mm_add_pd(_mm_load_pd(acc), _mm_and_pd(above, power)));
}

// where ? a : b, lane by lane.
inline __m128d select(__m128d where, __m128d a, __m128d b) { return _mm_or_pd(_mm_and_pd(where, a), _mm_andnot_pd(where, b)); }

// The two layers' levels blended as DamperNoise::bandLevels() does.
struct LayerBlend {
    __m128d lowerWeight;
    __m128d upperWeight;
    // Added after the layers are floored and blended, so it moves the result without changing
    // which layers count as floored.
    __m128d shift;

    __m128d operator()(__m128d lower, __m128d upper) const {
        // Each layer is floored before it is weighted. Otherwise a missing value of -infinity
        // times a weight of 0 would be NaN. With weights of one half, levels -200 and -40 and
        // shift -6, the blend is (-150 - 40) / 2 - 6 = -101 dB.
        const __m128d floor = _mm_set1_pd(kDamperLevelFloorDb);
        const __m128d blended =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(lowerWeight, _mm_max_pd(lower, floor)),
                                  _mm_mul_pd(upperWeight, _mm_max_pd(upper, floor))),
                       shift);
        const __m128d missingBelow = _mm_set1_pd(kDamperMissingBelowDb);
        // Both layers must lack the value; one missing layer just counts as the floor. Such lanes
        // get exactly kDamperNoLevel, without the shift, and the burst code below tests for that
        // very value.
        const __m128d missing = _mm_and_pd(_mm_cmplt_pd(lower, missingBelow), _mm_cmplt_pd(upper, missingBelow));
        return select(missing, _mm_set1_pd(kDamperNoLevel), blended);
    }
};

} // namespace

const DamperNoiseKernel& damperNoiseKernel() { return gDamperNoiseKernel; }

// A generator step is made of shifts and exclusive ors, so the image of a state is the exclusive
// or of the images of its single bits. Stepping 32 one-bit states is therefore enough to build the
// tables, and a jump then costs four lookups however many steps it covers.
DamperNoiseJump damperNoiseJump(int steps) {
    DamperNoiseJump jump;
    jump.steps = steps;
    std::uint32_t images[32];
    for (int bit = 0; bit < 32; ++bit) {
        std::uint32_t s = 1u << bit;
        for (int n = 0; n < steps; ++n) s = nextDamperNoiseState(s);
        images[bit] = s;
    }
    for (int b = 0; b < 4; ++b) {
        for (std::uint32_t v = 0; v < 256; ++v) {
            std::uint32_t image = 0;
            for (int bit = 0; bit < 8; ++bit) {
                // Bit `bit` of byte b is bit 8 * b + bit of the state: for b = 1 and v = 3 the
                // entry is images[8] ^ images[9].
                if ((v >> bit) & 1u) image ^= images[8 * b + bit];
            }
            jump.byteImages[b][v] = image;
        }
    }
    return jump;
}

// One frame per lane, four frames to a vector: each lane steps through its frame's draws
// from the frame's first state, and every four draws turn into four frames' rows.
void drawDamperNoiseSse(const std::uint32_t* starts, int chains, DamperChainRows& rows) {
    constexpr int kVectors = kDamperRunFrames / 4;
    __m128i s[kVectors];
    for (int g = 0; g < kVectors; ++g) s[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(starts + 4 * g));
    const __m128 toValue = _mm_set1_ps(4.656612873077392578125e-10f);  // 2^-31, as damperNoiseValue()
    for (int c = 0; c < chains; c += 4) {
        // With 50 chains the last round, c = 48, draws twice and leaves two lanes zero. The
        // generators must not step for those, or a frame would use more than `chains` draws and
        // part from the state its successor starts from.
        const int draws = std::min(4, chains - c);
        for (int g = 0; g < kVectors; ++g) {
            __m128 v[4];
            for (int m = 0; m < 4; ++m) {
                v[m] = _mm_setzero_ps();
                if (m >= draws) continue;
                s[g] = nextStates(s[g]);
                v[m] = _mm_mul_ps(_mm_cvtepi32_ps(s[g]), toValue);
            }
            // Before this v[m] holds draw c + m of four frames, afterwards draws c to c + 3 of
            // frame 4 * g + m, ready to store as part of that frame's row.
            _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
            for (int m = 0; m < 4; ++m) _mm_store_ps(rows.frame(4 * g + m) + c, v[m]);
        }
    }
    for (int i = 0; i < kDamperRunFrames; ++i) {
        // The rows have no initial values and the wider kernels load up to 16 lanes at once, so
        // the lanes past the last group drawn are cleared: with 50 chains, from lane 52 on.
        for (int c = (chains + 3) & ~3; c < kDamperChainLanes; c += 4) _mm_store_ps(rows.frame(i) + c, _mm_setzero_ps());
    }
}

// Four frames at a time, one frame per lane: four rows turn into the four chains'
// columns, which add to each frame's sums in chain order.
void addDamperChainSums(DamperChainRows& outputs, int chains, int frames, float layerGain, float* left,
                        float* right) {
    // The sums below read four rows at a time, so a run of 30 frames has rows 30 and 31 cleared
    // first. This writes into the caller's outputs; the rows exist because a run has at most 32
    // frames.
    const int laneFrames = (frames + 3) & ~3;
    for (int i = frames; i < laneFrames; ++i) {
        for (int c = 0; c < ((chains + 3) & ~3); ++c) outputs.frame(i)[c] = 0.0f;
    }
    alignas(16) float sumA[kDamperRunFrames];
    alignas(16) float sumB[kDamperRunFrames];
    for (int i = 0; i < frames; i += 4) {
        __m128 a = _mm_setzero_ps();
        __m128 b = _mm_setzero_ps();
        for (int c = 0; c < chains; c += 4) {
            __m128 v0 = _mm_load_ps(outputs.frame(i) + c);
            __m128 v1 = _mm_load_ps(outputs.frame(i + 1) + c);
            __m128 v2 = _mm_load_ps(outputs.frame(i + 2) + c);
            __m128 v3 = _mm_load_ps(outputs.frame(i + 3) + c);
            _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
            // After the transpose v0 is chain c in four frames and v1 chain c + 1. The additions
            // must stay in this order, since float sums depend on it and have to match the plain
            // code bit for bit.
            a = _mm_add_ps(a, v0);
            b = _mm_add_ps(b, v1);
            // With 50 chains the last group starts at 48 and holds one pair; its other two lanes
            // are padding and stay out of the sums. This counts on chains coming in pairs.
            if (c + 2 < chains) {
                a = _mm_add_ps(a, v2);
                b = _mm_add_ps(b, v3);
            }
        }
        _mm_store_ps(sumA + i, a);
        _mm_store_ps(sumB + i, b);
    }
    for (int i = 0; i < frames; ++i) {
        // Adds to what the channels already hold. Sums of 0.5 and 0.25 with a gain of 2 add 1.5 to
        // the left and 0.5 to the right.
        left[i] += (sumA[i] + sumB[i]) * layerGain;
        right[i] += (sumA[i] - sumB[i]) * layerGain;
    }
}

// Section s of G vectors of chains from chain c on through the run, from `from` (the
// section's two inputs before the run at frames -2 and -1) into `to`, whose frames -2 and
// -1 get the section's two outputs before the run, the next section's inputs there. With
// gains, each output is stored times its ramped gain. The G vectors' recursions run side
// by side.
template <int G, bool kGains>
inline void runSectionGroup4(DamperChainBank& bank, int s, int c, const DamperChainRows& from, DamperChainRows& to,
                               const DamperRunGains& gains, int frames) {
    __m128 y1[G], y2[G];
    for (int g = 0; g < G; ++g) {
        y1[g] = _mm_load_ps(bank.y1[s] + c + 4 * g);
        y2[g] = _mm_load_ps(bank.y2[s] + c + 4 * g);
        _mm_store_ps(to.frame(-2) + c + 4 * g, y2[g]);
        _mm_store_ps(to.frame(-1) + c + 4 * g, y1[g]);
    }
    for (int i = 0; i < frames; ++i) {
        // The ramp counts from the block's start, so a block split into runs keeps one straight
        // line: frame 0 of a run with firstFrame 16 gets 17 / 32, and the block's last frame gets
        // 1.
        const __m128 b = _mm_set1_ps(static_cast<float>(gains.firstFrame + i + 1) / static_cast<float>(kDamperRunFrames));
        for (int g = 0; g < G; ++g) {
            const int k = c + 4 * g;
            // A band-pass section without a term for the previous input: b0 x[i] + b2 x[i - 2] -
            // a1 y[i - 1] - a2 y[i - 2]. For the first two frames x[i - 2] comes from the history
            // rows. Changing the order of these operations would change the rounding against the
            // other kernels.
            __m128 y = _mm_sub_ps(_mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(bank.b0[s] + k), _mm_load_ps(from.frame(i) + k)),
                                                  _mm_mul_ps(_mm_load_ps(bank.b2[s] + k), _mm_load_ps(from.frame(i - 2) + k))),
                                      _mm_mul_ps(_mm_load_ps(bank.a1[s] + k), y1[g])),
                               _mm_mul_ps(_mm_load_ps(bank.a2[s] + k), y2[g]));
            y2[g] = y1[g];
            y1[g] = y;
            if (kGains) y = _mm_mul_ps(y, _mm_add_ps(_mm_load_ps(gains.start + k), _mm_mul_ps(_mm_load_ps(gains.step + k), b)));
            _mm_store_ps(to.frame(i) + k, y);
        }
    }
    for (int g = 0; g < G; ++g) {
        _mm_store_ps(bank.y1[s] + c + 4 * g, y1[g]);
        _mm_store_ps(bank.y2[s] + c + 4 * g, y2[g]);
    }
}

// Section s of every chain, four vectors at a time.
template <bool kGains>
inline void runSection4(DamperChainBank& bank, int s, int chains, const DamperChainRows& from, DamperChainRows& to,
                          const DamperRunGains& gains, int frames) {
    // 50 chains make 13 vectors: three groups of four cover chains 0 to 47, and the switch runs
    // the last vector from c = 48. Chains do not depend on each other, so each group can finish
    // the whole run before the next begins.
    const int vectors = (chains + 3) / 4;
    int c = 0;
    for (int v = 0; v + 4 <= vectors; v += 4, c += 4 * 4) runSectionGroup4<4, kGains>(bank, s, c, from, to, gains, frames);
    switch (vectors % 4) {
        case 3: runSectionGroup4<3, kGains>(bank, s, c, from, to, gains, frames); break;
        case 2: runSectionGroup4<2, kGains>(bank, s, c, from, to, gains, frames); break;
        case 1: runSectionGroup4<1, kGains>(bank, s, c, from, to, gains, frames); break;
        default: break;
    }
}

void filterDamperChainsSse(DamperChainBank& bank, int chains, DamperChainRows& rows, DamperChainRows& scratch,
                           const DamperRunGains& gains, int frames) {
    for (int c = 0; c < chains; c += 4) {
        _mm_store_ps(rows.frame(-2) + c, _mm_load_ps(bank.x2 + c));
        _mm_store_ps(rows.frame(-1) + c, _mm_load_ps(bank.x1 + c));
    }
    static_assert(kDamperSectionCount == 4);
    runSection4<false>(bank, 0, chains, rows, scratch, gains, frames);
    // Saves the last two noise rows for the next run while rows still holds them, as section 1
    // writes its outputs there.
    for (int c = 0; c < chains; c += 4) {
        _mm_store_ps(bank.x2 + c, _mm_load_ps(rows.frame(frames - 2) + c));
        _mm_store_ps(bank.x1 + c, _mm_load_ps(rows.frame(frames - 1) + c));
    }
    runSection4<false>(bank, 1, chains, scratch, rows, gains, frames);
    runSection4<false>(bank, 2, chains, rows, scratch, gains, frames);
    runSection4<true>(bank, 3, chains, scratch, rows, gains, frames);
}

// The levels' power where they are finite, else 0 (their blend has no power to grow).
inline __m128d finitePowers(__m128d lower, __m128d upper, __m128d lowerWeight, __m128d upperWeight) {
    const __m128d lowest = _mm_set1_pd(-std::numeric_limits<double>::max());
    // A missing value, -infinity, fails this comparison, and one missing layer is enough to rule
    // the lane out. The levels are masked before they are weighted, which avoids NaN from 0 x
    // infinity, and the result is masked again because the exponential of a cleared level is 1.
    const __m128d finite = _mm_and_pd(_mm_cmpge_pd(lower, lowest), _mm_cmpge_pd(upper, lowest));
    const __m128d blended =
        _mm_add_pd(_mm_mul_pd(lowerWeight, _mm_and_pd(finite, lower)), _mm_mul_pd(upperWeight, _mm_and_pd(finite, upper)));
    return _mm_and_pd(finite, powerRatios(blended));
}

void startDamperSlotStepsSse(DamperSlotRows& rows, double dx, double layerWeight) {
    const __m128d lowerWeight = _mm_set1_pd(1.0 - layerWeight);
    const __m128d upperWeight = _mm_set1_pd(layerWeight);
    const __m128d by = _mm_set1_pd(dx);
    for (int j = 0; j < kDamperLevelLanes; j += 2) {
        const __m128d lowerStep = _mm_mul_pd(_mm_load_pd(rows.step[0] + j), by);
        const __m128d upperStep = _mm_mul_pd(_mm_load_pd(rows.step[1] + j), by);
        // The blended growth in dB over one block, as a factor. Steps of -4 and -2 dB with dx =
        // 0.5 and equal weights give -1.5 dB, so 0.708. The factor holds for this dx and weight
        // alone; a change of either needs a new start.
        _mm_store_pd(rows.powerStep + j, finitePowers(lowerStep, upperStep, lowerWeight, upperWeight));
        _mm_store_pd(rows.offsetPower + j,
             finitePowers(_mm_load_pd(rows.offset[0] + j), _mm_load_pd(rows.offset[1] + j), lowerWeight, upperWeight));
    }
}

void startDamperSlotPowersSse(DamperSlotRows& rows, double x, double layerWeight) {
    const __m128d lowerWeight = _mm_set1_pd(1.0 - layerWeight);
    const __m128d upperWeight = _mm_set1_pd(layerWeight);
    const __m128d at = _mm_set1_pd(x);
    for (int j = 0; j < kDamperLevelLanes; j += 2) {
        const __m128d lower = _mm_add_pd(_mm_load_pd(rows.start[0] + j), _mm_mul_pd(_mm_load_pd(rows.step[0] + j), at));
        const __m128d upper = _mm_add_pd(_mm_load_pd(rows.start[1] + j), _mm_mul_pd(_mm_load_pd(rows.step[1] + j), at));
        // The slot's shift is left out here and comes in as shiftPower in
        // addDamperSlotPowersSse(), so it can change from block to block without a restart. x must
        // be the one that call uses next, since it reads the power before stepping it.
        _mm_store_pd(rows.linearPower + j, finitePowers(lower, upper, lowerWeight, upperWeight));
    }
}

double addDamperSlotPowersSse(DamperSlotRows& rows, const DamperSlotTerms& terms, double* accA, double* accB) {
    const LayerBlend blend{_mm_set1_pd(1.0 - terms.layerWeight), _mm_set1_pd(terms.layerWeight),
                           _mm_set1_pd(terms.shift)};
    const __m128d x = _mm_set1_pd(terms.x);
    const __m128d shiftPower = _mm_set1_pd(terms.shiftPower);
    const __m128d level = _mm_set1_pd(terms.level);
    const __m128d releaseDb = _mm_set1_pd(terms.releaseDb);
    const __m128d burstGain = _mm_set1_pd(terms.burstGain);
    const __m128d floor = _mm_set1_pd(kDamperLevelFloorDb);
    __m128d loudest = _mm_set1_pd(kDamperNoLevel);
    for (int j = 0; j < kDamperLevelLanes; j += 2) {
        const __m128d lower = _mm_add_pd(_mm_load_pd(rows.start[0] + j), _mm_mul_pd(_mm_load_pd(rows.step[0] + j), x));
        const __m128d upper = _mm_add_pd(_mm_load_pd(rows.start[1] + j), _mm_mul_pd(_mm_load_pd(rows.step[1] + j), x));
        const __m128d lowerB = _mm_add_pd(lower, _mm_load_pd(rows.offset[0] + j));
        const __m128d upperB = _mm_add_pd(upper, _mm_load_pd(rows.offset[1] + j));
        const __m128d a = blend(lower, upper);
        const __m128d b = blend(lowerB, upperB);
        loudest = _mm_max_pd(loudest, a);

        // From the rows where no level is floored, else (where there is power) from the level.
        const __m128d linear = _mm_load_pd(rows.linearPower + j);
        // Stepped in every band, floored or not, so that the stored power keeps pace with x and is
        // right once the band rises above the floor. This block still uses the value loaded above.
        _mm_store_pd(rows.linearPower + j, _mm_mul_pd(linear, _mm_load_pd(rows.powerStep + j)));
        const __m128d unflooredA = _mm_cmpge_pd(_mm_min_pd(lower, upper), floor);
        // B's row power is A's times offsetPower, which holds just where A is unfloored too. If
        // A's layer is at -160 dB it counts as -150, so an offset of 20 dB to -140 raises it by 10
        // dB, not 20.
        const __m128d unflooredB = _mm_and_pd(unflooredA, _mm_cmpge_pd(_mm_min_pd(lowerB, upperB), floor));
        __m128d powerA = _mm_mul_pd(linear, shiftPower);
        // Lanes that are floored in a layer but still loud enough to count. The exponential is
        // skipped when neither lane needs it; lanes at or below the floor may keep a wrong power,
        // because addAbove() drops them.
        const __m128d exactA = _mm_andnot_pd(unflooredA, _mm_cmpgt_pd(a, floor));
        if (_mm_movemask_pd(exactA) != 0) powerA = select(exactA, powerRatios(a), powerA);
        __m128d powerB = _mm_mul_pd(powerA, _mm_load_pd(rows.offsetPower + j));
        const __m128d exactB = _mm_andnot_pd(unflooredB, _mm_cmpgt_pd(b, floor));
        if (_mm_movemask_pd(exactB) != 0) powerB = select(exactB, powerRatios(b), powerB);
        addAbove(accA + j, a, _mm_mul_pd(powerA, level));
        addAbove(accB + j, b, _mm_mul_pd(powerB, level));

        // Skips vectors that lie wholly below the first band reached. If that band is the upper
        // lane of a vector, the vector is worked on and the mask below clears its lower lane.
        if (!terms.burst || j + 2 <= kDamperBurstLanes.first) continue;
        const __m128d unreleased = _mm_add_pd(a, releaseDb);
        const __m128d reaches = _mm_and_pd(_mm_cmpneq_pd(a, _mm_set1_pd(kDamperNoLevel)),
                                           _mm_cmpneq_pd(_mm_load_pd(kDamperBurstLanes.reaches + j), _mm_setzero_pd()));
        const __m128d y = _mm_and_pd(reaches, _mm_mul_pd(powerRatios(unreleased), burstGain));
        // The floor is tested on the level without the release attenuation, so the burst can still
        // add in a band whose own level has sunk below -150 dB.
        addAbove(accA + j, unreleased, y);
        addAbove(accB + j, unreleased, _mm_mul_pd(_mm_set1_pd(0.5), y));
    }
    return std::max(_mm_cvtsd_f64(loudest), _mm_cvtsd_f64(_mm_unpackhi_pd(loudest, loudest)));
}

} // namespace kiro
