// A partial's final amplitude, mix weights, re-strike carry, rotation and damper decays.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void setPartialOutput(NoteOnContext&) {}

} // namespace kiro
