// The master stage of a renderer pass: what the voice loop leaves for it, and the call
// that turns the voice sum into the engine output.
#pragma once

#include <cstdint>

#include "engine/piano_engine.h"

namespace kiro {

// The per-pass inputs of the master stage besides the engine's own per-frame buffers
// (lowModeInput, bodyExcitation): the five buses the voices add to, and the decay of
// the second bus resonator decided before the voice loop.
struct MasterStageInputs {
    int32_t frames = 0;
    float busResonatorDecay = 1.0f;
    float resonatorBus[kMaxChunkFrames] = {};
    float sideModeBus[kMaxChunkFrames] = {};
    float dampedModeBusLeft[kMaxChunkFrames] = {};
    float dampedModeBusRight[kMaxChunkFrames] = {};
    float midModeBus[kMaxChunkFrames] = {};
};

// Runs the master stage over frames 0 .. inputs.frames-1: turns the voice sums in left
// and right and the pass's buses into the engine output, in place. Samples of the
// inputs that are not finite are dropped (set to 0) first, so that the engine-wide
// resonators and filters never take them in.
void renderMasterStage(PianoEngine& engine, MasterStageInputs& inputs, float* left, float* right);

} // namespace kiro
