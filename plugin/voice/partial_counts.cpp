// How many partials each string of the note carries: the first string as many
// harmonics as fit below 0.44 of the sample rate (1 to 48), the second string at most 16.
// The counts are stored in the voice with the other note-wide values.
#include <algorithm>

#include "engine/dsp_math.h"
#include "voice/note_on_stages.h"

namespace kiro {

void countStringPartials(NoteOnContext& ctx) {
    ctx.partialCount1 = clamp(truncToInt(ctx.engine.sampleRate * 0.44 / ctx.fundamental), 1, 48);
    ctx.partialCount2 = std::min(ctx.partialCount1, 16);
}

} // namespace kiro
