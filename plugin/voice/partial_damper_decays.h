// The two damper decay factors of a partial and the per-key damper rules.
#pragma once

#include "voice/note_on_context.h"

namespace kiro {

// Writes damperDecayA and damperDecayB of the current partial: the per-sample factors
// the damper multiplies into the partial's rotation when it engages (A at once, B after
// the damper has settled), and the per-key decay pairs and extra decays of single keys.
void setPartialDamperDecays(NoteOnContext& ctx);

} // namespace kiro
