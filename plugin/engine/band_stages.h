// The band processors of a voice's frame after its channel pair (quadrature bands,
// harmonic-mode sends, damped modes, resonator block, key-95 curve) and the late decay
// set after the pan rotation.
//
// Each stage is switched on by note-on through the voice's own fields and is otherwise
// a single comparison. The renderer skips the whole group for a voice that uses none of
// the band processors (usesBandProcessors, decided once per pass).
#pragma once

#include <cstdint>

#include "engine/piano_engine.h"
#include "engine/render_pass.h"
#include "engine/voice.h"

namespace kiro {

// The band processors: the voice's quadrature bands, either harmonic-mode bank, its
// damped modes, its resonator block or its key-95 curve is on. None of these switches
// changes while the voice renders.
bool usesBandProcessors(const Voice& voice);

// The damped modes onto the damped-mode buses at `frames` frames from frame `first` on,
// through which partial 0's pole does not change (the modes' decay while the damper acts
// follows it).
void renderDampedModeFrames(Voice& voice, RenderBuses& buses, int32_t first, int32_t frames, double sampleRate);
// The same at one frame. Runs while dampedModeCount != 0.
inline void renderDampedModes(Voice& voice, RenderBuses& buses, int32_t frame, double sampleRate) {
    renderDampedModeFrames(voice, buses, frame, 1, sampleRate);
}
inline void runDampedModes(Voice& voice, RenderBuses& buses, int32_t frame, double sampleRate) {
    if (voice.dampedModeCount != 0) {
        renderDampedModes(voice, buses, frame, sampleRate);
    }
}

// The resonator block on the output pair: the band around each resonator's frequency
// is scaled by its gain curve (or turned, in the phase mode). Runs while
// resonatorCount != 0 and resonatorDepth > 0.
void renderResonatorBlock(Voice& voice, float sustainValue, double sampleRate, float& left, float& right);
inline bool resonatorBlockRuns(const Voice& voice) { return voice.resonatorCount != 0 && voice.resonatorDepth > 0.0; }
inline void runResonatorBlock(Voice& voice, float sustainValue, double sampleRate, float& left, float& right) {
    if (resonatorBlockRuns(voice)) {
        renderResonatorBlock(voice, sustainValue, sampleRate, left, right);
    }
}

// The key-95 level curve on the output pair. Runs for key95Velocity 80 to 120.
void renderKey95Curve(Voice& voice, float sustainValue, double sampleRate, float& left, float& right);
inline bool key95CurveRuns(const Voice& voice) { return voice.key95Velocity >= 80.0f && voice.key95Velocity <= 120.0f; }
inline void runKey95Curve(Voice& voice, float sustainValue, double sampleRate, float& left, float& right) {
    if (key95CurveRuns(voice)) {
        renderKey95Curve(voice, sustainValue, sampleRate, left, right);
    }
}

// The late decay set: one second after note-on the listed factors change the decay of
// partials 2 to 5 of each string once. Runs while lateDecayFrame >= 0.
void applyLateDecaySet(Voice& voice);
inline void advanceLateDecaySet(Voice& voice, double sampleRate) {
    if (voice.lateDecayFrame >= 0 && ++voice.lateDecayFrame == static_cast<int32_t>(sampleRate)) {
        applyLateDecaySet(voice);
    }
}

} // namespace kiro
