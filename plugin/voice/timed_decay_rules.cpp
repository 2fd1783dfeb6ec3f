// Second-group rules for timed decay changes and onset ramps.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void applyTimedDecayRules(NoteOnContext&, int, int) {}

} // namespace kiro
