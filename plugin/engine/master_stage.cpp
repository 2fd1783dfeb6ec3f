// The master stage of a renderer pass: runs after every voice has added its frames.
#include "engine/render_pass.h"

namespace kiro {

// Until the master stage is built, the pass output is the plain sum of the voices.
void renderMasterStage(PianoEngine& engine, RenderPass& pass, float* left, float* right) {}

} // namespace kiro
