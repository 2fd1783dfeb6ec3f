// The harmonic-mode banks: their gain tables, one frame of a ringing bank and runs of
// frames, whose modes turn two to a vector (four in harmonic_modes_avx.cpp).
#include "engine/harmonic_modes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <emmintrin.h>

#include "engine/dsp_math.h"
#include "engine/partial_bank.h"
#include "engine/voice_gains.h"
#include "engine/table_math.h"

namespace kiro {
namespace {

// Times (s) of the points of the gain curves; the gains hold after the last one.
constexpr double kGainPoints[kHarmonicModeTablePoints] = {0.15, 0.3, 0.5, 0.75, 1.0, 1.25, 1.5};
// The gains are recomputed every this many frames.
constexpr int32_t kGainRefreshFrames = 32;
// The output fades in over the first 0.15 s.
constexpr double kFadeInRate = 6.666666666666667;

// Generator of the gain tables. Each bank mode has a start spectrum (dB per harmonic at
// the first point): the measured values where they are known, elsewhere a scatter that
// narrows towards the upper harmonics. From point to point every harmonic relaxes
// towards 0 dB by 8 % per point and wanders by a scatter that grows with time. All
// values stay within +-12 dB. Modes from ringingModes on stay flat (0 dB).
constexpr HarmonicModeGainTable generateGains(uint32_t bank, const double (&knownStart)[4], int ringingModes) {
    HarmonicModeGainTable table{};
    for (int m = 0; m < ringingModes; ++m) {
        for (int i = 0; i < HarmonicModes::kModes; ++i) {
            const double start = m == 0 && i < 4
                                     ? knownStart[i]
                                     : 7.0 * (1.0 - i / 18.0) * tablemath::scatter(bank, uint32_t(m), uint32_t(i), 0x4d6f);
            for (int e = 0; e < kHarmonicModeTablePoints; ++e) {
                const double wander =
                    2.5 * (e / 6.0) * tablemath::scatter(bank, uint32_t(m), uint32_t(i), 100u + uint32_t(e));
                const double db = start * (1.0 - 0.08 * e) + wander;
                table[m][e][i] = static_cast<float>(db < -12.0 ? -12.0 : db > 12.0 ? 12.0 : db);
            }
        }
    }
    return table;
}

// Measured first-point gains of harmonics 1 to 4 of bank mode 0.
constexpr double kSideModeStart[4] = {0.783, 3.951, 0.041, -1.83};
constexpr double kMidModeStart[4] = {-4.412, -0.984, 0.309, 2.763};

} // namespace

constexpr HarmonicModeGainTable kSideModeGains = generateGains(1, kSideModeStart, kHarmonicModeTableModes);
constexpr HarmonicModeGainTable kMidModeGains = generateGains(2, kMidModeStart, 1);

namespace {

// The bank's gains at its frame `frame` (time t), refreshed every kGainRefreshFrames.
void refreshGains(HarmonicModes& modes, const HarmonicModeGainTable& gains, int32_t frame, double t) {
    if (frame % kGainRefreshFrames != 0) {
        return;
    }
    // e: how many of the points 1 to 5 lie before t; f: the position after point e.
    int e = 0;
    while (e < kHarmonicModeTablePoints - 2 && kGainPoints[e + 1] < t) {
        ++e;
    }
    const double f = clamp01((t - kGainPoints[e]) / (kGainPoints[e + 1] - kGainPoints[e]));
    const auto& from = gains[modes.mode][e];
    const auto& to = gains[modes.mode][e + 1];
    for (int i = 0; i < HarmonicModes::kModes; ++i) {
        modes.gains[i] = std::exp2(lerp<double>(from[i], to[i], f) * kDbToExponent) - 1.0;
    }
}

// Turns the modes (states re, im) by one frame with the drive and returns their sum.
inline double stepModes(const HarmonicModes& modes, double* re, double* im, double drive) {
    double sum = 0.0;
    for (int i = 0; i < HarmonicModes::kModes; ++i) {
        const double nextRe = modes.poleCos[i] * re[i] - modes.poleSin[i] * im[i] + drive;
        const double nextIm = modes.poleCos[i] * im[i] + modes.poleSin[i] * re[i];
        re[i] = nextRe;
        im[i] = nextIm;
        sum += 2.0 * nextRe * modes.gains[i];
    }
    return sum;
}

} // namespace

float renderRingingHarmonicModes(HarmonicModes& modes, const HarmonicModeGainTable& gains, float input,
                                 float sustain) {
    const int32_t frame = modes.frameCount;
    const double t = frame / modes.sampleRate;
    modes.smoothedSustain += (sustain - modes.smoothedSustain) * modes.sustainCoef;
    refreshGains(modes, gains, frame, t);
    modes.frameCount = frame + 1;
    const double sum = stepModes(modes, modes.re, modes.im, input * modes.inputGain);
    return static_cast<float>(clamp01(kFadeInRate * t) * modes.level * sum * modes.smoothedSustain);
}

namespace {

// One run's turn of the modes as its loaded processor runs it.
const HarmonicModeTurn gHarmonicModeTurn = partialBankRunsAvx2() ? turnHarmonicModesAvx : turnHarmonicModesSse;
const HarmonicModeSum gHarmonicModeSum = partialBankRunsAvx2() ? sumHarmonicModeTermsAvx : sumHarmonicModeTermsSse;

} // namespace

// Each frame's sum of its terms, taking the modes in mode order; four frames at a time,
// two side by side in each of two vectors (whose sums do not wait for each other).
void sumHarmonicModeTermsSse(const double (*terms)[HarmonicModes::kModes], double* sums, int32_t frames) {
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        __m128d first = _mm_setzero_pd();
        __m128d second = _mm_setzero_pd();
        for (int m = 0; m < HarmonicModes::kModes; m += 2) {
            const __m128d a = _mm_load_pd(&terms[i][m]);
            const __m128d b = _mm_load_pd(&terms[i + 1][m]);
            const __m128d c = _mm_load_pd(&terms[i + 2][m]);
            const __m128d d = _mm_load_pd(&terms[i + 3][m]);
            first = _mm_add_pd(first, _mm_unpacklo_pd(a, b));
            second = _mm_add_pd(second, _mm_unpacklo_pd(c, d));
            first = _mm_add_pd(first, _mm_unpackhi_pd(a, b));
            second = _mm_add_pd(second, _mm_unpackhi_pd(c, d));
        }
        _mm_storeu_pd(sums + i, first);
        _mm_storeu_pd(sums + i + 2, second);
    }
    for (; i < frames; ++i) {
        double sum = 0.0;
        for (int m = 0; m < HarmonicModes::kModes; ++m) {
            sum += terms[i][m];
        }
        sums[i] = sum;
    }
}

