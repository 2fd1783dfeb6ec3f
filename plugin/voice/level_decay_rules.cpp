// Per-partial level and decay rules of the second correction group.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void applyLevelDecayRules(NoteOnContext&, int, int) {}

} // namespace kiro
