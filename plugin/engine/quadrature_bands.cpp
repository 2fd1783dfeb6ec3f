// The quadrature bands: seven bands of a voice's output (harmonics of the key) are
// demodulated to slow complex envelopes; from 0.9 s on each band's measured envelope is
// taken out of the output and a bank of three modelled strings, matched in phase over
// 0.85 to 0.9 s and in level while the damper acts, takes its place.
//
// Everything runs in double precision: the demodulators are slow and the string states
// live for the whole note. Complex products are written out (no library complex
// multiply with its special-value handling in the frame loop).
#include "engine/quadrature_bands.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"

namespace kiro {
namespace {

using Complex = QuadratureBands::Complex;

inline Complex mul(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// a times the conjugate of b.
inline Complex mulConj(Complex a, Complex b) {
    return {a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag()};
}
inline double norm2(Complex a) { return a.real() * a.real() + a.imag() * a.imag(); }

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

// Band gains follow the measured-to-model ratio within these limits.
constexpr double kMinBandRatio = 0.1;
constexpr double kMaxBandRatio = 10.0;
// The phase sums collect over [0.85 s, 0.9 s); the bands speak from 0.9 s on and reach
// full level 0.2 s later.
constexpr double kPhaseWindowStart = 0.85;
constexpr double kOutputStart = 0.9;
constexpr double kOutputFadeRate = 5.0;

} // namespace

double quadratureGainTracking(double sampleRate) { return 1.0 - std::exp(-33.333333333333336 / sampleRate); }

void processQuadratureBands(QuadratureBands& bands, float& left, float& right, bool damped, double gainTracking) {
    if (bands.enabled == 0) {
        return;
    }
    constexpr int kOutputs = QuadratureBands::kOutputs;
    const double t = static_cast<double>(bands.frameCount) / bands.sampleRate;
    const double k = bands.smoothingCoef;
    const bool collectPhase = t >= kPhaseWindowStart && t < kOutputStart;
    const bool fixPhase = static_cast<double>(bands.frameCount) == std::ceil(kOutputStart * bands.sampleRate);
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

        double& gain = bands.bandGains[j];
        if (damped) {
            const double ratio = std::sqrt((norm2(measured[0]) + norm2(measured[1])) /
                                           std::max(norm2(model[0]) + norm2(model[1]), 1e-30));
            gain += gainTracking * (std::clamp(ratio, kMinBandRatio, kMaxBandRatio) - gain);
        }
        if (collectPhase) {
            bands.phaseSums[j] += mulConj(measured[0], strings[0]) + mulConj(measured[1], strings[1]);
        }
        if (fixPhase) {
            const double a = std::atan2(bands.phaseSums[j].imag(), bands.phaseSums[j].real());
            bands.phaseCorrections[j] = {std::cos(a), std::sin(a)};
        }
        const Complex correction = bands.phaseCorrections[j];
        for (int o = 0; o < kOutputs; ++o) {
            out[o] += gain * mul(correction, strings[o]).real() - measured[o].real();
        }

        for (int s = 0; s < QuadratureBands::kStrings; ++s) {
            const Complex r = bands.stringRotations[QuadratureBands::kStrings * j + s];
            const Complex step = {r.real() * bands.bandDamping[j], r.imag() * bands.bandDamping[j]};
            for (int o = 0; o < kOutputs; ++o) {
                bands.stringStates[j][s][o] = mul(bands.stringStates[j][s][o], step);
            }
        }
        bands.bandPhasors[j] = mul(p, bands.bandSteps[j]);
    }

    const double w = smoothstep(clamp01((t - kOutputStart) * kOutputFadeRate)) * bands.level;
    if (w > 0.0) {
        left += static_cast<float>(out[0] * w);
        right += static_cast<float>(out[1] * w);
    }
    bands.frameCount += 1;
}

void QuadratureBands::process(float& left, float& right, bool damped) {
    processQuadratureBands(*this, left, right, damped, quadratureGainTracking(sampleRate));
}

} // namespace kiro
