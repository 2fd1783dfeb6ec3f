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
    // The first pass looks for a re-strike and the first free voice, reading only each
    // slot's key and channel (one cache line of the record; keyHeld sits far from them
    // and is read for a matching key and channel only). The strengths are read, in a
    // second pass, only when no voice is free.
    int firstFree = -1;
    for (int slot = 0; slot < kVoiceCount; ++slot) {
        const Voice& voice = engine.voices[slot];
        if (voice.key == key && voice.channel == channel && voice.keyHeld == 0) return {slot, true};
        if (voice.key < 0 && firstFree < 0) firstFree = slot;
    }
    if (firstFree >= 0) return {firstFree, false};
    int candidate = 0;
    float candidateStrength = engine.voices[0].stealStrength;
    for (int slot = 1; slot < kVoiceCount; ++slot) {
        const float strength = engine.voices[slot].stealStrength;
        if (weakerThan(strength, candidateStrength)) {
            candidate = slot;
            candidateStrength = strength;
        }
    }
    return {candidate, false};
}

} // namespace kiro
