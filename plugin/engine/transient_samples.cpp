#include "engine/transient_samples.h"

#include "engine/dsp_math.h"
#include "engine/transient_tables.h"

#include <algorithm>
#include <cmath>

namespace kiro {

namespace {

// The shared table: static storage, so building it allocates nothing.
float gTransientSamples[kTransientSampleSize];

// Second layer: complex amplitudes at these break points (s), interpolated linearly
// between them, carried by a 6754 Hz partial; 0 at the first and last point.
constexpr double kLayer2Breaks[kLayer2Points + 2] = {0.0, 0.01361, 0.02761, 0.04161, 0.06161, 0.08161, 0.10161, 0.15};
constexpr double kLayer2Frequency = 6754.0;

// Main rows: eight modes, each decaying with envelope A or B after a 1 ms attack.
constexpr double kModeFrequency[kTransientModes] = {1668.823, 1744.189, 1830.322, 1776.489,
                                                    1475.024, 1022.827, 1248.926, 1701.123};
constexpr bool kModeUsesEnvelopeB[kTransientModes] = {false, false, false, true, true, false, true, false};
// Times (s) of the row envelope points; held before the first and after the last.
constexpr double kEnvelopeTimes[kTransientEnvelopePoints] = {0.011609977324263039, 0.03659863945578231,
                                                             0.061609977324263036, 0.08659863945578232,
                                                             0.11160997732426303};
constexpr int kFadeFrames = 128;

double rowEnvelope(int row, int channel, double t) {
    const auto& points = kTransientEnvelope[row];
    if (t <= kEnvelopeTimes[0]) return points[0][channel];
    const std::size_t above = firstAbove(kEnvelopeTimes, kTransientEnvelopePoints, t);
    if (above >= static_cast<std::size_t>(kTransientEnvelopePoints)) return points[kTransientEnvelopePoints - 1][channel];
    const double t0 = kEnvelopeTimes[above - 1];
    const double t1 = kEnvelopeTimes[above];
    return lerp(points[above - 1][channel], points[above][channel], (t - t0) / (t1 - t0));
}

// Value of second-layer row e, channel c at break point k and carrier phase (cos, sin).
double layer2Value(int e, int c, int k, double cosPhi, double sinPhi) {
    if (k <= 0 || k > kLayer2Points) return 0.0;
    const auto& pq = kLayer2Coefs[e][k - 1][c];
    return pq[0] * cosPhi - pq[1] * sinPhi;
}

} // namespace

void buildTransientSamples(float* table) {
    std::fill(table, table + kTransientSampleSize, 0.0f);
    const int frames = static_cast<int>(kTransientSampleLength);
    for (int n = 0; n < frames; ++n) {
        const double t = n / kTransientSampleRate;
        float* frame = table + 2 * n;

        if (t < kLayer2Breaks[kLayer2Points + 1]) {
            const int s = std::clamp(static_cast<int>(firstAbove(kLayer2Breaks, kLayer2Points + 2, t)) - 1, 0, kLayer2Points);
            const double d = (t - kLayer2Breaks[s]) / (kLayer2Breaks[s + 1] - kLayer2Breaks[s]);
            const double phi = kTwoPi * kLayer2Frequency * t;
            const double cosPhi = std::cos(phi);
            const double sinPhi = std::sin(phi);
            for (int e = 0; e < kLayer2Rows; ++e) {
                float* out = frame + (kTransientLayer2Row + e) * kTransientSampleStride;
                for (int c = 0; c < 2; ++c) {
                    out[c] = static_cast<float>((1.0 - d) * layer2Value(e, c, s, cosPhi, sinPhi) +
                                                d * layer2Value(e, c, s + 1, cosPhi, sinPhi));
                }
            }
        }

        const double attack = 1.0 - std::exp(-1000.0 * t);
        const double envelopeA = std::exp(-62.5 * t);
        const double envelopeB = std::exp(-1000.0 * t / 9.0);
        double C[kTransientModes];
        double S[kTransientModes];
        for (int k = 0; k < kTransientModes; ++k) {
            const double amplitude = attack * (kModeUsesEnvelopeB[k] ? envelopeB : envelopeA);
            const double w = kTwoPi * kModeFrequency[k] * t;
            C[k] = amplitude * std::cos(w);
            S[k] = amplitude * std::sin(w);
        }
        const double fade = std::min(1.0, (kTransientSampleLength - n) / kFadeFrames);
        for (int R = 0; R < kTransientMainRows; ++R) {
            float* out = frame + R * kTransientSampleStride;
            for (int c = 0; c < 2; ++c) {
                double value = 0.0;
                for (int k = 0; k < kTransientModes; ++k) {
                    value += kTransientRows[R][k][c] * C[k] + kTransientRows[R][kTransientModes + k][c] * S[k];
                }
                out[c] = static_cast<float>(value * rowEnvelope(R, c, t) * fade);
            }
        }
    }
}

const float* transientSamples() {
    // A function-local static: the language guarantees one initialisation, and other
    // threads wait until it has finished.
    static const float* const table = [] {
        buildTransientSamples(gTransientSamples);
        return static_cast<const float*>(gTransientSamples);
    }();
    return table;
}

} // namespace kiro
