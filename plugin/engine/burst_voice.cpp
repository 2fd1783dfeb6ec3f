/*
 * Sums 24 recursive sine oscillators into two buffers, with group amplitudes that ramp linearly
 * from one segment target to the next. start seeds the oscillator state, and render then works
 * frame by frame, calling nextSegment whenever segmentFrames has run down to zero. nextSegment
 * reads type, row and level through segmentTarget, so these must hold their final values before
 * the first render.
 */
#include "engine/burst_voice.h"

#include "engine/dsp_math.h"
#include "engine/transient_tables.h"

#include <cmath>

namespace kiro {

namespace {

constexpr int kMinRateInt = static_cast<int>(kMinSampleRate);

// Group band edges of pool A: group g spans kBandA[g] to kBandA[g + 1] Hz.
constexpr double kBandA[4] = {20.0, 55.0, 100.0, 200.0};
// Lowest and highest oscillator frequency of each pool-B group.
constexpr double kLowB[3] = {25.0, 69.0, 115.0};
constexpr double kHighB[3] = {35.0, 105.0, 195.0};

// Amplitude target of half h of group g at the end of segment L, before any damping.
double segmentTarget(const BurstVoice& v, int L, int g, int h) {
    if (!v.poolB) {
        // Segment 4 is pool A's last, so a zero target ramps the voice to silence instead of
        // cutting it off.
        if (L >= 4) return 0.0;
        return v.level * kBurstTargetsA[v.type][v.row][L][g][h];
    }
    if (L >= 11) return 0.0;
    // Segments 8 to 10 rescale the target of segment 6 by the tail factors.
    const int n = L < 8 ? L : 6;
    const double base = v.type == 2 ? kBurstTargetsB2[v.row][n][g][h] : kBurstTargetsB[v.type][v.row][n][g][h];
    double target = v.level * base;
    if (L >= 8) target *= kBurstTailFactors[v.type][v.row][L - 8][g];
    return target;
}

} // namespace

void BurstVoice::start(int serial, int sampleRate) {
    sampleRateInt = std::max(sampleRate, kMinRateInt);
    type = serial % 7;
    row = serial % 25;
    const double s = serial;
    for (int k = 0; k < kOscillators; ++k) {
        const int g = k / 8;
        const int j = k % 4;
        double frequency;
        double phase;
        if (!poolB) {
            // Each j keeps to its own part of the band: for g = 0, j = 0 the factor runs from
            // 0.0625 to 0.1875, giving about 22.2 to 26.6 Hz.
            frequency = kBandA[g] + (kBandA[g + 1] - kBandA[g]) * (0.0625 + 0.25 * j + 0.125 * std::fabs(std::sin(s + k)));
            phase = 0.37 * s + 1.3 * k;
        } else {
            // Both halves of a group get the same four frequencies, for g = 0 about 25, 28.3, 31.7
            // and 35 Hz, and differ only in phase.
            frequency = kLowB[g] + (kHighB[g] - kLowB[g]) * j / 3.0;
            const double x = std::fabs(std::sin(19.13 * (k + 1) + 71.37 * (s + 1))) * 43758.5453;
            phase = kTwoPi * (x - std::floor(x));
        }
        const double w = kTwoPi * frequency / sampleRateInt;
        y[k] = std::sin(phase);
        // The recurrence in render needs two successive samples one step w apart; its first output
        // is then sin(phase + w).
        yPrev[k] = std::sin(phase - w);
        coef[k] = 2.0 * std::cos(w);
    }
}

void BurstVoice::nextSegment() {
    const int L = segment;
    const int last = endSegment() - 1;
    // A record that was never started has no rate yet; plan it at the minimum rate.
    const int rate = std::max(sampleRateInt, kMinRateInt);
    // Pool A thus lasts 1 s in total and pool B 2.75 s.
    const double seconds = (L == 0 || L == last) ? 0.125 : 0.25;
    segmentFrames = static_cast<int32_t>(std::lround(rate * seconds));
    for (int g = 0; g < kGroups; ++g) {
        for (int h = 0; h < 2; ++h) {
            // Starting from the amplitude actually reached, not the previous target, keeps
            // rounding errors from adding up across segments.
            groupStep[g][h] = (segmentTarget(*this, L, g, h) - groupAmp[g][h]) / segmentFrames;
        }
    }
    // segment now names the next one to plan, so during the last segment only segmentFrames still
    // marks the voice as sounding.
    segment += 1;
}

void BurstVoice::render(float* left, float* right, int frames, float gain) {
    const int end = endSegment();
    const bool notched = poolB && type == 2;
    // The notch of pool-B type 2 is deepest for row 72 and absent 16 rows away.
    const double notchDepth = 0.8 * clamp01(1.0 - std::fabs(row - 72.0) / 16.0);
    const double notchRate = std::max(sampleRateInt, kMinRateInt);
    const double g = gain;

    for (int i = 0; i < frames; ++i) {
        if (segmentFrames == 0) {
            if (segment >= end) break;
            nextSegment();
        }
        segmentFrames -= 1;

        double outL = 0.0;
        double outR = 0.0;
        for (int grp = 0; grp < kGroups; ++grp) {
            double sum[2] = {0.0, 0.0};
            for (int o = 0; o < 8; ++o) {
                const int k = 8 * grp + o;
                const double next = coef[k] * y[k] - yPrev[k];
                yPrev[k] = y[k];
                y[k] = next;
                sum[o / 4] += next;
            }
            const double a = groupAmp[grp][0] * sum[0];
            const double b = groupAmp[grp][1] * sum[1];
            groupAmp[grp][0] += groupStep[grp][0];
            groupAmp[grp][1] += groupStep[grp][1];
            // The first half goes to both sides alike, the second with opposite sign on the right,
            // which gives the stereo width.
            outL += a + b;
            outR += a - b;
        }

        if (dampTarget < 1.0) {
            outL *= dampGain;
            outR *= dampGain;
            if (dampHold > 0) {
                --dampHold;
            } else {
                // Once the hold has run out, the distance to dampTarget shrinks by the factor
                // dampCoef each frame.
                dampGain = dampTarget + (dampGain - dampTarget) * dampCoef;
            }
        }

        if (notched) {
            const double t = frameCount / notchRate;
            frameCount += 1;
            // The notch sets in from 0.15 s to 0.33 s; at 0.24 s, d is 0.5.
            const double d = clamp01((t - 0.15) * 5.555555555555555);
            const double notch = 1.0 - notchDepth * smoothstep(d);
            outL *= notch;
            outR *= notch;
        }

        if (fadeCount > 0) {
            // fadeLength must be nonzero while fadeCount is positive. The faded values join after
            // damping and notch, so neither alters them.
            const double h = static_cast<double>(fadeCount) / fadeLength;
            fadeCount -= 1;
            const double w = smoothstep(h);
            outL += w * fadeFromLeft;
            outR += w * fadeFromRight;
        }

        // Stored before gain, on the same scale as fadeFromLeft and fadeFromRight.
        lastLeft = outL;
        lastRight = outR;
        left[i] += static_cast<float>(g * outL);
        right[i] += static_cast<float>(g * outR);
    }
}

} // namespace kiro
