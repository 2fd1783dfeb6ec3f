// The damper noise unit's 16-wide chains (AVX-512F), every product and sum as in the
// 4-wide ones, so that all kernels agree bit for bit. AVX-512F brings fused multiply-add,
// into which GCC would fold a product and a sum: this file asks it not to. Only called
// where partialBankRunsAvx512() holds.
#include <immintrin.h>

#include "engine/damper_noise_lanes.h"

// Enables AVX-512F per function, so the rest of the program can be built for plain x86-64. A
// function here that uses the 512-bit intrinsics needs this mark too, or the compiler refuses to
// inline them into it.
#define KIRO_AVX512 __attribute__((target("avx512f")))

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace kiro {
namespace {

KIRO_AVX512 inline __m512 mul(__m512 a, __m512 b) { return _mm512_mul_ps(a, b); }
KIRO_AVX512 inline __m512 add(__m512 a, __m512 b) { return _mm512_add_ps(a, b); }
KIRO_AVX512 inline __m512 sub(__m512 a, __m512 b) { return _mm512_sub_ps(a, b); }

// Section s of the first G vectors of chains through the run, as runSectionGroup4() in
// damper_noise_sse.cpp with 16 lanes.
template <int G, bool kGains>
KIRO_AVX512 inline void runSectionGroup16(DamperChainBank& bank, int s, const DamperChainRows& from,
                                          DamperChainRows& to, const DamperRunGains& gains, int frames) {
    __m512 y1[G], y2[G];
    for (int g = 0; g < G; ++g) {
        y1[g] = _mm512_load_ps(bank.y1[s] + 16 * g);
        y2[g] = _mm512_load_ps(bank.y2[s] + 16 * g);
        // The bank holds this section's last two outputs before the run, which are the next
        // section's inputs at frames -2 and -1. They are copied before the end of the run
        // overwrites them in the bank.
        _mm512_store_ps(to.frame(-2) + 16 * g, y2[g]);
        _mm512_store_ps(to.frame(-1) + 16 * g, y1[g]);
    }
    for (int i = 0; i < frames; ++i) {
        const __m512 b =
            _mm512_set1_ps(static_cast<float>(gains.firstFrame + i + 1) / static_cast<float>(kDamperRunFrames));
        for (int g = 0; g < G; ++g) {
            const int k = 16 * g;
            __m512 y = sub(sub(add(mul(_mm512_load_ps(bank.b0[s] + k), _mm512_load_ps(from.frame(i) + k)),
                                   mul(_mm512_load_ps(bank.b2[s] + k), _mm512_load_ps(from.frame(i - 2) + k))),
                               mul(_mm512_load_ps(bank.a1[s] + k), y1[g])),
                           mul(_mm512_load_ps(bank.a2[s] + k), y2[g]));
            // The state moves on before the gain is applied, so the recursion feeds on the plain
            // output and a gain ramp cannot disturb the filter. y2 has to take the old y1 first.
            y2[g] = y1[g];
            y1[g] = y;
            if (kGains) {
                y = mul(y, add(_mm512_load_ps(gains.start + k), mul(_mm512_load_ps(gains.step + k), b)));
            }
            _mm512_store_ps(to.frame(i) + k, y);
        }
    }
    for (int g = 0; g < G; ++g) {
        _mm512_store_ps(bank.y1[s] + 16 * g, y1[g]);
        _mm512_store_ps(bank.y2[s] + 16 * g, y2[g]);
    }
}

template <bool kGains>
KIRO_AVX512 inline void runSection16(DamperChainBank& bank, int s, int chains, const DamperChainRows& from,
                                     DamperChainRows& to, const DamperRunGains& gains, int frames) {
    static_assert(kDamperChainLanes == 4 * 16);
    // Rounds up to whole vectors: 50 chains give 65 / 16 = 4 groups, 33 give 3, and 0 chains fall
    // to the default and do nothing. The assertion above keeps four groups enough for every lane.
    switch ((chains + 15) / 16) {
        case 4: runSectionGroup16<4, kGains>(bank, s, from, to, gains, frames); break;
        case 3: runSectionGroup16<3, kGains>(bank, s, from, to, gains, frames); break;
        case 2: runSectionGroup16<2, kGains>(bank, s, from, to, gains, frames); break;
        case 1: runSectionGroup16<1, kGains>(bank, s, from, to, gains, frames); break;
        default: break;
    }
}

} // namespace

KIRO_AVX512 void filterDamperChainsAvx512(DamperChainBank& bank, int chains, DamperChainRows& rows,
                                          DamperChainRows& scratch, const DamperRunGains& gains, int frames) {
    for (int c = 0; c < chains; c += 16) {
        _mm512_store_ps(rows.frame(-2) + c, _mm512_load_ps(bank.x2 + c));
        _mm512_store_ps(rows.frame(-1) + c, _mm512_load_ps(bank.x1 + c));
    }
    runSection16<false>(bank, 0, chains, rows, scratch, gains, frames);
    // Has to come before section 1, which overwrites rows and with it the noise. A run of one
    // frame works too: frame(-1) then still holds the old x1, which becomes the new x2.
    for (int c = 0; c < chains; c += 16) {
        _mm512_store_ps(bank.x2 + c, _mm512_load_ps(rows.frame(frames - 2) + c));
        _mm512_store_ps(bank.x1 + c, _mm512_load_ps(rows.frame(frames - 1) + c));
    }
    static_assert(kDamperSectionCount == 4);
    // The sections swap the two buffers, so after the fourth the result lies in rows. The gain
    // belongs to the last section alone; earlier, it would reach the next section's inputs.
    runSection16<false>(bank, 1, chains, scratch, rows, gains, frames);
    runSection16<false>(bank, 2, chains, rows, scratch, gains, frames);
    runSection16<true>(bank, 3, chains, scratch, rows, gains, frames);
}

} // namespace kiro
