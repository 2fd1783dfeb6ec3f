// Partial gain-curve sets and the single-key partial lists.
// Not built yet: the stages leave the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void addKey23DelayedDecay(NoteOnContext&) {}
void addKey67Partial(NoteOnContext&) {}
void addToPartialGainCurveSets(NoteOnContext&) {}
void addKey108Partial(NoteOnContext&) {}
void addKey79AndKey36Partials(NoteOnContext&) {}

} // namespace kiro
