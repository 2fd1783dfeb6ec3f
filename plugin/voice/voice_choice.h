// Which of the engine's voices a new note takes.
#pragma once

#include <cstdint>

#include "engine/piano_engine.h"

namespace kiro {

struct VoiceChoice {
    int slot;          // 0 to 127
    bool isRestrike;   // the slot is a released voice of the same key and channel
};

// The first released voice (key held no longer) of the same key and channel, as a
// re-strike, even when free voices exist; else the first free voice; else the voice
// with the smallest stealStrength, the lowest slot among equal values. A voice whose
// stealStrength is NaN is taken only when every voice's is. The note id plays no part.
VoiceChoice chooseVoice(const PianoEngine& engine, int32_t key, int32_t channel);

// PianoEngine::noteOn of a piano key after its voice choice, for a caller that has made
// the choice already (chooseVoice, with nothing changed since).
void noteOnInChoice(PianoEngine& engine, VoiceChoice choice, int32_t key, int32_t noteId, int32_t channel,
                    float velocity);

} // namespace kiro
