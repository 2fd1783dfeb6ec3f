// The partial boost sets and the key-specific scalar weights.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void setPartialBoostSets(NoteOnContext&) {}

} // namespace kiro
