// Constant data of the damper noise unit: velocity layers, third-octave band centres,
// time points, the per-key pedal level curves and the key/damper noise level tables.
#pragma once

#include <cstdint>

namespace kiro {

inline constexpr int kDamperKeyCount = 88;        // keys 21..108
inline constexpr int kDamperLayerCount = 8;
inline constexpr int kDamperBandCount = 25;
inline constexpr int kDamperTimePointCount = 12;
inline constexpr int kDamperFirstKey = 21;
inline constexpr int kDamperLastKey = 108;
inline constexpr int kDamperLastDampedKey = 92;   // keys above have no damper
inline constexpr std::int8_t kDamperNoValue = -128;

// Velocities at which the level layers were taken.
inline constexpr float kDamperVelocityLayers[kDamperLayerCount] = {8, 16, 32, 48, 64, 80, 104, 127};

// Third-octave centres 62.5 x 2^(k / 3) Hz, k = 0..24, to three decimals.
inline constexpr float kDamperBandCentres[kDamperBandCount] = {
    62.500f,  78.745f,  99.213f,  125.000f,  157.490f,  198.425f,  250.000f,  314.980f,   396.850f,
    500.000f, 629.961f, 793.701f, 1000.000f, 1259.921f, 1587.401f, 2000.000f, 2519.842f,  3174.802f,
    4000.000f, 5039.684f, 6349.604f, 8000.000f, 10079.368f, 12699.208f, 16000.000f};

// Seconds after the note-on at which the levels are given.
inline constexpr float kDamperTimePoints[kDamperTimePointCount] = {0.02f, 0.05f, 0.1f, 0.16f, 0.25f, 0.4f,
                                                                   0.6f,  0.9f,  1.3f, 1.9f,  2.7f,  3.8f};

inline constexpr float kDamperBandWeights[kDamperBandCount] = {
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

// Level raise in dB of a slot under the full sustain pedal, piecewise linear over the key.
double damperSustainDb(int key);
// Level in dB of the pedal-up burst over the band level, piecewise linear over the key.
double damperPedalUpDb(int key);

// Band levels in dB per key index (key - 21), velocity layer, band and time point, and the
// per key, layer and band correction of the second (decorrelated) noise component.
// kDamperNoValue marks a missing value. Per key index too, the pedal curves as a note-on
// needs them: damperSustainDb() and 10^(damperPedalUpDb() / 10).
struct DamperNoiseLevels {
    std::int8_t noiseDb[kDamperKeyCount][kDamperLayerCount][kDamperBandCount][kDamperTimePointCount];
    std::int8_t offsetDb[kDamperKeyCount][kDamperLayerCount][kDamperBandCount];
    double sustainDb[kDamperKeyCount];
    double pedalUpPower[kDamperKeyCount];
};

// The level tables, generated once on the first call (thread-safe); later calls only
// return the finished tables. Call it outside the audio thread before the first note.
const DamperNoiseLevels& damperNoiseLevels();

// Ranges the generated tables keep.
inline constexpr int kDamperNoiseDbMin = -127;
inline constexpr int kDamperNoiseDbMax = -7;
inline constexpr int kDamperOffsetDbMin = -12;
inline constexpr int kDamperOffsetDbMax = 3;

} // namespace kiro
