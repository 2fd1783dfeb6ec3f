// Level tables of the voice's gain envelopes, in dB at the six velocity rows 48, 64,
// 80, 96, 112 and 127 (curvedVelocity127). The generated tables are built in
// gain_envelope_tables.cpp; the onset gains are given here in full.
#pragma once

#include <array>
#include <cstdint>

#include "voice/key_range.h"

namespace kiro {

inline constexpr int kEnvelopeRows = 6;

// gainEnvelope5: four levels per key row and velocity row, within -6 to +6 dB.
using Envelope5Table = std::array<std::array<std::array<float, 4>, kEnvelopeRows>, kKeyCount>;
extern const Envelope5Table kEnvelope5Levels;

// gainEnvelope8: eight levels per listed key and velocity row, within -5 to +5 dB except
// key 103 (up to 13.74456 dB).
inline constexpr int kEnvelope8Keys = 13;
inline constexpr int32_t kEnvelope8KeyList[kEnvelope8Keys] = {36, 55, 56, 57, 61, 64, 65, 66, 67, 68, 69, 62, 103};
using Envelope8Table = std::array<std::array<std::array<float, 8>, kEnvelopeRows>, kEnvelope8Keys>;
extern const Envelope8Table kEnvelope8Levels;

// Onset gain of keys 21, 96 and 103 (in this order) at the six velocity rows.
inline constexpr float kOnsetGainDb[3][kEnvelopeRows] = {
    {4.632872f, 6.067103f, 7.0f, 3.550571f, 3.224054f, 2.730092f},
    {-4.569483f, -2.963796f, -3.415414f, -3.192166f, -3.257266f, -2.525317f},
    {-7.0f, -6.893574f, -4.559307f, -3.218059f, -2.468184f, -1.805393f},
};

} // namespace kiro
