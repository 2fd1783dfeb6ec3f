// Set-up of the sideModes and midModes banks of the keys that use them.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void setUpSideAndMidModes(NoteOnContext&) {}

} // namespace kiro
