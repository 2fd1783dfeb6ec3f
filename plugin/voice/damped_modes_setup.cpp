// The damped modes and the quadrature bands of a new voice: keys 60 to 84 get up to
// five damped modes whose gains follow the velocity layers; key 40 gets its quadrature
// bands from curvedVelocity127 32 upwards.
#include <cmath>

#include "engine/dsp_math.h"
#include "voice/damped_mode_table.h"
#include "voice/note_on_stages.h"

namespace kiro {
namespace {

constexpr int32_t kQuadratureBandKey = 40;

// The lower of the two velocity layers around v and the position towards the upper one.
RowPosition dampedModeLayer(double v) {
    const int32_t layer = v < kDampedModeLayerVelocities[1] ? 0 : v < kDampedModeLayerVelocities[2] ? 1 : 2;
    const double from = kDampedModeLayerVelocities[layer];
    return {layer, clamp01((v - from) / (kDampedModeLayerVelocities[layer + 1] - from))};
}

// The phase between two layers along the shorter arc; a layer of magnitude 0 has no
// phase of its own, so the other layer's is taken.
double layerPhase(double m0, double p0, double m1, double p1, double w) {
    if (m0 == 0.0) return p1;
    if (m1 == 0.0) return p0;
    return p0 + std::remainder(p1 - p0, 6.283185307179586) * w;
}

void setDampedModes(Voice& voice, int32_t key, double v, double fs) {
    const RowPosition at = dampedModeLayer(v);
    for (const auto& record : kDampedModeTable[key - kDampedModeFirstKey]) {
        if (!(record[0] > 0.0)) {
            break;
        }
        const int i = voice.dampedModeCount++;
        const double r = std::exp(-record[1] / fs);
        const double theta = 6.283185307179586 * record[0] / fs;
        voice.dampedModeCos[i] = r * std::cos(theta);
        voice.dampedModeSin[i] = r * std::sin(theta);
        voice.dampedModeRe[i] = 1.0;
        for (int o = 0; o < 2; ++o) {
            const double m0 = record[magnitudeIndex(at.row, o)];
            const double m1 = record[magnitudeIndex(at.row + 1, o)];
            const double p0 = record[phaseIndex(at.row, o)];
            const double p1 = record[phaseIndex(at.row + 1, o)];
            const double magnitude = m0 + (m1 - m0) * at.fraction;
            const double phase = layerPhase(m0, p0, m1, p1, at.fraction);
            voice.dampedModeGains[i][o][0] = magnitude * std::cos(phase);
            voice.dampedModeGains[i][o][1] = magnitude * std::sin(phase);
        }
    }
}

} // namespace

void setDampedModesAndQuadratureBands(NoteOnContext& ctx) {
    const double fs = ctx.engine.sampleRate;
    if (ctx.key >= kDampedModeFirstKey && ctx.key < kDampedModeFirstKey + kDampedModeKeys) {
        setDampedModes(ctx.voice, ctx.key, ctx.curvedVelocity127, fs);
    }
    if (ctx.key == kQuadratureBandKey) {
        ctx.voice.quadratureBands.setup(fs, ctx.curvedVelocity127);
        ctx.voice.quadratureBands.designFilters();
    }
}

} // namespace kiro
