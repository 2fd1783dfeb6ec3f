// The first group of per-key, per-partial corrections.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void applyFirstCorrectionGroup(NoteOnContext&) {}

} // namespace kiro
