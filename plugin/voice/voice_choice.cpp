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
    // Provisional choice: the first free voice, else the weakest.
    int candidate = 0;
    for (int slot = 0; slot < kVoiceCount; ++slot) {
        const Voice& voice = engine.voices[slot];
        if (voice.key < 0) {
            candidate = slot;
            break;
        }
        if (weakerThan(voice.stealStrength, engine.voices[candidate].stealStrength)) candidate = slot;
    }

    // A released voice of the same key and channel is struck again in place.
    for (int slot = 0; slot < kVoiceCount; ++slot) {
        const Voice& voice = engine.voices[slot];
        if (voice.key == key && voice.channel == channel && voice.keyHeld == 0) return {slot, true};
    }
    return {candidate, false};
}

} // namespace kiro
