// Note-on set-up of the quadrature bands (key 40): the strings' rotations and output
// gains for the velocity, then the compensation of those gains for the master stage's
// side band.
#include <cmath>
#include <complex>

#include "engine/dsp_math.h"
#include "engine/voice_records.h"
#include "voice/quadrature_band_tables.h"

namespace kiro {
namespace {

using Complex = QuadratureBands::Complex;

// 2 pi x the fundamental of key 40.
constexpr double kFundamentalAngularFrequency = 517.7777556091119;
// The demodulators are one-poles at 18 Hz (2 pi 18 per second).
constexpr double kDemodulatorRate = 113.09733552923255;
// The bands speak from curvedVelocity127 32 and reach full level at 40.
constexpr double kFirstVelocity = 32.0;
constexpr double kLevelSpan = 8.0;

// The master stage treats the channels' half sum with the gain kMidGain and their half
// difference with kMidGain x (1 + 0.85 (H2 - H1)), H1 and H2 one-pole low-passes at 500
// and 2000 Hz.
constexpr double kMidGain = 0.8085;
constexpr double kSideBandGain = 0.687225;            // kMidGain x 0.85
constexpr double kInverseDoubleMidGain = 0.6184291898577613;  // 1 / (2 kMidGain)

// a / b by Smith's scaled division.
Complex divide(Complex a, Complex b) {
    if (std::fabs(b.real()) >= std::fabs(b.imag())) {
        const double r = b.imag() / b.real();
        const double d = b.real() + b.imag() * r;
        return {(a.real() + a.imag() * r) / d, (a.imag() - a.real() * r) / d};
    }
    const double r = b.real() / b.imag();
    const double d = b.real() * r + b.imag();
    return {(a.real() * r + a.imag()) / d, (a.imag() * r - a.real()) / d};
}

// Response at w (radians per frame) of a one-pole low-pass with pole r and gain a.
Complex lowPassResponse(double a, double r, double w) {
    return divide({a, 0.0}, {1.0 - r * std::cos(w), r * std::sin(w)});
}

// Velocity row below velocity127 (64 and 96 stay in the lower segment) and the
// position towards the next one.
RowPosition quadratureRow(double velocity127) {
    const int32_t row = velocity127 > kQuadratureRowVelocities[2] ? 2 : velocity127 > kQuadratureRowVelocities[1] ? 1 : 0;
    const double from = kQuadratureRowVelocities[row];
    return {row, clamp01((velocity127 - from) / (kQuadratureRowVelocities[row + 1] - from))};
}

} // namespace

void QuadratureBands::setup(double fs, double velocity127) {
    if (velocity127 < kFirstVelocity) {
        return;
    }
    enabled = 1;
    sampleRate = fs;
    level = clamp01((velocity127 - kFirstVelocity) / kLevelSpan);
    smoothingCoef = 1.0 - std::exp(-kDemodulatorRate / fs);

    const RowPosition at = quadratureRow(velocity127);
    for (int j = 0; j < kBands; ++j) {
        bandPhasors[j] = {1.0, 0.0};
        phaseCorrections[j] = {1.0, 0.0};
        const double a = kQuadratureHarmonics[j] * kFundamentalAngularFrequency / fs;
        bandSteps[j] = {std::cos(a), std::sin(a)};
        for (int k = 0; k < kStrings; ++k) {
            const int n = kStrings * j + k;
            const double r = std::exp(-kQuadratureDecayRates[n] / fs);
            const double b = 6.283185307179586 * kQuadratureFrequencies[n] / fs;
            stringRotations[n] = {r * std::cos(b), r * std::sin(b)};
            for (int o = 0; o < kOutputs; ++o) {
                const auto& lm = kQuadratureLogMagnitudes[j];
                const auto& ph = kQuadraturePhases[j];
                const double l = lm[at.row][k][o] + (lm[at.row + 1][k][o] - lm[at.row][k][o]) * at.fraction;
                const double p = ph[at.row][k][o] + (ph[at.row + 1][k][o] - ph[at.row][k][o]) * at.fraction;
                stringStates[j][k][o] = {std::exp(l) * std::cos(p), std::exp(l) * std::sin(p)};
            }
        }
    }
}

void QuadratureBands::designFilters() {
    const double x1 = -1000.0 * kPi / sampleRate;
    const double x2 = -4000.0 * kPi / sampleRate;
    const double r1 = std::exp(x1);
    const double r2 = std::exp(x2);
    const double a1 = -std::expm1(x1);
    const double a2 = -std::expm1(x2);
    for (int n = 0; n < kQuadratureStrings; ++n) {
        const double w = kTwoPi * kQuadratureFrequencies[n] / sampleRate;
        const Complex difference = lowPassResponse(a2, r2, w) - lowPassResponse(a1, r1, w);
        const Complex sideGain = {kMidGain + kSideBandGain * difference.real(), kSideBandGain * difference.imag()};
        Complex (&gains)[kOutputs] = stringStates[n / kStrings][n % kStrings];
        const Complex a = gains[0];
        const Complex b = gains[1];
        const Complex mid = (a + b) * kInverseDoubleMidGain;
        const Complex side = divide((a - b) * 0.5, sideGain);
        gains[0] = mid + side;
        gains[1] = mid - side;
    }
}

} // namespace kiro
