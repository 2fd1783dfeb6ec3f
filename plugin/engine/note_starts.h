// Note-ons inside a renderer pass. A note-on at a frame after the pass's first either
// starts its voice before the pass (a late start: the voice then sounds from the note's
// frame on, and the other voices render through the pass uncut) or ends the pass there.
#pragma once

#include <cstdint>

#include "engine/piano_engine.h"
#include "engine/render_pass.h"

namespace kiro {

// Starts the notes of a pass that begins at frame `offset` of its block and may run for
// `frames` frames, before its set-up: first those due at or before its first frame, then,
// in order, each later one that starts late (listed in pass.lateStarts). `next` moves past
// the notes started. Returns the pass's frames: `frames`, or fewer when a note must end
// the pass at its frame (it is left for the next pass). `changes` to `lastChange` are the
// block's master changes not taken by earlier passes.
//
// A note starts late at frame f of the pass only when noteOn at f would do exactly what it
// does at the pass's first frame: it takes a free slot (no re-strike), no voice in a lower
// slot can free itself before f (no damper timer, no re-strike tail, a level estimate that
// its decays keep at the silence level through f frames), no sustain change of the pass
// lies at or before f, and the pass-wide state it sets is what a pass cut at f would end
// with: key 59 only while the bus resonator is held already, a treble note only while the
// treble countdown lasts to f (it is then set to run as long past the pass as it would).
int32_t startNotesOfPass(PianoEngine& engine, RenderPass& pass, const NoteStart*& next, const NoteStart* last,
                         int32_t offset, int32_t frames, const MasterChange* changes, const MasterChange* lastChange);

} // namespace kiro
