// Second-group rules on partials between 2 and 8 kHz.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void applyBandRules(NoteOnContext&, int, int) {}

} // namespace kiro
