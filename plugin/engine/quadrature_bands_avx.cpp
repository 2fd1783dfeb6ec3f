// The quadrature bands' frame with AVX: each band's two outputs go side by side in one
// vector of four doubles, (re, im) of the left output and then of the right, as the
// record lays out its stages and string states. Every product and sum is the one the
// one-value form computes (no fused multiply-add), so the two agree bit for bit. Only
// called where partialBankRunsAvx2() holds.
#include <immintrin.h>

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
    Complex phasor[BandsRun::kMaxFrames];
    Complex sum[BandsRun::kMaxFrames][kOutputs];
    Complex measured[BandsRun::kMaxFrames][kOutputs];
    Complex model[BandsRun::kMaxFrames][kOutputs];
};

// The band's phasor and strings through the run, keeping each frame's phasor and sum.
KIRO_AVX void turnStrings(QuadratureBands& bands, int j, BandFrames& band, int32_t frames) {
    auto strings = hold<QuadratureBands::kStrings>(bands.stringStates[j]);
    Complex steps[QuadratureBands::kStrings];
    for (int s = 0; s < QuadratureBands::kStrings; ++s) {
        steps[s] = stringStep(bands, j, s);
    }
    Complex p = bands.bandPhasors[j];
    const Complex bandStep = bands.bandSteps[j];
    for (int32_t i = 0; i < frames; ++i) {
        band.phasor[i] = p;
        __m256d sum = _mm256_setzero_pd();
        for (const __m256d string : strings.v) {
            sum = _mm256_add_pd(sum, string);
        }
        store(band.sum[i], sum);
        for (int s = 0; s < QuadratureBands::kStrings; ++s) {
            strings.v[s] = mulBy(strings.v[s], steps[s]);
        }
        p = mul(p, bandStep);
    }
    keep(strings, bands.stringStates[j]);
    bands.bandPhasors[j] = p;
}

// The band's envelopes through the run, keeping each frame's. Measured: the output
// turned down by the phasor, low-passed, turned back. Model: the same demodulation of the
// strings' sum. Only the stages turn for envelopes no frame reads (kMeasured, kModel
// false): nothing is kept of them.
template <bool kMeasured, bool kModel>
KIRO_AVX void demodulateBand(QuadratureBands& bands, int j, BandFrames& band, const float* left, const float* right,
                             int32_t frames) {
    auto measuredStages = hold<QuadratureBands::kStages>(bands.measuredStages[j]);
    auto modelStages = hold<QuadratureBands::kStages>(bands.modelStages[j]);
    const __m256d k = _mm256_set1_pd(bands.smoothingCoef);
    const __m256d two = _mm256_set1_pd(2.0);
    for (int32_t i = 0; i < frames; ++i) {
        const Complex p = band.phasor[i];
        const double l = left[i];
        const double r = right[i];
        const __m256d input = _mm256_setr_pd(l, l, r, r);
        const __m256d turned = _mm256_mul_pd(input, _mm256_setr_pd(p.real(), -p.imag(), p.real(), -p.imag()));
        const __m256d measured = smooth4(measuredStages, turned, k);
        const __m256d model = smooth4(modelStages, mulConjBy(load(band.sum[i]), p), k);
        if constexpr (kMeasured) {
            store(band.measured[i], mulBy(_mm256_mul_pd(two, measured), p));
        }
        if constexpr (kModel) {
            store(band.model[i], mulBy(model, p));
        }
    }
    keep(measuredStages, bands.measuredStages[j]);
    keep(modelStages, bands.modelStages[j]);
}

} // namespace

// Band after band, each in three loops through the run: its phasor and strings, its
// envelopes, and its tracking and output (the last only where a frame reads the
// envelopes; the model's only while damped).
KIRO_AVX void processQuadratureBandFramesAvx(QuadratureBands& bands, float* left, float* right, int32_t frames,
                                             bool damped, double gainTracking) {
    if (bands.enabled == 0) {
        return;
    }
    BandsRun run;
    startRun(bands, run, frames);
    BandFrames band;
    if (!runReadsEnvelopes(run, damped)) {
        for (int j = 0; j < QuadratureBands::kBands; ++j) {
            turnStrings(bands, j, band, frames);
            demodulateBand<false, false>(bands, j, band, left, right, frames);
        }
        skipRun(bands, run);
        return;
    }
    for (int j = 0; j < QuadratureBands::kBands; ++j) {
        turnStrings(bands, j, band, frames);
        if (damped) {
            demodulateBand<true, true>(bands, j, band, left, right, frames);
        } else {
            demodulateBand<true, false>(bands, j, band, left, right, frames);
        }
        BandTrack track = trackOf(bands, j);
        for (int32_t i = 0; i < frames; ++i) {
            finishBand(track, band.measured[i], band.model[i], band.sum[i], damped, gainTracking, run.frame[i],
                       run.out[i]);
        }
        keepTrack(bands, j, track);
    }
    finishRun(bands, run, left, right);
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
