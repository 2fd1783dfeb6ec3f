// Constant tables of the partial amplitude model: the comb floor of the bass, the
// second string's weight ratio, the register gains of the low harmonics and the blend of
// the two strings' decay rates in the middle register.
#pragma once

#include <cstdint>

namespace kiro {

// Keys 21 to 47: depth of the floor that keeps the high partials (harmonic 13 and up)
// of a loud bass note out of the deepest notches of the strike-position comb.
inline constexpr int32_t kLowCombFloorFirstKey = 21;
inline constexpr int32_t kLowCombFloorLastKey = 47;
inline constexpr float kLowCombFloor[27] = {
    1.0f,   1.0f,   1.0f,   0.999f, 0.982f, 0.908f, 0.753f, 0.621f, 0.889f,
    0.987f, 0.974f, 0.922f, 0.775f, 0.739f, 0.498f, 0.223f, 0.241f, 0.08f,
    0.004f, 0.002f, 0.046f, 0.196f, 0.326f, 0.313f, 0.171f, 0.095f, 0.206f,
};

// Keys 55 to 88: ratio of the second string's weight to its plain value; the pair is
// rescaled so that the sum of the squared weights stays the same.
inline constexpr int32_t kSecondStringRatioFirstKey = 55;
inline constexpr int32_t kSecondStringRatioLastKey = 88;
inline constexpr float kSecondStringRatio[34] = {
    0.9507f, 0.9096f, 0.8562f, 0.803f,  0.7612f, 0.7346f, 0.7178f, 0.702f,  0.6911f,
    0.6913f, 0.692f,  0.681f,  0.6659f, 0.6642f, 0.6847f, 0.7192f, 0.7478f, 0.7569f,
    0.7478f, 0.731f,  0.7171f, 0.7098f, 0.7061f, 0.6991f, 0.68f,   0.6452f, 0.6084f,
    0.5937f, 0.6156f, 0.6713f, 0.7444f, 0.8164f, 0.8761f, 0.9198f,
};

// Gains of harmonics 1 to 12 at keys 36, 48, 60, 72 and 84 (one row every twelve keys,
// interpolated linearly between rows; keys outside take the nearest row).
inline constexpr int32_t kRegisterGainFirstKey = 36;
inline constexpr int32_t kRegisterGainKeySpacing = 12;
inline constexpr int kRegisterGainRows = 5;
inline constexpr int kRegisterGainHarmonics = 12;
inline constexpr double kRegisterHarmonicGains[kRegisterGainRows][kRegisterGainHarmonics] = {
    {1, 3.7, 2.5487, 2.0606, 1.7265, 1.5652, 2.3172, 0.7514, 3.7, 3.7, 3.7, 2.4996},
    {1, 0.4352, 0.3027, 0.27, 0.27, 0.3577, 0.4934, 0.27, 1.0151, 0.4983, 0.7158, 0.9654},
    {1, 1.4431, 0.3513, 0.5209, 1.0149, 1.0627, 3.7, 0.419, 0.2732, 0.27, 0.6298, 0.27},
    {1, 0.3814, 0.6068, 0.27, 0.3648, 0.3081, 0.7143, 0.27, 0.5372, 0.3679, 0.27, 0.27},
    {1, 0.3339, 0.27, 0.27, 0.27, 0.27, 1, 1, 1, 1, 1, 1},
};

// Keys 60 to 77: how far the second string keeps its own decay rate for harmonics 1 to 8
// (1 = its own rate, smaller values pull it toward the first string's rate).
inline constexpr int32_t kStringDecayBlendFirstKey = 60;
inline constexpr int32_t kStringDecayBlendLastKey = 77;
inline constexpr float kStringDecayBlend[18] = {
    1.0f, 1.0f, 1.0f, 0.867f, 0.733f, 0.6f, 1.0f, 0.6f, 0.6f,
    0.6f, 0.6f, 0.6f, 0.6f,   0.733f, 0.867f, 1.0f, 1.0f, 1.0f,
};

} // namespace kiro
