// Per-key onset sets and the ringing resonators of keys 99 and 101.
// Not built yet: the stages leave the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void setOnsetKeySets(NoteOnContext&) {}
void setLateKeySetsAndRingingResonators(NoteOnContext&) {}

} // namespace kiro
