#include "voice/voice_choice.h"

#include <cmath>

namespace kiro {
namespace {

// True when a voice of strength `challenger` is a better one to steal than the
// current candidate: strictly weaker, or any number against a NaN candidate.
bool weakerThan(float challenger, float candidate) {
    if (std::isnan(candidate)) return !std::isnan(challenger);
    return challenger < candidate;
}

} // namespace

VoiceChoice chooseVoice(const PianoEngine& engine, int32_t key, int32_t channel) {
    // One pass over the slots. A released voice of the same key and channel is struck
    // again in place (the first one). Otherwise the first free voice is taken, else the
    // weakest of the voices before it.
    const auto restrikes = [&](const Voice& voice) {
        return voice.key == key && voice.channel == channel && voice.keyHeld == 0;
    };
    int candidate = 0;
    float candidateStrength = engine.voices[0].stealStrength;
    int slot = 0;
    for (; slot < kVoiceCount; ++slot) {
        const Voice& voice = engine.voices[slot];
        if (restrikes(voice)) return {slot, true};
        if (voice.key < 0) {
            candidate = slot;
            break;
        }
        if (weakerThan(voice.stealStrength, candidateStrength)) {
            candidate = slot;
            candidateStrength = voice.stealStrength;
        }
    }
    // A free voice is taken: the slots after it can only hold a re-strike.
    for (++slot; slot < kVoiceCount; ++slot) {
        if (restrikes(engine.voices[slot])) return {slot, true};
    }
    return {candidate, false};
}

} // namespace kiro
