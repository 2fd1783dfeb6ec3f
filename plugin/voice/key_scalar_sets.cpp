// Per-key scalar sets of the note: the early single-key values, the onset gain curve of
// the top keys, the four resonators and the single-key levels.
// Not built yet: the stages leave the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void setEarlyKeySets(NoteOnContext&) {}
void setOnsetGainCurve(NoteOnContext&) {}
void setResonatorsAndKeyLevels(NoteOnContext&) {}

} // namespace kiro
