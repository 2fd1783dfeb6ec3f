// Tables of the note-wide levels: the Tone tilt, the velocity gains, the sends into the
// engine's low and body modes, the treble velocity factor, the velocity level and the
// sample-rate level and factor. All are constant data (note_level_tables.cpp); rows are
// found by key - 21 unless a table starts at another key.
#pragma once

#include <array>
#include <cstdint>

#include "voice/key_range.h"

namespace kiro {

// Velocity points (curvedVelocity127) shared by several tables.
inline constexpr double kToneTiltPoints[8] = {1, 8, 24, 48, 72, 96, 120, 127};
inline constexpr double kFivePoints[5] = {16, 32, 64, 96, 127};
inline constexpr double kMidVelocityPoints[5] = {24, 48, 72, 96, 120};
inline constexpr double kLayerPoints[5] = {8, 32, 64, 96, 127};
inline constexpr double kFineVelocityPoints[9] = {1, 16, 32, 48, 64, 80, 96, 112, 127};
// The sample rates of the rate tables.
inline constexpr double kRateBreakPoints[4] = {44100, 48000, 88200, 96000};
// The lower of the two table rates a sample rate lies between (0 to 2): note-on reads the
// rows of that rate and the next.
inline int32_t tableRateBelow(double sampleRate) {
    int32_t rate = 0;
    while (rate < 2 && kRateBreakPoints[rate + 1] < sampleRate) ++rate;
    return rate;
}

inline constexpr int32_t kSoftTrebleFirstKey = 80;
inline constexpr int32_t kMidVelocityFirstKey = 62;
inline constexpr int32_t kTopVelocityFirstKey = 100;
inline constexpr int32_t kLowModeSendFirstKey = 54;
inline constexpr int32_t kTrebleVelocityFirstKey = 87;
inline constexpr int32_t kUpperMidFirstKey = 67;
inline constexpr int32_t kUpperMidLastKey = 76;

// dB at kToneTiltPoints; half 0 for Tone below 0.48, half 1 above.
using ToneTiltTable = std::array<std::array<std::array<float, 8>, 2>, kKeyCount>;
extern const ToneTiltTable kToneTiltTable;
// dB for keys 80 to 108 at curvedVelocity127 = 20, 21, ..., 36.
extern const std::array<std::array<float, 17>, 29> kSoftTrebleGainTable;
// dB at kFivePoints.
extern const std::array<std::array<float, 5>, kKeyCount> kVelocityGainTable;
// dB for keys 62 to 74 at kMidVelocityPoints.
extern const std::array<std::array<float, 5>, 13> kMidVelocityGainTable;
// dB for keys 100 to 108 at curvedVelocity127 = 1, 2, ..., 127.
extern const std::array<std::array<float, 127>, 9> kTopVelocityGainTable;
// Low-mode send of keys 54 to 108 at kFivePoints.
extern const std::array<std::array<float, 5>, 55> kLowModeSendTable;
// Treble velocity factor of keys 87 to 108 at curvedVelocity127 = 1, 8, 16, 24, ..., 120, 127.
extern const std::array<std::array<float, 17>, 22> kTrebleVelocityFactorTable;
// Four body-mode sends of keys 87 to 108 at kFivePoints.
extern const std::array<std::array<std::array<float, 4>, 5>, 22> kBodyExciteTable;
// Velocity level: the product of the two tables at kFineVelocityPoints.
extern const std::array<std::array<float, 9>, kKeyCount> kVelocityLevelTableA;
extern const std::array<std::array<float, 9>, kKeyCount> kVelocityLevelTableB;
// Level in 1/64 dB per table rate, key and curvedVelocity127 = 1 to 127.
using RateLevelTable = std::array<std::array<std::array<int16_t, 127>, kKeyCount>, 4>;
extern const RateLevelTable kRateLevelTable;
// Level factor per table rate, key and fine velocity point.
using RateFactorTable = std::array<std::array<std::array<float, 9>, kKeyCount>, 4>;
extern const RateFactorTable kRateFactorTable;
// Linear factor of keys 67 to 76 at kFivePoints.
extern const std::array<std::array<float, 5>, kUpperMidLastKey - kUpperMidFirstKey + 1> kUpperMidFactorTable;

} // namespace kiro
