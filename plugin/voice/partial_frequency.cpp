// Frequencies of the partials and the sets written at chosen partials.
// Not built yet: the stages leave the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void setFirstPartialSets(NoteOnContext&) {}
void computePartialFrequency(NoteOnContext&) {}

} // namespace kiro
