// Extra treble partials, spectral corrections and the final weights of the voice.
// Built so far: the first step of the final weights. The extra partials, the spectral
// corrections and the late-decay and upper-harmonic weights are still to come; until
// then the voice keeps what the earlier stages left.
#include <algorithm>
#include <iterator>

#include "voice/note_on_stages.h"

namespace kiro {

void addExtraTreblePartialsAndFinalWeights(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    // Every partial's own decay weight starts neutral: a damper engage divides it out of
    // the base rotation again, so it must never be 0.
    std::fill(std::begin(voice.partialWeight), std::end(voice.partialWeight), 1.0f);
    voice.lateDecayFrame = -1;
}

} // namespace kiro
