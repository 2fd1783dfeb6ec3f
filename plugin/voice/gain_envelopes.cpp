// The gain envelopes of the voice and the onset gain of keys 21, 96 and 103.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void setGainEnvelopes(NoteOnContext&) {}

} // namespace kiro
