// The late per-partial level and decay rules, treble level tables included.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void applyLatePartialRules(NoteOnContext&, int, int) {}

} // namespace kiro
