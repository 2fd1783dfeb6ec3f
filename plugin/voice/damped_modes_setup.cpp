// The damped modes and the quadrature bands of a new voice.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void setDampedModesAndQuadratureBands(NoteOnContext&) {}

} // namespace kiro
