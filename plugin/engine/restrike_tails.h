// The crossfade of a re-struck voice: the old voice renders on as a tail while the old
// vibration as the new voice carries it fades in (the engine's restrikeTail fields).
#pragma once

#include <cstdint>

#include "engine/piano_engine.h"
#include "engine/render_pass.h"

namespace kiro {

// Called by a re-strike's note-on before it resets the slot: copies the slot's voice into
// the record of the tail that will keep it (the slot's own tail, else an unused one, else
// the one with the fewest frames left) and returns that tail. Nothing else of the tails
// changes until startRestrikeTail.
int keepRestruckVoice(PianoEngine& engine, int32_t slot);

// Called by note-on once the slot's new voice is built: a re-strike (`tail` from
// keepRestruckVoice) keeps the old voice as the slot's tail, and a copy of the new voice
// with its hammer's force taken away; any other note (`tail` < 0) ends the slot's tail.
void startRestrikeTail(PianoEngine& engine, int32_t slot, int tail);

// Ends every tail (engine reset; the reset leaves the tails' records default).
void clearRestrikeTails(PianoEngine& engine);

// The index of the slot's tail, or -1 when the slot has none.
int restrikeTailOf(const PianoEngine& engine, int32_t slot);

// Renders the sounding voice of a slot with tail `tail` through the pass: the voice in
// full, with the tail's sound less the unstruck copy's fading out; ends the tail once the
// crossfade is over or the voice is freed.
void renderRestrikeCrossfade(PianoEngine& engine, int tail, Voice& voice, RenderPass& pass, float* left,
                             float* right);

} // namespace kiro
