// The quadrature bands: seven bands of a voice's output (harmonics of the key) are
// demodulated to slow complex envelopes; from 0.9 s on each band's measured envelope is
// taken out of the output and a bank of three modelled strings, matched in phase over
// 0.85 to 0.9 s and in level while the damper acts, takes its place.
//
// Everything runs in double precision: the demodulators are slow and the string states
// live for the whole note. This is the form that turns one complex value at a time (in a
// run, in an SSE2 vector); the AVX form turns both outputs' values together, with the
// same results bit for bit. Both run band after band through a run of frames, a band's
// states held through it.
#include "engine/quadrature_bands.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "engine/partial_bank.h"
#include "engine/quadrature_band_frame.h"

namespace kiro {
namespace {

using namespace quadrature;

// Four cascaded one-pole stages with coefficient k; returns the last stage.
inline Complex smooth4(Complex (&stages)[QuadratureBands::kStages][QuadratureBands::kOutputs], int output,
                       Complex input, double k) {
    Complex x = input;
    for (auto& stage : stages) {
        Complex& y = stage[output];
        y = {y.real() + (x.real() - y.real()) * k, y.imag() + (x.imag() - y.imag()) * k};
        x = y;
    }
    return x;
}

} // namespace

double quadratureGainTracking(double sampleRate) { return 1.0 - std::exp(-33.333333333333336 / sampleRate); }

namespace {

// The run form keeps each complex value in one SSE2 vector (re, im) and computes every
// product and sum of the one-value form on it, so that the two agree bit for bit.
using Pair = __m128d;

inline Pair load(const Complex& value) { return _mm_loadu_pd(reinterpret_cast<const double*>(&value)); }
inline void store(Complex& value, Pair v) { _mm_storeu_pd(reinterpret_cast<double*>(&value), v); }
inline Pair realOf(Pair v) { return _mm_unpacklo_pd(v, v); }
inline Pair imagOf(Pair v) { return _mm_unpackhi_pd(v, v); }

// a times b, given b's real part in both lanes and its imaginary part signed as the cross
// terms take it: (-b.im, b.im) for a times b, (b.im, -b.im) for a times its conjugate.
// Negating a factor negates the product exactly, so each lane's sum is the one-value
// form's difference bit for bit.
inline Pair mulCross(Pair a, Pair bRe, Pair bImSigned) {
    return _mm_add_pd(_mm_mul_pd(a, bRe), _mm_mul_pd(_mm_shuffle_pd(a, a, 1), bImSigned));
}
inline Pair crossOf(double im) { return _mm_setr_pd(-im, im); }

// a times b, given b's parts each in both lanes; and a times the conjugate of b.
inline Pair mulBy(Pair a, Pair bRe, Pair bIm) { return mulCross(a, bRe, _mm_xor_pd(bIm, _mm_setr_pd(-0.0, 0.0))); }
inline Pair mulConjBy(Pair a, Pair bRe, Pair bIm) {
    return mulCross(a, bRe, _mm_xor_pd(bIm, _mm_setr_pd(0.0, -0.0)));
}

// Four cascaded one-pole stages with coefficient k; returns the last stage.
inline Pair smooth4(Pair (&stages)[QuadratureBands::kStages], Pair x, Pair k) {
    for (Pair& y : stages) {
        y = _mm_add_pd(y, _mm_mul_pd(_mm_sub_pd(x, y), k));
        x = y;
    }
    return x;
}

// One band's values at each frame of a run: its phasor, its strings' sum and its
// measured and modelled envelopes, one output after the other.
struct BandPairs {
    Pair phasor[BandsRun::kMaxFrames];
    Pair sum[kOutputs][BandsRun::kMaxFrames];
    Pair measured[kOutputs][BandsRun::kMaxFrames];
    Pair model[kOutputs][BandsRun::kMaxFrames];
};

// The band's phasor and strings through the run, keeping each frame's phasor and sums.
void turnStrings(QuadratureBands& bands, int j, BandPairs& band, int32_t frames) {
    Pair strings[QuadratureBands::kStrings][kOutputs];
    Pair stepRe[QuadratureBands::kStrings];
    Pair stepIm[QuadratureBands::kStrings];  // signed as mulCross takes it
    for (int s = 0; s < QuadratureBands::kStrings; ++s) {
        for (int o = 0; o < kOutputs; ++o) {
            strings[s][o] = load(bands.stringStates[j][s][o]);
        }
        const Complex step = stringStep(bands, j, s);
        stepRe[s] = _mm_set1_pd(step.real());
        stepIm[s] = crossOf(step.imag());
    }
    Pair p = load(bands.bandPhasors[j]);
    const Pair bandStepRe = _mm_set1_pd(bands.bandSteps[j].real());
    const Pair bandStepIm = crossOf(bands.bandSteps[j].imag());
    for (int32_t i = 0; i < frames; ++i) {
        band.phasor[i] = p;
        for (int o = 0; o < kOutputs; ++o) {
            Pair sum = _mm_setzero_pd();
            for (int s = 0; s < QuadratureBands::kStrings; ++s) {
                sum = _mm_add_pd(sum, strings[s][o]);
            }
            band.sum[o][i] = sum;
        }
        for (int s = 0; s < QuadratureBands::kStrings; ++s) {
            for (int o = 0; o < kOutputs; ++o) {
                strings[s][o] = mulCross(strings[s][o], stepRe[s], stepIm[s]);
            }
        }
        p = mulCross(p, bandStepRe, bandStepIm);
    }
    for (int s = 0; s < QuadratureBands::kStrings; ++s) {
        for (int o = 0; o < kOutputs; ++o) {
            store(bands.stringStates[j][s][o], strings[s][o]);
        }
    }
    store(bands.bandPhasors[j], p);
}

// A band's fixed share of each frame's output, where its gain and phase correction hold
// through the run: gain * Re(correction * strings) - Re(measured).
struct FixedShare {
    Pair gain;
    Pair correction;  // (re, im)
};

// What a run keeps of a band's envelopes: nothing (only the stages turn), the measured
// ones, both, or none but each frame's output's sum, added in band order.
enum class Keep { kNothing, kMeasured, kBoth, kShares };

// The band's envelopes of output o through the run, keeping each frame's what kKeep
// says. Measured: the output turned down by the phasor, low-passed, turned back. Model:
// the same demodulation of the strings' sum.
template <Keep kKeep>
void demodulateBand(QuadratureBands& bands, int j, int o, BandPairs& band, const float* output, int32_t frames,
                    const FixedShare* share, double* sums) {
    Pair measuredStages[QuadratureBands::kStages];
    Pair modelStages[QuadratureBands::kStages];
    for (int n = 0; n < QuadratureBands::kStages; ++n) {
        measuredStages[n] = load(bands.measuredStages[j][n][o]);
        modelStages[n] = load(bands.modelStages[j][n][o]);
    }
    const Pair k = _mm_set1_pd(bands.smoothingCoef);
    const Pair two = _mm_set1_pd(2.0);
    for (int32_t i = 0; i < frames; ++i) {
        const Pair p = band.phasor[i];
        const Pair pRe = realOf(p);
        const Pair pIm = imagOf(p);
        // (x re p, -x im p), as x times the conjugate phasor.
        const Pair turned = _mm_mul_pd(_mm_set1_pd(output[i]), _mm_xor_pd(p, _mm_setr_pd(0.0, -0.0)));
        const Pair measured = smooth4(measuredStages, turned, k);
        const Pair strings = band.sum[o][i];
        const Pair model = smooth4(modelStages, mulConjBy(strings, pRe, pIm), k);
        if constexpr (kKeep == Keep::kMeasured || kKeep == Keep::kBoth) {
            band.measured[o][i] = mulBy(_mm_mul_pd(two, measured), pRe, pIm);
        }
        if constexpr (kKeep == Keep::kBoth) {
            band.model[o][i] = mulBy(model, pRe, pIm);
        }
        if constexpr (kKeep == Keep::kShares) {
            // Lane 0: re * re - im * im of the correction and the strings, times the
            // gain, less the measured envelope's real part, as finishBand forms them.
            const Pair product = _mm_mul_pd(strings, share->correction);
            const Pair real = _mm_sub_sd(product, _mm_unpackhi_pd(product, product));
            const Pair bandShare = _mm_sub_sd(_mm_mul_sd(share->gain, real), mulBy(_mm_mul_pd(two, measured), pRe, pIm));
            sums[i] = _mm_cvtsd_f64(_mm_add_sd(_mm_set_sd(sums[i]), bandShare));
        }
    }
    for (int n = 0; n < QuadratureBands::kStages; ++n) {
        store(bands.measuredStages[j][n][o], measuredStages[n]);
        store(bands.modelStages[j][n][o], modelStages[n]);
    }
}

// How a run reads the bands' envelopes: not at all; with fixed shares (undamped, no
// frame collecting or fixing the phase: each band's gain and correction hold); or in
// full, with the model's envelopes (kModel, while damped) or without.
enum class Reads { kNone, kShares, kMeasured, kBoth };

// The outputs' sums of a run, one array per output (set only for a run with fixed shares).
using RunSums = double[kOutputs][BandsRun::kMaxFrames];

// Band j through a run: its strings, its envelopes output after output, and its tracking
// and output (in full: a frame at a time from the kept envelopes; with fixed shares:
// added to the sums inside the demodulators).
template <Reads kReads>
void processBandRun(QuadratureBands& bands, int j, BandsRun& run, BandPairs& band, const float* left,
                    const float* right, bool damped, double gainTracking, RunSums& sums) {
    turnStrings(bands, j, band, run.frames);
    if constexpr (kReads == Reads::kShares) {
        const Complex c = bands.phaseCorrections[j];
        const FixedShare share = {_mm_set1_pd(bands.bandGains[j]), _mm_setr_pd(c.real(), c.imag())};
        demodulateBand<Keep::kShares>(bands, j, 0, band, left, run.frames, &share, sums[0]);
        demodulateBand<Keep::kShares>(bands, j, 1, band, right, run.frames, &share, sums[1]);
        return;
    }
    constexpr Keep kKeep = kReads == Reads::kNone       ? Keep::kNothing
                           : kReads == Reads::kMeasured ? Keep::kMeasured
                                                        : Keep::kBoth;
    demodulateBand<kKeep>(bands, j, 0, band, left, run.frames, nullptr, nullptr);
    demodulateBand<kKeep>(bands, j, 1, band, right, run.frames, nullptr, nullptr);
    if constexpr (kReads == Reads::kMeasured || kReads == Reads::kBoth) {
        BandTrack track = trackOf(bands, j);
        for (int32_t i = 0; i < run.frames; ++i) {
            Complex measured[kOutputs];
            Complex model[kOutputs];
            Complex strings[kOutputs];
            for (int o = 0; o < kOutputs; ++o) {
                store(measured[o], band.measured[o][i]);
                store(strings[o], band.sum[o][i]);
                if constexpr (kReads == Reads::kBoth) {
                    store(model[o], band.model[o][i]);
                }
            }
            finishBand(track, measured, model, strings, damped, gainTracking, run.frame[i], run.out[i]);
        }
        keepTrack(bands, j, track);
    }
}

// The outputs' sums of a run with fixed shares at full level added to the frames' pairs,
// as addOutput adds them; the frames are counted.
void addFadedInShares(QuadratureBands& bands, const RunSums& sums, float* left, float* right, int32_t frames) {
    const double w = bands.level;
    if (w > 0.0) {
        for (int32_t i = 0; i < frames; ++i) {
            left[i] += static_cast<float>(sums[0][i] * w);
            right[i] += static_cast<float>(sums[1][i] * w);
        }
    }
    bands.frameCount += frames;
}

} // namespace

void processQuadratureBandFramesScalar(QuadratureBands& bands, float* left, float* right, int32_t frames,
                                       bool damped, double gainTracking) {
    if (bands.enabled == 0) {
        return;
    }
    BandsRun run;
    const bool readsEnvelopes = startRun(bands, run, frames, damped);
    const Reads reads = !readsEnvelopes          ? Reads::kNone
                        : damped                 ? Reads::kBoth
                        : tracksHold(run, false) ? Reads::kShares
                                                 : Reads::kMeasured;
    const auto bandRun = reads == Reads::kNone       ? processBandRun<Reads::kNone>
                         : reads == Reads::kShares   ? processBandRun<Reads::kShares>
                         : reads == Reads::kMeasured ? processBandRun<Reads::kMeasured>
                                                     : processBandRun<Reads::kBoth>;
    BandPairs band;
    RunSums sums;
    if (reads == Reads::kShares) {
        for (int o = 0; o < kOutputs; ++o) {
            std::fill_n(sums[o], frames, 0.0);
        }
    }
    for (int j = 0; j < QuadratureBands::kBands; ++j) {
        bandRun(bands, j, run, band, left, right, damped, gainTracking, sums);
    }
    if (reads == Reads::kShares && outputFade(run.frame[0]) == 1.0) {
        // Faded in from the run's first frame on: every frame's weight is the level
        // (smoothstep(1) is 1).
        addFadedInShares(bands, sums, left, right, frames);
        return;
    }
    if (reads == Reads::kShares) {
        for (int32_t i = 0; i < frames; ++i) {
            run.out[i][0] = sums[0][i];
            run.out[i][1] = sums[1][i];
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
void processQuadratureBandsScalar(QuadratureBands& bands, float& left, float& right, bool damped,
                                  double gainTracking) {
    if (bands.enabled == 0) {
        return;
    }
    const BandsFrame frame = bandsFrameAt(bands, bands.frameCount, phaseFixFrame(bands));
    const bool reads = frameReadsEnvelopes(frame, damped);
    const double k = bands.smoothingCoef;
    const double input[kOutputs] = {left, right};
    double out[kOutputs] = {0.0, 0.0};

    for (int j = 0; j < QuadratureBands::kBands; ++j) {
        const Complex p = bands.bandPhasors[j];
        Complex measuredStage[kOutputs];
        Complex modelStage[kOutputs];
        Complex strings[kOutputs];
        for (int o = 0; o < kOutputs; ++o) {
            // Measured: the output turned down by the phasor, low-passed, turned back.
            const Complex turned = {input[o] * p.real(), -input[o] * p.imag()};
            measuredStage[o] = smooth4(bands.measuredStages[j], o, turned, k);
            // Model: the same demodulation of the strings' sum.
            Complex sum = {0.0, 0.0};
            for (int s = 0; s < QuadratureBands::kStrings; ++s) {
                sum += bands.stringStates[j][s][o];
            }
            strings[o] = sum;
            modelStage[o] = smooth4(bands.modelStages[j], o, mulConj(sum, p), k);
        }
        if (reads) {
            Complex measured[kOutputs];
            Complex model[kOutputs];
            for (int o = 0; o < kOutputs; ++o) {
                measured[o] = mul({2.0 * measuredStage[o].real(), 2.0 * measuredStage[o].imag()}, p);
                model[o] = mul(modelStage[o], p);
            }
            finishBand(trackInRecord(bands, j), measured, model, strings, damped, gainTracking, frame, out);
        }

        for (int s = 0; s < QuadratureBands::kStrings; ++s) {
            const Complex step = stringStep(bands, j, s);
            for (int o = 0; o < kOutputs; ++o) {
                bands.stringStates[j][s][o] = mul(bands.stringStates[j][s][o], step);
            }
        }
        bands.bandPhasors[j] = mul(p, bands.bandSteps[j]);
    }
    if (reads) {
        addOutput(bands, frame, out, left, right);
    }
    bands.frameCount += 1;
}

void processQuadratureBands(QuadratureBands& bands, float& left, float& right, bool damped, double gainTracking) {
    partialBankKernel().quadratureBands(bands, left, right, damped, gainTracking);
}

void processQuadratureBandFrames(QuadratureBandsFrame frameForm, QuadratureBands& bands, float* left, float* right,
                                 int32_t frames, bool damped, double gainTracking) {
    if (frameForm == processQuadratureBandsAvx) {
        processQuadratureBandFramesAvx(bands, left, right, frames, damped, gainTracking);
    } else {
        processQuadratureBandFramesScalar(bands, left, right, frames, damped, gainTracking);
    }
}

void QuadratureBands::process(float& left, float& right, bool damped) {
    processQuadratureBands(*this, left, right, damped, quadratureGainTracking(sampleRate));
}

} // namespace kiro
