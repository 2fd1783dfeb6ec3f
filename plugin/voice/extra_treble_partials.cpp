// Extra treble partials, spectral corrections and the final weights of the voice.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void addExtraTreblePartialsAndFinalWeights(NoteOnContext&) {}

} // namespace kiro
