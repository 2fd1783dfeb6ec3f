// Constant tables of the damper transition's per-key rules (keys 37 and 61).
#pragma once

namespace kiro {

// Key 37: level (dB) of the seven release modes by time row (0, 1, 2).
inline constexpr double kKey37ModeDb[3][7] = {
    {-2.527, -3.867, -4.399, -0.238, 0.487, 0.105, 1.316},
    {-3.05, -4.23, -2.04, 2.6, 6.0, 8.3, 10.1},
    {-4.558, -5.26, -2.453, 6.137, 11.566, 13.574, 15.503},
};

// Key 37: release curve (the gain is 10^(-value / 20)) by time row (0, 1, 2).
inline constexpr float kKey37ReleaseDb[3][4] = {
    {-1.3851f, -2.6743f, 0.189f, 2.7905f},
    {-3.6877f, -5.6073f, -2.1218f, -1.8135f},
    {-7.6482f, -9.155f, -10.0405f, -10.983f},
};

// Key 37: coefficients (a, b, c, d) of the engage-gain polynomial of each of six gains.
struct Key37PolyRow {
    double a;
    double b;
    double c;
    double d;
};
inline constexpr Key37PolyRow kKey37Poly[6] = {
    {15.9, 5.47, 0.16, 4.05},  {12.16, 5.85, 10.51, 5.12}, {11.04, 5.46, 8.92, 7.03},
    {10.16, 3.38, 4.74, 6.0},  {8.52, 1.6, 9.44, 1.36},    {7.42, 1.28, 10.04, -0.84},
};

// Key 61: extra decay rates (nepers per second) of four listed partials while the damper
// acts, by group, partial class c and decay set (0 = set A, 1 = set B); a negative rate
// weakens the damping (the resulting factor is capped at 1). Groups: 0 key release
// start, 1 key release end, 2 pedal engage start, 3 pedal engage end.
inline constexpr double kKey61Damping[4][2][2] = {
    {{-3.338165079, -4.754013681}, {-3.12410164, -4.707220505}},
    {{-6.681681901, -0.12266797}, {-5.256001768, -3.566351458}},
    {{-5.509090839, 0.009589542}, {1.692843328, -0.898777461}},
    {{-4.079559433, -1.041927797}, {-0.621383022, -4.511355897}},
};

} // namespace kiro
