// The last two steps of the note-on routine, after the extra treble partials:
// velocity-dependent spectral corrections of the mix weights, then the partial weights,
// the late-decay set and the upper harmonics' level and decay corrections.
#pragma once

#include "voice/note_on_context.h"

namespace kiro {

void applySpectralCorrections(NoteOnContext& ctx);
void setFinalWeights(NoteOnContext& ctx);

} // namespace kiro
