// Second-group rules for coefficient sets and paired partials.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void applyCoefficientSetRules(NoteOnContext&, int, int) {}

} // namespace kiro
