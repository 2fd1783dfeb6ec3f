// The quadrature bands: seven bands of a voice's output (harmonics of the key) are
// demodulated to slow complex envelopes; from 0.9 s on each band's measured envelope is
// taken out of the output and a bank of three modelled strings, matched in phase over
// 0.85 to 0.9 s and in level while the damper acts, takes its place.
//
// Everything runs in double precision: the demodulators are slow and the string states
// live for the whole note. This is the form that turns one complex value at a time; the
// AVX form turns both outputs' values together, with the same results bit for bit. Both
// run band after band through a run of frames, a band's states held through it.
#include "engine/quadrature_bands.h"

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

// Band j through a run, its states held through it. Only the stages turn for envelopes
// no frame reads (kEnvelopes: any, kModel: the model's): nothing is kept of them, and
// without any the band neither tracks nor adds to the run's outputs.
template <bool kEnvelopes, bool kModel>
void processBandRun(QuadratureBands& bands, int j, BandsRun& run, const float* left, const float* right,
                    bool damped, double gainTracking) {
    const double k = bands.smoothingCoef;
    using Stages = Complex[QuadratureBands::kStages][kOutputs];
    using Strings = Complex[QuadratureBands::kStrings][kOutputs];
    Stages measuredStages;
    Stages modelStages;
    Strings strings;
    std::copy_n(&bands.measuredStages[j][0][0], std::size(measuredStages) * kOutputs, &measuredStages[0][0]);
    std::copy_n(&bands.modelStages[j][0][0], std::size(modelStages) * kOutputs, &modelStages[0][0]);
    std::copy_n(&bands.stringStates[j][0][0], std::size(strings) * kOutputs, &strings[0][0]);
    BandTrack track = trackOf(bands, j);
    Complex p = bands.bandPhasors[j];
    const Complex bandStep = bands.bandSteps[j];
    Complex steps[QuadratureBands::kStrings];
    for (int s = 0; s < QuadratureBands::kStrings; ++s) {
        steps[s] = stringStep(bands, j, s);
    }
    for (int32_t i = 0; i < run.frames; ++i) {
        const double input[kOutputs] = {left[i], right[i]};
        Complex measured[kOutputs];
        Complex model[kOutputs];
        Complex sums[kOutputs];
        for (int o = 0; o < kOutputs; ++o) {
            // Measured: the output turned down by the phasor, low-passed, turned back.
            const Complex turned = {input[o] * p.real(), -input[o] * p.imag()};
            const Complex m = smooth4(measuredStages, o, turned, k);
            if constexpr (kEnvelopes) {
                measured[o] = mul({2.0 * m.real(), 2.0 * m.imag()}, p);
            }
            // Model: the same demodulation of the strings' sum.
            Complex sum = {0.0, 0.0};
            for (int s = 0; s < QuadratureBands::kStrings; ++s) {
                sum += strings[s][o];
            }
            sums[o] = sum;
            const Complex envelope = smooth4(modelStages, o, mulConj(sum, p), k);
            if constexpr (kModel) {
                model[o] = mul(envelope, p);
            }
        }
        if constexpr (kEnvelopes) {
            finishBand(track, measured, model, sums, damped, gainTracking, run.frame[i], run.out[i]);
        }

        for (int s = 0; s < QuadratureBands::kStrings; ++s) {
            for (int o = 0; o < kOutputs; ++o) {
                strings[s][o] = mul(strings[s][o], steps[s]);
            }
        }
        p = mul(p, bandStep);
    }
    std::copy_n(&measuredStages[0][0], std::size(measuredStages) * kOutputs, &bands.measuredStages[j][0][0]);
    std::copy_n(&modelStages[0][0], std::size(modelStages) * kOutputs, &bands.modelStages[j][0][0]);
    std::copy_n(&strings[0][0], std::size(strings) * kOutputs, &bands.stringStates[j][0][0]);
    keepTrack(bands, j, track);
    bands.bandPhasors[j] = p;
}

} // namespace

void processQuadratureBandFramesScalar(QuadratureBands& bands, float* left, float* right, int32_t frames,
                                       bool damped, double gainTracking) {
    if (bands.enabled == 0) {
        return;
    }
    BandsRun run;
    startRun(bands, run, frames);
    const bool reads = runReadsEnvelopes(run, damped);
    const auto band = !reads ? processBandRun<false, false>
                             : (damped ? processBandRun<true, true> : processBandRun<true, false>);
    for (int j = 0; j < QuadratureBands::kBands; ++j) {
        band(bands, j, run, left, right, damped, gainTracking);
    }
    if (reads) {
        finishRun(bands, run, left, right);
    } else {
        skipRun(bands, run);
    }
}

// One frame, band after band, the states turned where the record keeps them.
void processQuadratureBandsScalar(QuadratureBands& bands, float& left, float& right, bool damped,
                                  double gainTracking) {
    if (bands.enabled == 0) {
        return;
    }
    const BandsFrame frame = bandsFrameAt(bands, bands.frameCount, phaseFixFrame(bands));
    const double k = bands.smoothingCoef;
    const double input[kOutputs] = {left, right};
    double out[kOutputs] = {0.0, 0.0};

    for (int j = 0; j < QuadratureBands::kBands; ++j) {
        const Complex p = bands.bandPhasors[j];
        Complex measured[kOutputs];
        Complex model[kOutputs];
        Complex strings[kOutputs];
        for (int o = 0; o < kOutputs; ++o) {
            // Measured: the output turned down by the phasor, low-passed, turned back.
            const Complex turned = {input[o] * p.real(), -input[o] * p.imag()};
            const Complex m = smooth4(bands.measuredStages[j], o, turned, k);
            measured[o] = mul({2.0 * m.real(), 2.0 * m.imag()}, p);
            // Model: the same demodulation of the strings' sum.
            Complex sum = {0.0, 0.0};
            for (int s = 0; s < QuadratureBands::kStrings; ++s) {
                sum += bands.stringStates[j][s][o];
            }
            strings[o] = sum;
            model[o] = mul(smooth4(bands.modelStages[j], o, mulConj(sum, p), k), p);
        }
        finishBand(trackInRecord(bands, j), measured, model, strings, damped, gainTracking, frame, out);

        for (int s = 0; s < QuadratureBands::kStrings; ++s) {
            const Complex step = stringStep(bands, j, s);
            for (int o = 0; o < kOutputs; ++o) {
                bands.stringStates[j][s][o] = mul(bands.stringStates[j][s][o], step);
            }
        }
        bands.bandPhasors[j] = mul(p, bands.bandSteps[j]);
    }
    addOutput(bands, frame, out, left, right);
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
