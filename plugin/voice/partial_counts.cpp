// How many partials each string of the note carries.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void countStringPartials(NoteOnContext&) {}

} // namespace kiro
