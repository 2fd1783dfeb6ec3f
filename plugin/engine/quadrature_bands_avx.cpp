// The quadrature bands' frame with AVX: each band's two outputs go side by side in one
// vector of four doubles, (re, im) of the left output and then of the right, as the
// record lays out its stages and string states. Every product and sum is the one the
// one-value form computes (no fused multiply-add), so the two agree bit for bit. Only
// called where partialBankRunsAvx2() holds.
#include <immintrin.h>

#include <cstddef>
#include <new>

#include "engine/quadrature_band_frame.h"
#include "engine/quadrature_bands.h"

#define KIRO_AVX __attribute__((target("avx")))

namespace kiro {
namespace {

using namespace quadrature;

KIRO_AVX inline __m256d load(const Complex* values) { return _mm256_loadu_pd(reinterpret_cast<const double*>(values)); }
KIRO_AVX inline void store(Complex* values, __m256d v) { _mm256_storeu_pd(reinterpret_cast<double*>(values), v); }

// Both complex values of a times b.
KIRO_AVX inline __m256d mulBy(__m256d a, Complex b) {
    const __m256d swapped = _mm256_permute_pd(a, 0b0101);  // (im, re) of each value
    return _mm256_addsub_pd(_mm256_mul_pd(a, _mm256_set1_pd(b.real())), _mm256_mul_pd(swapped, _mm256_set1_pd(b.imag())));
}

// Both complex values of a times the conjugate of b.
KIRO_AVX inline __m256d mulConjBy(__m256d a, Complex b) {
    const __m256d swapped = _mm256_permute_pd(a, 0b0101);
    const __m256d cross = _mm256_mul_pd(swapped, _mm256_set1_pd(b.imag()));
    const __m256d negated = _mm256_xor_pd(cross, _mm256_set1_pd(-0.0));
    return _mm256_addsub_pd(_mm256_mul_pd(a, _mm256_set1_pd(b.real())), negated);
}

// A band's stages or strings held in vectors through a run: both outputs of each.
template <int kCount>
struct Held {
    __m256d v[kCount];
};

template <int kCount>
KIRO_AVX inline Held<kCount> hold(const Complex (*values)[kOutputs]) {
    Held<kCount> held;
    for (int n = 0; n < kCount; ++n) {
        held.v[n] = load(values[n]);
    }
    return held;
}

template <int kCount>
KIRO_AVX inline void keep(const Held<kCount>& held, Complex (*values)[kOutputs]) {
    for (int n = 0; n < kCount; ++n) {
        store(values[n], held.v[n]);
    }
}

// Four cascaded one-pole stages with coefficient k on both outputs; returns the last stage.
KIRO_AVX inline __m256d smooth4(Held<QuadratureBands::kStages>& stages, __m256d x, __m256d k) {
    for (__m256d& y : stages.v) {
        y = _mm256_add_pd(y, _mm256_mul_pd(_mm256_sub_pd(x, y), k));
        x = y;
    }
    return x;
}

} // namespace

namespace {

// One band's values at each frame of a run, both outputs of each side by side: its
// phasor, its strings' sum and its measured and modelled envelopes.
struct BandFrames {
    Complex phasor[BandsRun::kMaxFrames][kOutputs];  // the phasor beside itself, as a vector takes it
    Complex sum[BandsRun::kMaxFrames][kOutputs];
    Complex measured[BandsRun::kMaxFrames][kOutputs];
    Complex model[BandsRun::kMaxFrames][kOutputs];
};

// Each frame's output pair as every band's demodulator takes it: (l, l, r, r).
using RunInputs = const double (*)[4];

// The bands of a group go through each loop side by side: every band's chains (its
// phasor, strings and stages) wait on their own last values, so two bands' chains fill
// the time one band leaves idle. Each band's values are those of a run of its own.
constexpr int kGroup = 2;

// The phasors and strings of bands first .. first + kCount - 1 through the run, keeping
// each frame's phasor and sum. The phasor turns beside itself in one vector: each half
// takes the one-value form's products, its imaginary part's two added the other way
// round (which gives the same sum).
template <int kCount>
KIRO_AVX void turnStrings(QuadratureBands& bands, int first, BandFrames* band, int32_t frames) {
    Held<QuadratureBands::kStrings> strings[kCount];
    Complex steps[kCount][QuadratureBands::kStrings];
    __m256d p[kCount];
    Complex bandStep[kCount];
    for (int g = 0; g < kCount; ++g) {
        strings[g] = hold<QuadratureBands::kStrings>(bands.stringStates[first + g]);
        for (int s = 0; s < QuadratureBands::kStrings; ++s) {
            steps[g][s] = stringStep(bands, first + g, s);
        }
        const __m128d phasor = _mm_loadu_pd(reinterpret_cast<const double*>(&bands.bandPhasors[first + g]));
        p[g] = _mm256_set_m128d(phasor, phasor);
        bandStep[g] = bands.bandSteps[first + g];
    }
    for (int32_t i = 0; i < frames; ++i) {
        for (int g = 0; g < kCount; ++g) {
            store(band[g].phasor[i], p[g]);
            __m256d sum = _mm256_setzero_pd();
            for (const __m256d string : strings[g].v) {
                sum = _mm256_add_pd(sum, string);
            }
            store(band[g].sum[i], sum);
            for (int s = 0; s < QuadratureBands::kStrings; ++s) {
                strings[g].v[s] = mulBy(strings[g].v[s], steps[g][s]);
            }
            p[g] = mulBy(p[g], bandStep[g]);
        }
    }
    for (int g = 0; g < kCount; ++g) {
        keep(strings[g], bands.stringStates[first + g]);
        _mm_storeu_pd(reinterpret_cast<double*>(&bands.bandPhasors[first + g]), _mm256_castpd256_pd128(p[g]));
    }
}

// A band's fixed share of each frame's outputs, where its gain and phase correction hold
// through the run: gain * Re(correction * strings) - Re(measured), per output.
struct FixedShare {
    __m256d gain;
    __m256d correction;  // (re, im, re, im)
};

// What a run keeps of the bands' envelopes: nothing (only the stages turn), the measured
// ones, both, or none but each frame's outputs' sums (lanes 0 and 2), added in band order.
enum class Keep { kNothing, kMeasured, kBoth, kShares };

// The envelopes of band j through the run, keeping each frame's what kKeep says.
// Measured: the output turned down by the phasor, low-passed, turned back. Model: the
// same demodulation of the strings' sum. One band at a time: its two four-stage chains
// already fill the time each stage waits on its last value, and a second band's stages
// would not fit the sixteen vector registers beside them.
template <Keep kKeep>
KIRO_AVX void demodulateBand(QuadratureBands& bands, int j, BandFrames& band, const RunInputs inputs,
                             int32_t frames, const FixedShare* share, __m256d* sums) {
    Held<QuadratureBands::kStages> measuredStages = hold<QuadratureBands::kStages>(bands.measuredStages[j]);
    Held<QuadratureBands::kStages> modelStages = hold<QuadratureBands::kStages>(bands.modelStages[j]);
    const __m256d k = _mm256_set1_pd(bands.smoothingCoef);
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d conjugate = _mm256_setr_pd(0.0, -0.0, 0.0, -0.0);
    for (int32_t i = 0; i < frames; ++i) {
        const Complex p = band.phasor[i][0];
        // Each output's input turned by (re, -im) of the phasor.
        const __m256d turned = _mm256_mul_pd(_mm256_load_pd(inputs[i]), _mm256_xor_pd(load(band.phasor[i]), conjugate));
        const __m256d measured = smooth4(measuredStages, turned, k);
        const __m256d strings = load(band.sum[i]);
        const __m256d model = smooth4(modelStages, mulConjBy(strings, p), k);
        if constexpr (kKeep == Keep::kMeasured || kKeep == Keep::kBoth) {
            store(band.measured[i], mulBy(_mm256_mul_pd(two, measured), p));
        }
        if constexpr (kKeep == Keep::kBoth) {
            store(band.model[i], mulBy(model, p));
        }
        if constexpr (kKeep == Keep::kShares) {
            // Lanes 0 and 2: each output's re * re - im * im of the correction and the
            // strings, times the gain, less the measured envelope's real part, as
            // finishBand forms them.
            const __m256d product = _mm256_mul_pd(strings, share->correction);
            const __m256d real = _mm256_sub_pd(product, _mm256_permute_pd(product, 0b0101));
            sums[i] = _mm256_add_pd(
                sums[i], _mm256_sub_pd(_mm256_mul_pd(share->gain, real), mulBy(_mm256_mul_pd(two, measured), p)));
        }
    }
    keep(measuredStages, bands.measuredStages[j]);
    keep(modelStages, bands.modelStages[j]);
}

// How a run reads the bands' envelopes: not at all; with fixed shares (undamped, no
// frame collecting or fixing the phase: each band's gain and correction hold); or in full.
enum class Reads { kNone, kShares, kFull };

// Bands first .. first + kCount - 1 through the run: phasors and strings, envelopes, and
// (reads) tracking and output, each frame's output taking the bands in their order.
template <int kCount>
KIRO_AVX void processBandGroup(QuadratureBands& bands, int first, BandsRun& run, BandFrames* band,
                               const RunInputs inputs, int32_t frames, Reads reads, bool damped, double gainTracking,
                               __m256d* sums) {
    turnStrings<kCount>(bands, first, band, frames);
    for (int g = 0; g < kCount; ++g) {
        const int j = first + g;
        if (reads == Reads::kNone) {
            demodulateBand<Keep::kNothing>(bands, j, band[g], inputs, frames, nullptr, sums);
        } else if (reads == Reads::kShares) {
            const Complex c = bands.phaseCorrections[j];
            const FixedShare share = {_mm256_set1_pd(bands.bandGains[j]),
                                      _mm256_setr_pd(c.real(), c.imag(), c.real(), c.imag())};
            demodulateBand<Keep::kShares>(bands, j, band[g], inputs, frames, &share, sums);
        } else if (damped) {
            demodulateBand<Keep::kBoth>(bands, j, band[g], inputs, frames, nullptr, sums);
        } else {
            demodulateBand<Keep::kMeasured>(bands, j, band[g], inputs, frames, nullptr, sums);
        }
    }
    if (reads != Reads::kFull) {
        return;
    }
    for (int g = 0; g < kCount; ++g) {
        BandTrack track = trackOf(bands, first + g);
        for (int32_t i = 0; i < frames; ++i) {
            finishBand(track, band[g].measured[i], band[g].model[i], band[g].sum[i], damped, gainTracking,
                       run.frame[i], run.out[i]);
        }
        keepTrack(bands, first + g, track);
    }
}

// The outputs' sums of a run with fixed shares (lanes 0 and 2) at full level added to the
// frames' pairs, as addOutput adds them; the frames are counted.
KIRO_AVX void addFadedInShares(QuadratureBands& bands, const __m256d* sums, float* left, float* right,
                               int32_t frames) {
    if (bands.level > 0.0) {
        const __m256d w = _mm256_set1_pd(bands.level);
        for (int32_t i = 0; i < frames; ++i) {
            const __m128 shares = _mm256_cvtpd_ps(_mm256_mul_pd(sums[i], w));
            left[i] += _mm_cvtss_f32(shares);
            right[i] += _mm_cvtss_f32(_mm_movehl_ps(shares, shares));
        }
    }
    bands.frameCount += frames;
}

} // namespace

// Band group after band group, each in three loops through the run: the bands' phasors
// and strings, their envelopes, and their tracking and output (the last only where a
// frame reads the envelopes; the model's only while damped).
KIRO_AVX void processQuadratureBandFramesAvx(QuadratureBands& bands, float* left, float* right, int32_t frames,
                                             bool damped, double gainTracking) {
    if (bands.enabled == 0) {
        return;
    }
    BandsRun run;
    const bool readsEnvelopes = startRun(bands, run, frames, damped);
    const Reads reads = !readsEnvelopes ? Reads::kNone : tracksHold(run, damped) ? Reads::kShares : Reads::kFull;
    // The group's frames, not cleared: a run writes every value it reads, and Complex's
    // constructor would clear some 14 KB a band for nothing. The bytes' storage holds
    // the frames implicitly (BandFrames is an implicit-lifetime type).
    alignas(BandFrames) std::byte storage[sizeof(BandFrames) * kGroup];
    BandFrames* const band = std::launder(reinterpret_cast<BandFrames*>(storage));
    alignas(32) double inputs[BandsRun::kMaxFrames][4];
    for (int32_t i = 0; i < frames; ++i) {
        const double l = left[i];
        const double r = right[i];
        _mm256_store_pd(inputs[i], _mm256_setr_pd(l, l, r, r));
    }
    // The outputs' sums of a run with fixed shares, lanes 0 and 2 (set only for one).
    __m256d sums[BandsRun::kMaxFrames];
    if (reads == Reads::kShares) {
        for (int32_t i = 0; i < frames; ++i) {
            sums[i] = _mm256_setzero_pd();
        }
    }
    int j = 0;
    for (; j + kGroup <= QuadratureBands::kBands; j += kGroup) {
        processBandGroup<kGroup>(bands, j, run, band, inputs, frames, reads, damped, gainTracking, sums);
    }
    for (; j < QuadratureBands::kBands; ++j) {
        processBandGroup<1>(bands, j, run, band, inputs, frames, reads, damped, gainTracking, sums);
    }
    if (reads == Reads::kShares && outputFade(run.frame[0]) == 1.0) {
        // Faded in from the run's first frame on: every frame's weight is the level
        // (smoothstep(1) is 1).
        addFadedInShares(bands, sums, left, right, frames);
        return;
    }
    if (reads == Reads::kShares) {
        for (int32_t i = 0; i < frames; ++i) {
            run.out[i][0] = _mm256_cvtsd_f64(sums[i]);
            run.out[i][1] = _mm_cvtsd_f64(_mm256_extractf128_pd(sums[i], 1));
        }
    }
    if (readsEnvelopes) {
        finishRun(bands, run, left, right);
    } else {
        skipRun(bands, run);
    }
}

// One frame, band after band, the states turned where the record keeps them (only they,
// where the frame reads no envelope).
KIRO_AVX void processQuadratureBandsAvx(QuadratureBands& bands, float& left, float& right, bool damped,
                                        double gainTracking) {
    if (bands.enabled == 0) {
        return;
    }
    const BandsFrame frame = bandsFrameAt(bands, bands.frameCount, phaseFixFrame(bands));
    const bool reads = frameReadsEnvelopes(frame, damped);
    const __m256d k = _mm256_set1_pd(bands.smoothingCoef);
    const double l = left;
    const double r = right;
    const __m256d input = _mm256_setr_pd(l, l, r, r);
    const __m256d two = _mm256_set1_pd(2.0);
    double out[kOutputs] = {0.0, 0.0};

    for (int j = 0; j < QuadratureBands::kBands; ++j) {
        const Complex p = bands.bandPhasors[j];
        // Measured: the output turned down by the phasor, low-passed, turned back.
        const __m256d turned = _mm256_mul_pd(input, _mm256_setr_pd(p.real(), -p.imag(), p.real(), -p.imag()));
        auto measuredStages = hold<QuadratureBands::kStages>(bands.measuredStages[j]);
        const __m256d measuredStage = smooth4(measuredStages, turned, k);
        keep(measuredStages, bands.measuredStages[j]);
        // Model: the same demodulation of the strings' sum.
        auto strings = hold<QuadratureBands::kStrings>(bands.stringStates[j]);
        __m256d sum = _mm256_setzero_pd();
        for (const __m256d string : strings.v) {
            sum = _mm256_add_pd(sum, string);
        }
        auto modelStages = hold<QuadratureBands::kStages>(bands.modelStages[j]);
        const __m256d modelStage = smooth4(modelStages, mulConjBy(sum, p), k);
        keep(modelStages, bands.modelStages[j]);
        if (reads) {
            Complex measured[kOutputs];
            store(measured, mulBy(_mm256_mul_pd(two, measuredStage), p));
            Complex sums[kOutputs];
            store(sums, sum);
            Complex model[kOutputs];
            store(model, mulBy(modelStage, p));
            finishBand(trackInRecord(bands, j), measured, model, sums, damped, gainTracking, frame, out);
        }

        for (int s = 0; s < QuadratureBands::kStrings; ++s) {
            strings.v[s] = mulBy(strings.v[s], stringStep(bands, j, s));
        }
        keep(strings, bands.stringStates[j]);
        bands.bandPhasors[j] = mul(p, bands.bandSteps[j]);
    }
    if (reads) {
        addOutput(bands, frame, out, left, right);
    }
    bands.frameCount += 1;
}

} // namespace kiro
