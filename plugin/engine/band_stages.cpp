// The damped modes, the key-95 curve and the late decay set of a voice's frame.
#include "engine/band_stages.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp_math.h"
#include "engine/voice_gains.h"

namespace kiro {

bool usesBandProcessors(const Voice& voice) {
    const auto rings = [](const HarmonicModes& modes) { return modes.mode >= 0 && modes.level > 0.0; };
    return voice.quadratureBands.enabled != 0 || rings(voice.sideModes) || rings(voice.midModes) ||
           voice.dampedModeCount != 0 || (voice.resonatorCount != 0 && voice.resonatorDepth > 0.0) ||
           (voice.key95Velocity >= 80.0f && voice.key95Velocity <= 120.0f);
}

namespace {

// Radius of a partial's pole, in double precision.
double radius(float re, float im) { return std::sqrt(double(re) * re + double(im) * im); }

} // namespace

// ---- Damped modes -------------------------------------------------------------------

namespace {

// The damped modes fade in over their first 10 ms.
constexpr double kDampedModeFadeInRate = 100.0;

// While the damper acts the modes decay with partial 0: the ratio of its current pole
// radius to its undamped one (at most 1); 1 while the damper is off.
double dampedModeDecay(const Voice& voice) {
    if (voice.damperEngaged == 0) {
        return 1.0;
    }
    const double base = radius(voice.rotReBase[0], voice.rotImBase[0]);
    if (!(base > 0.0)) {
        return 1.0;
    }
    return std::min(radius(voice.rotRe[0], voice.rotIm[0]) / base, 1.0);
}

} // namespace

namespace {

// renderDampedModeFrames for kModes modes onto the buses' frames from `left` and `right`
// on: frame after frame, the modes' states held in registers, each frame's buses taking
// the modes in mode order.
template <int kModes>
void renderDampedModeFramesOf(Voice& voice, float* left, float* right, int32_t frames, const double* fade,
                              double decay) {
    double re[kModes];
    double im[kModes];
    for (int m = 0; m < kModes; ++m) {
        re[m] = voice.dampedModeRe[m];
        im[m] = voice.dampedModeIm[m];
    }
    for (int32_t i = 0; i < frames; ++i) {
        float l = left[i];
        float r = right[i];
        for (int m = 0; m < kModes; ++m) {
            const double (&gains)[2][2] = voice.dampedModeGains[m];
            l += static_cast<float>((re[m] * gains[0][0] - im[m] * gains[0][1]) * fade[i]);
            r += static_cast<float>((re[m] * gains[1][0] - im[m] * gains[1][1]) * fade[i]);
            const double c = voice.dampedModeCos[m];
            const double s = voice.dampedModeSin[m];
            const double nextRe = (c * re[m] - s * im[m]) * decay;
            const double nextIm = (c * im[m] + s * re[m]) * decay;
            re[m] = nextRe;
            im[m] = nextIm;
        }
        left[i] = l;
        right[i] = r;
    }
    for (int m = 0; m < kModes; ++m) {
        voice.dampedModeRe[m] = re[m];
        voice.dampedModeIm[m] = im[m];
    }
}

using DampedModeFrames = void (*)(Voice&, float*, float*, int32_t, const double*, double);
constexpr DampedModeFrames kDampedModeFrames[5] = {renderDampedModeFramesOf<1>, renderDampedModeFramesOf<2>,
                                                   renderDampedModeFramesOf<3>, renderDampedModeFramesOf<4>,
                                                   renderDampedModeFramesOf<5>};

} // namespace

void renderDampedModeFrames(Voice& voice, RenderBuses& buses, int32_t first, int32_t frames, double sampleRate) {
    constexpr int kMaxModes = static_cast<int>(std::size(kDampedModeFrames));
    static_assert(sizeof(Voice::dampedModeRe) / sizeof(double) == kMaxModes);
    const int count = std::min(voice.dampedModeCount, kMaxModes);
    if (count <= 0) {
        return;
    }
    const int32_t age = voice.dampedModeFrame;
    voice.dampedModeFrame = age + frames;
    double fade[kMaxChunkFrames];
    for (int32_t i = 0; i < frames; ++i) {
        fade[i] = std::min(kDampedModeFadeInRate * (age + i) / sampleRate, 1.0);
    }
    kDampedModeFrames[count - 1](voice, buses.dampedModeBusLeft + first, buses.dampedModeBusRight + first, frames,
                                 fade, dampedModeDecay(voice));
}

// ---- Key-95 curve -----------------------------------------------------------------------

namespace {

// Level curve of key 95 in dB at the points below, for velocities 80 (row 0) and 120
// (row 1); 0 dB at the end point 3.4 s.
constexpr double kKey95Curve[2][6] = {{0, 0, -8.81791282, -9, -9, -9},
                                      {0, 0, -1.7448872, -3.655977, -4.80977836, -6.86007066}};
constexpr double kKey95Points[7] = {0.55, 0.75, 0.95, 1.15, 1.4, 1.7, 3.4};
// The curve is blended in along a smoothstep from 0.86 s over 0.2 s.
constexpr double kKey95BlendStart = 0.86;
constexpr double kKey95BlendRate = 5.0;
// Its counter stops at 4 s.
constexpr double kKey95CounterLimit = 4.0;

} // namespace

void renderKey95Curve(Voice& voice, float sustainValue, double sampleRate, float& left, float& right) {
    voice.key95Latch = voice.key95Latch != 0 || voice.keyHeld == 0 || sustainValue > 0.0f;
    const double t = voice.key95Frame / sampleRate;
    if (t > kKey95Points[0] && t < kKey95Points[6]) {
        const double w = (voice.key95Velocity - 80.0) * 0.025;
        const int n = static_cast<int>(firstAbove(kKey95Points, 7, t)) - 1;  // 0 .. 5
        const auto valueAt = [w](int point) {
            return point < 6 ? lerp(kKey95Curve[0][point], kKey95Curve[1][point], w) : 0.0;
        };
        const double f = (t - kKey95Points[n]) / (kKey95Points[n + 1] - kKey95Points[n]);
        const double v = lerp(valueAt(n), valueAt(n + 1), f);
        const double m = clamp01((t - kKey95BlendStart) * kKey95BlendRate);
        const double gain = std::exp2((0.49828921425624717 - 0.3321928095041648 * m) * m * v * m);
        left = static_cast<float>(left * gain);
        right = static_cast<float>(right * gain);
    }
    if (voice.key95Latch == 0 && t < kKey95CounterLimit) {
        voice.key95Frame += 1;
    }
}

// ---- Late decay set ---------------------------------------------------------------------

namespace {

// No late factor lifts a pole radius to this or above.
constexpr double kMaxLateRadius = 0.9999995;
constexpr int kLateHarmonics = 4;

// Scales the pole of partial p by factor, capped below kMaxLateRadius.
void scaleLatePartial(Voice& voice, int p, float factor) {
    const double r = radius(voice.rotReBase[p], voice.rotImBase[p]);
    const double scale = r * factor >= kMaxLateRadius ? kMaxLateRadius / std::max(r, 1e-9) : double(factor);
    const float s = static_cast<float>(scale);
    voice.rotReBase[p] *= s;
    voice.rotImBase[p] *= s;
    voice.partialWeight[p] *= s;
    if (voice.damperEngaged == 0) {
        voice.rotRe[p] *= s;
        voice.rotIm[p] *= s;
    }
}

} // namespace

void applyLateDecaySet(Voice& voice) {
    for (int h = 1; h <= kLateHarmonics; ++h) {
        const float factor = voice.lateDecayFactors[h - 1];
        if (factor == 1.0f) {
            continue;
        }
        if (voice.lateDecayCount1 > h) {
            scaleLatePartial(voice, h, factor);
        }
        if (voice.lateDecayCount2 > 0 && voice.lateDecayCount2 > h) {
            scaleLatePartial(voice, voice.lateDecayCount1 + h, factor);
        }
    }
    voice.lateDecayFrame = -1;
}

} // namespace kiro
