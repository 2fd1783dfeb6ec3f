/*
 * Mixes a two-tone ping into a stereo block: each frame interpolates six envelope weights, applies
 * them to the two phasors, then turns each phasor by one step. The phases and the frame count stay
 * in the voice, so the next block carries on where this one ended.
 */
#include "engine/ping_voice.h"

#include "engine/dsp_math.h"
#include "engine/transient_tables.h"

#include <cmath>

namespace kiro {

namespace {

constexpr int kPoints = kPingEnvelopePoints;
constexpr int kColumns = kPingEnvelopeColumns;

// Envelope point k of column c, blended between two velocity rows; 0 outside the table.
double envelopePoint(const PingVoice& v, int k, int c) {
    if (k < 0 || k >= kPoints) return 0.0;
    // Row type + 1 is read even at a blend of 0, so it must exist.
    return (1.0 - v.typeBlend) * kPingEnvelope[v.type][k][c] + v.typeBlend * kPingEnvelope[v.type + 1][k][c];
}

} // namespace

void PingVoice::render(float* left, float* right, int frames, double gain) {
    const double scale = gain * level;
    for (int j = 0; j < frames && frameCount < length; ++j) {
        // The points sit at (k + 0.5) / 20 s; the first and last 25 ms ramp from and to 0.
        const double t = frameCount / sampleRate;
        const double e = 20.0 * t - 0.5;
        const int i = static_cast<int>(std::floor(e));
        double u = e - i;
        if (i < 0) {
            u = 40.0 * t;
        } else if (i == kPoints - 1) {
            // Plain e - i would only reach 0.5 at 1 s; at t = 0.9875 it is 0.25, while this gives
            // 0.5, half the last point.
            u = clamp01((t - 0.975) * 40.0);
        }

        double E[kColumns];
        for (int c = 0; c < kColumns; ++c) {
            E[c] = ((1.0 - u) * envelopePoint(*this, i, c) + u * envelopePoint(*this, i + 1, c)) * scale;
        }
        left[j] += static_cast<float>(E[0] * phase1Re + E[3] * phase2Re);
        // The imaginary parts let the right weights shift each tone's phase against the left, not
        // just its level.
        right[j] += static_cast<float>(E[1] * phase1Re + E[2] * phase1Im + E[4] * phase2Re + E[5] * phase2Im);

        // Held in a temporary because the imaginary part still needs the old real part; from (0,
        // 1) one step gives (sin, cos).
        const double re1 = phase1Re * step1Cos + phase1Im * step1Sin;
        phase1Im = phase1Im * step1Cos - phase1Re * step1Sin;
        phase1Re = re1;
        const double re2 = phase2Re * step2Cos + phase2Im * step2Sin;
        phase2Im = phase2Im * step2Cos - phase2Re * step2Sin;
        phase2Re = re2;

        frameCount += 1;
    }
}

} // namespace kiro
