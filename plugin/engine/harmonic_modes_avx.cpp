// The turn of a harmonic-mode bank through a run of frames with AVX (and its sustain
// follower beside it): four modes to a
// vector, every product and sum as in the two-wide turn (no fused multiply-add), so that
// both agree bit for bit. Only called where partialBankRunsAvx2() holds.
#include <immintrin.h>

#include "engine/harmonic_modes.h"

#define KIRO_AVX __attribute__((target("avx")))

namespace kiro {

namespace {

// Each lane's value doubled: exact for the bank's gains (within +-12 dB), so that a
// state times the doubled gain is the same product as the doubled state times the gain.
KIRO_AVX inline __m256d twice(__m256d gains) { return _mm256_add_pd(gains, gains); }

} // namespace

KIRO_AVX void turnHarmonicModesAvx(const HarmonicModes& modes, HarmonicModeRun& run, int32_t from, int32_t to) {
    constexpr int kQuads = HarmonicModes::kModes / 4;
    __m256d vre[kQuads];
    __m256d vim[kQuads];
    __m256d c[kQuads];
    __m256d s[kQuads];
    __m256d g[kQuads];
    for (int v = 0; v < kQuads; ++v) {
        vre[v] = _mm256_loadu_pd(run.re + 4 * v);
        vim[v] = _mm256_loadu_pd(run.im + 4 * v);
        c[v] = _mm256_loadu_pd(modes.poleCos + 4 * v);
        s[v] = _mm256_loadu_pd(modes.poleSin + 4 * v);
        g[v] = twice(_mm256_loadu_pd(modes.gains + 4 * v));
    }
    const __m256d inputGain = _mm256_set1_pd(modes.inputGain);
    double smoothedSustain = run.smoothedSustain;
    for (int32_t i = from; i < to; ++i) {
        smoothedSustain += (run.sustain[i] - smoothedSustain) * modes.sustainCoef;
        run.smoothedSustains[i] = smoothedSustain;
        const __m256d drive = _mm256_mul_pd(_mm256_set1_pd(run.input[i]), inputGain);
        for (int v = 0; v < kQuads; ++v) {
            const __m256d nextRe =
                _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(c[v], vre[v]), _mm256_mul_pd(s[v], vim[v])), drive);
            const __m256d nextIm = _mm256_add_pd(_mm256_mul_pd(c[v], vim[v]), _mm256_mul_pd(s[v], vre[v]));
            vre[v] = nextRe;
            vim[v] = nextIm;
            _mm256_store_pd(&run.terms[i][4 * v], _mm256_mul_pd(nextRe, g[v]));
        }
    }
    for (int v = 0; v < kQuads; ++v) {
        _mm256_storeu_pd(run.re + 4 * v, vre[v]);
        _mm256_storeu_pd(run.im + 4 * v, vim[v]);
    }
    run.smoothedSustain = smoothedSustain;
}

namespace {

// Modes m and m + 1's terms of frame i, then of frame i + 2.
KIRO_AVX inline __m256d modePairOfTwoFrames(const double (*terms)[HarmonicModes::kModes], int32_t i, int m) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&terms[i][m])), _mm_load_pd(&terms[i + 2][m]), 1);
}

} // namespace

// Eight frames at a time, four side by side in each of two vectors: each pair of modes'
// terms of frames i, i + 2 and of frames i + 1, i + 3 loaded into two vectors, whose
// unpacked halves hold the two modes' terms of the four frames in frame order. Frames
// left over go two to a vector.
KIRO_AVX void sumHarmonicModeTermsAvx(const double (*terms)[HarmonicModes::kModes], double* sums, int32_t frames) {
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        __m256d first = _mm256_setzero_pd();
        __m256d second = _mm256_setzero_pd();
        for (int m = 0; m < HarmonicModes::kModes; m += 2) {
            const __m256d a = modePairOfTwoFrames(terms, i, m);
            const __m256d b = modePairOfTwoFrames(terms, i + 1, m);
            const __m256d c = modePairOfTwoFrames(terms, i + 4, m);
            const __m256d d = modePairOfTwoFrames(terms, i + 5, m);
            first = _mm256_add_pd(first, _mm256_unpacklo_pd(a, b));
            second = _mm256_add_pd(second, _mm256_unpacklo_pd(c, d));
            first = _mm256_add_pd(first, _mm256_unpackhi_pd(a, b));
            second = _mm256_add_pd(second, _mm256_unpackhi_pd(c, d));
        }
        _mm256_storeu_pd(sums + i, first);
        _mm256_storeu_pd(sums + i + 4, second);
    }
    sumHarmonicModeTermsSse(terms + i, sums + i, frames - i);
}

} // namespace kiro
