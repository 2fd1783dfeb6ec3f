// The timed level curve of listed keys.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void setTimedLevelCurve(NoteOnContext&) {}

} // namespace kiro
