// The extra modes of the low keys and of keys 104 and 108.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void setExtraModes(NoteOnContext&) {}

} // namespace kiro
