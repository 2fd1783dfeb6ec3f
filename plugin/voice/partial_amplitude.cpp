// Comb term, starting amplitude and base decay rate of a partial.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void computePartialAmplitude(NoteOnContext&) {}

} // namespace kiro