void turnHarmonicModesSse(const HarmonicModes& modes, HarmonicModeRun& run, int32_t from, int32_t to) {
    constexpr int kPairs = HarmonicModes::kModes / 2;
    __m128d vre[kPairs];
    __m128d vim[kPairs];
    for (int v = 0; v < kPairs; ++v) {
        vre[v] = _mm_loadu_pd(run.re + 2 * v);
        vim[v] = _mm_loadu_pd(run.im + 2 * v);
    }
    // Each mode's gain doubled (exact for gains within +-12 dB): a state times it is the
    // same product as the doubled state times the gain.
    __m128d g[kPairs];
    for (int v = 0; v < kPairs; ++v) {
        const __m128d gains = _mm_loadu_pd(modes.gains + 2 * v);
        g[v] = _mm_add_pd(gains, gains);
    }
    const __m128d inputGain = _mm_set1_pd(modes.inputGain);
    double smoothedSustain = run.smoothedSustain;
    for (int32_t i = from; i < to; ++i) {
        smoothedSustain += (run.sustain[i] - smoothedSustain) * modes.sustainCoef;
        run.smoothedSustains[i] = smoothedSustain;
        const __m128d drive = _mm_mul_pd(_mm_set1_pd(run.input[i]), inputGain);
        for (int v = 0; v < kPairs; ++v) {
            const __m128d c = _mm_loadu_pd(modes.poleCos + 2 * v);
            const __m128d s = _mm_loadu_pd(modes.poleSin + 2 * v);
            const __m128d nextRe = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(c, vre[v]), _mm_mul_pd(s, vim[v])), drive);
            const __m128d nextIm = _mm_add_pd(_mm_mul_pd(c, vim[v]), _mm_mul_pd(s, vre[v]));
            vre[v] = nextRe;
            vim[v] = nextIm;
            _mm_store_pd(&run.terms[i][2 * v], _mm_mul_pd(nextRe, g[v]));
        }
    }
    for (int v = 0; v < kPairs; ++v) {
        _mm_storeu_pd(run.re + 2 * v, vre[v]);
        _mm_storeu_pd(run.im + 2 * v, vim[v]);
    }
    run.smoothedSustain = smoothedSustain;
}

void addRingingHarmonicModeFrames(HarmonicModes& modes, const HarmonicModeGainTable& gains, const float* input,
                                  const float* sustain, float* bus, int32_t frames) {
    HarmonicModeRun run;
    run.input = input;
    run.sustain = sustain;
    std::copy(modes.re, modes.re + HarmonicModes::kModes, run.re);
    std::copy(modes.im, modes.im + HarmonicModes::kModes, run.im);
    run.smoothedSustain = modes.smoothedSustain;
    // The sustain follower and the modes between the frames where their gains are
    // refreshed, then each frame's sum and output.
    const int32_t start = modes.frameCount;
    for (int32_t from = 0; from < frames;) {
        const int32_t frame = start + from;
        refreshGains(modes, gains, frame, frame / modes.sampleRate);
        const int32_t to = std::min(from + kGainRefreshFrames - frame % kGainRefreshFrames, frames);
        gHarmonicModeTurn(modes, run, from, to);
        from = to;
    }
    double sums[HarmonicModeRun::kMaxFrames];
    gHarmonicModeSum(run.terms, sums, frames);
    if (kFadeInRate * (start / modes.sampleRate) >= 1.0) {
        // Faded in from the run's first frame on: the fade is 1 in every frame.
        for (int32_t i = 0; i < frames; ++i) {
            bus[i] += static_cast<float>(modes.level * sums[i] * run.smoothedSustains[i]);
        }
    } else {
        for (int32_t i = 0; i < frames; ++i) {
            const double t = (start + i) / modes.sampleRate;
            bus[i] += static_cast<float>(clamp01(kFadeInRate * t) * modes.level * sums[i] * run.smoothedSustains[i]);
        }
    }
    std::copy(run.re, run.re + HarmonicModes::kModes, modes.re);
    std::copy(run.im, run.im + HarmonicModes::kModes, modes.im);
    modes.smoothedSustain = run.smoothedSustain;
    modes.frameCount = start + frames;
}

} // namespace kiro
