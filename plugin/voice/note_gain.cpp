// The note's overall gain, its sends, and the values the partial loop multiplies in.
// Not built yet: the stages leave the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void setNoteGainAndSends(NoteOnContext&) {}
void setPartialScaleValues(NoteOnContext&) {}

} // namespace kiro
