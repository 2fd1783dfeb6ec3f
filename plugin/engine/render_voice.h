// One sounding voice through all frames of a renderer pass.
#pragma once

#include "engine/piano_engine.h"
#include "engine/render_pass.h"

namespace kiro {

// Renders frames 0 .. pass.frames-1 of a sounding voice (key >= 0), adding its output to
// left and right and its sends to the engine's per-frame inputs and the pass's buses.
// Frees the voice (key -1) when its level falls below the silence level; a freed voice
// renders no further frames. A voice whose output is not finite is freed at the end of
// the pass (its samples that are not finite are dropped by the master stage).
void renderVoice(PianoEngine& engine, Voice& voice, RenderPass& pass, float* left, float* right);

} // namespace kiro
