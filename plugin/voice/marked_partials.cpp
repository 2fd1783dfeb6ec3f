// The mark families: partials with their own gain curves.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void applyMarkFamilies(NoteOnContext&, int, int) {}

} // namespace kiro
