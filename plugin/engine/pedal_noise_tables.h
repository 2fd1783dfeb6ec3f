// Constant tables and the noise generator of the pedal-noise voice.
//
// The voice plays one of four sounds: types 0 and 1 are the two variants of the
// sustain pedal going down, types 2 and 3 the two variants of it coming up.
#pragma once

#include <array>
#include <cstdint>

namespace kiro {

inline constexpr int kPedalNoiseTypes = 4;
// Envelope points per type, one point per 20 ms (the position advances 50 points per second).
inline constexpr int kPedalNoiseEnvelopePoints = 152;

// Centre frequency (Hz) of the two noise-driven rotators, by type.
inline constexpr float kPedalNoiseFrequency[kPedalNoiseTypes] = {68.0f, 59.0f, 59.0f, 37.0f};

// Output weights by type: left weight of rotator A, and the right scale applied to the
// right weights of rotators A and B.
inline constexpr float kPedalNoiseLeftWeight[kPedalNoiseTypes] = {0.805f, 0.812f, 0.805f, 0.822f};
inline constexpr float kPedalNoiseRightScale[kPedalNoiseTypes] = {1.163f, 1.158f, 1.163f, 1.151f};
inline constexpr float kPedalNoiseRightWeightA[kPedalNoiseTypes] = {0.972f, 0.972f, 0.917f, 0.84f};
inline constexpr float kPedalNoiseRightWeightB[kPedalNoiseTypes] = {0.235f, 0.235f, 0.399f, 0.543f};

using PedalNoiseEnvelopeTable = std::array<std::array<float, kPedalNoiseEnvelopePoints>, kPedalNoiseTypes>;

// Amplitude envelope of each type. Entries 0 and 151 of every row are 0; the pedal-up
// rows (types 2 and 3) are 0 from point 24 on. Built once when the library loads
// (see pedal_noise_tables.cpp), never on the audio thread.
extern const PedalNoiseEnvelopeTable kPedalNoiseEnvelope;

// The linear congruential generator of the pedal-noise sources and pickers:
// state' = state x 1664525 + 1013904223 (mod 2^32).
inline constexpr uint32_t nextNoiseSeed(uint32_t state) { return state * 1664525u + 1013904223u; }

// Noise value of an advanced state: its top 24 bits as a uniform value in [-1, 1).
inline constexpr float noiseFromSeed(uint32_t state) {
    return static_cast<float>(state >> 8) * (1.0f / 8388608.0f) - 1.0f;
}

} // namespace kiro
