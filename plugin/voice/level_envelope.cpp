// The voice's level envelope, the strike factor rescale and the re-strike seed.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void setLevelEnvelope(NoteOnContext&) {}

} // namespace kiro
