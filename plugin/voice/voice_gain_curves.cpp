// The voice gain curves and the per-key switch.
// Not built yet: the stage leaves the voice as the earlier stages left it.
#include "voice/note_on_stages.h"

namespace kiro {

void setVoiceGainCurves(NoteOnContext&) {}

} // namespace kiro
