// Gain curves of partial pairs (one harmonic on both strings).
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void applyPairedPartialRules(NoteOnContext&, int, int) {}

} // namespace kiro
