// Set-up of the sideModes and midModes banks of the keys that use them.
#include "voice/harmonic_modes_setup.h"

#include <cmath>

#include "engine/dsp_math.h"
#include "voice/note_on_stages.h"

namespace kiro {
namespace {

// 2 pi x 440 Hz: the angular frequency of A4 (key 69).
constexpr double kA4AngularFrequency = 2764.601535159018;
// The modes decay at 2 pi x 18 per second.
constexpr double kModeDecayRate = 113.09733552923255;
// Rate of the smoother that follows the sustain pedal, per second.
constexpr double kSustainFollowRate = 25.0;
// Octaves of key 54 below A4, (54 - 69) / 12.
constexpr double kMidModeOctaves = -1.25;

// Level, smoothing, input gain and the twelve harmonic poles of a bank tuned
// `octaves` above A4. The bank speaks between raw velocities 32 and 96: it rises to
// full level at 56, holds to 72 and falls back to silence at 96.
void tuneBank(HarmonicModes& modes, double sampleRate, double octaves, double velocity127) {
    const double x = velocity127;
    modes.sampleRate = sampleRate;
    modes.level = clamp01((96.0 - x) / 24.0) * clamp01((x - 32.0) / 24.0);
    modes.sustainCoef = smoothingCoef(kSustainFollowRate, sampleRate);

    const double r = std::exp(-kModeDecayRate / sampleRate);
    modes.inputGain = 1.0 - r;
    const double w = kA4AngularFrequency * std::exp2(octaves) / sampleRate;
    for (int h = 1; h <= HarmonicModes::kModes; ++h) {
        const PoleCoefficients pole = rotationPole(h * w, r);
        modes.poleCos[h - 1] = pole.c;
        modes.poleSin[h - 1] = pole.s;
    }
}

} // namespace

void setupSideModes(HarmonicModes& modes, double sampleRate, int32_t key, double velocity127) {
    switch (key) {
    case 53: modes.mode = 0; break;
    case 54: modes.mode = 1; break;
    case 57: modes.mode = 2; break;
    default: return;
    }
    tuneBank(modes, sampleRate, (key - 69) / 12.0, velocity127);
}

void setupMidModes(HarmonicModes& modes, double sampleRate, int32_t key, double velocity127) {
    if (key != 54) return;
    modes.mode = 0;
    tuneBank(modes, sampleRate, kMidModeOctaves, velocity127);
}

// The banks follow the raw velocity: how hard the key was played, before the Touch curve.
void setUpSideAndMidModes(NoteOnContext& ctx) {
    const double fs = ctx.engine.sampleRate;
    const double velocity127 = static_cast<double>(ctx.velocity) * 127.0;
    setupSideModes(ctx.voice.sideModes, fs, ctx.key, velocity127);
    setupMidModes(ctx.voice.midModes, fs, ctx.key, velocity127);
}

} // namespace kiro
