// The resonator block of a voice: up to four band resonators, each demodulating the
// output pair at its frequency, whose smoothed band is added back times a complex gain
// q. The band thus becomes 1 + q times itself: a gain curve in dB over the first seconds
// of the note (gain modes), or a phase turn (phase mode, mode -1).
#include <cmath>

#include "engine/band_stages.h"
#include "engine/dsp_math.h"
#include "engine/voice_gains.h"

namespace kiro {
namespace {

// dB curves of the resonators of modes 0, 3 and 4 at the six inner points of
// kCurvePoints; resonator i of a block in mode m reads row m + i.
//
// Rows 0, 1, 3 and 6 are measured. The others are drawn from them: row 2 halfway
// between rows 1 and 3, rows 4 and 5 a third and two thirds of the way from row 3 to
// row 6, row 7 (the sixth harmonic of key 48) six tenths of row 6. They stay within the
// measured range, -7 to 8 dB.
constexpr double kRow0[6] = {-0.2037, -0.8647, -6.7901, -7, -7, -7};
constexpr double kRow1[6] = {0.1908, 0.4691, 2.2115, 3.6983, 5.0333, 5.9508};
constexpr double kRow3[6] = {-0.9704, -0.3366, -0.2896, 6.2921, 8, 8};
constexpr double kRow6[6] = {4.0355, 5.1477, 7, 6.7421, 7, 7};

struct CurveRows {
    double rows[8][6];
};
constexpr CurveRows generateResonatorCurves() {
    CurveRows c{};
    for (int n = 0; n < 6; ++n) {
        c.rows[0][n] = kRow0[n];
        c.rows[1][n] = kRow1[n];
        c.rows[2][n] = kRow1[n] + (kRow3[n] - kRow1[n]) * 0.5;
        c.rows[3][n] = kRow3[n];
        c.rows[4][n] = kRow3[n] + (kRow6[n] - kRow3[n]) / 3.0;
        c.rows[5][n] = kRow3[n] + (kRow6[n] - kRow3[n]) * 2.0 / 3.0;
        c.rows[6][n] = kRow6[n];
        c.rows[7][n] = kRow6[n] * 0.6;
    }
    return c;
}
constexpr CurveRows kResonatorCurves = generateResonatorCurves();

// Time points (s) of the gain modes 0, 3 and 4; the curve is 0 dB at both ends.
constexpr double kCurvePoints[8] = {0.25, 0.5, 0.8, 1.1, 1.6, 2.1, 2.6, 3.4};
// Mode 12: time points and the dB curves of its two resonators.
constexpr double kMode12Points[8] = {0.25, 0.4, 0.6, 0.85, 1.1, 1.35, 1.6, 1.8};
constexpr double kMode12Curves[2][8] = {{0, -0.11367, -1.33587, -0.10843, 0.42928, 4, 4, 0},
                                        {0, -0.43354, -4, -3.46079, -1.78981, -3.1256, -3.06162, 0}};
// Mode 8: the sign and size of each of its three resonators' dip or rise.
constexpr double kMode8Scales[3] = {1.2, -1.2, -3.0};
// Mode -1 turns each band by up to this many radians per unit of depth.
constexpr double kPhaseTurn = -0.37697031455478897;
// dB exponent scales: mode 11 (a dip of 3 dB per unit of depth), modes 0 and 3.
constexpr double kMode11Exponent = -0.49828921425624717;
constexpr double kCurveExponent = 0.12457230356406179;
// The age counter stops at 4 s; the gain modes fade out over 75 ms after release.
constexpr double kAgeLimit = 4.0;
constexpr double kReleaseFadeRate = 13.33333333;

// Value at t of a curve through (points[n], values[n]), for points[0] < t < points[7].
double curveAt(const double (&points)[8], const double (&values)[8], double t) {
    const int n = static_cast<int>(firstAbove(points, 8, t)) - 1;
    return lerp(values[n], values[n + 1], (t - points[n]) / (points[n + 1] - points[n]));
}

struct Gain {
    double re;
    double im;
};

// The gain q of resonator i of a block in mode m at the age u (s).
Gain resonatorGain(int32_t mode, int i, double depth, double u) {
    if (mode < 0) {
        const double b = clamp01((u - 0.06) * 11.11111111);
        const double angle = smoothstep(b) * depth * kPhaseTurn;
        return {std::cos(angle) - 1.0, std::sin(angle)};
    }
    switch (mode) {
    case 12: {
        if (!(u > kMode12Points[0] && u < kMode12Points[7])) {
            return {0.0, 0.0};
        }
        const double v = curveAt(kMode12Points, kMode12Curves[i], u);
        return {std::exp2(v * depth * kDbToExponent) - 1.0, 0.0};
    }
    case 11: {
        const double v = clamp01(std::min((1.35 - u) * 4.0, (u - 0.25) * 6.666666667));
        return {std::exp2(v * depth * kMode11Exponent) - 1.0, 0.0};
    }
    case 8: {
        const double v = clamp01(std::min((1.45 - u) * 4.0, (u - 0.25) * 4.347826087)) * kMode8Scales[i];
        return {std::exp2(v * depth * kDbToExponent) - 1.0, 0.0};
    }
    default: {
        if (!(u > kCurvePoints[0] && u < kCurvePoints[7])) {
            return {0.0, 0.0};
        }
        const double(&row)[6] = kResonatorCurves.rows[mode + i];
        const double values[8] = {0.0, row[0], row[1], row[2], row[3], row[4], row[5], 0.0};
        const double v = curveAt(kCurvePoints, values, u);
        return {std::exp2(v * depth * (mode == 4 ? kDbToExponent : kCurveExponent)) - 1.0, 0.0};
    }
    }
}

} // namespace

void renderResonatorBlock(Voice& voice, float sustainValue, double sampleRate, float& left, float& right) {
    voice.resonatorLatch = voice.resonatorLatch != 0 || voice.keyHeld == 0 || sustainValue > 0.0f;
    const double u = voice.resonatorAge / sampleRate;
    const int32_t mode = voice.resonatorMode;
    const double k = voice.resonatorSmoothing;
    const double l = left;
    const double r = right;
    double outLeft = 0.0;
    double outRight = 0.0;
    for (int i = 0; i < voice.resonatorCount; ++i) {
        Resonator& z = voice.resonators[i];
        const Gain q = resonatorGain(mode, i, voice.resonatorDepth, u);

        z.lowARe1 += (2.0 * l * z.phaseRe - z.lowARe1) * k;
        z.lowAIm1 += (-2.0 * l * z.phaseIm - z.lowAIm1) * k;
        z.lowARe2 += (z.lowARe1 - z.lowARe2) * k;
        z.lowAIm2 += (z.lowAIm1 - z.lowAIm2) * k;
        z.lowBRe1 += (2.0 * r * z.phaseRe - z.lowBRe1) * k;
        z.lowBIm1 += (-2.0 * r * z.phaseIm - z.lowBIm1) * k;
        z.lowBRe2 += (z.lowBRe1 - z.lowBRe2) * k;
        z.lowBIm2 += (z.lowBIm1 - z.lowBIm2) * k;

        // The band a q z (and b q z) with the phasor before its step.
        const double zRe = z.phaseRe;
        const double zIm = z.phaseIm;
        z.phaseRe = zRe * z.stepRe - zIm * z.stepIm;
        z.phaseIm = zRe * z.stepIm + zIm * z.stepRe;
        const double qzRe = q.re * zRe - q.im * zIm;
        const double qzIm = q.re * zIm + q.im * zRe;
        outLeft += z.lowARe2 * qzRe - z.lowAIm2 * qzIm;
        outRight += z.lowBRe2 * qzRe - z.lowBIm2 * qzIm;
    }
    if (mode >= 0 && voice.keyHeld == 0) {
        voice.resonatorFade = std::max(voice.resonatorFade - kReleaseFadeRate / sampleRate, 0.0);
    }
    const double s = smoothstep(voice.resonatorFade);
    right += static_cast<float>(s * outRight);
    left += static_cast<float>(s * outLeft);
    if (voice.resonatorLatch == 0 && u < kAgeLimit) {
        voice.resonatorAge += 1;
    }
}

} // namespace kiro
