// Tables of the voice gain curves: the 9-point curve rows, the 12-point and 40-point
// curves of single keys and the per-key switch of the onset level. All values in dB.
#pragma once

#include <array>
#include <cstdint>

namespace kiro {

// Six velocity rows (v = 48, 64, ..., 112, 127) of `Columns` values.
template <int Columns>
using SixRowTable = std::array<std::array<float, Columns>, 6>;

// 9-point curve: kGainCurve9Rows[key] is the key's row of kGainCurve9Db (-1: none); each
// row holds the six velocity rows of the seven inner gains (time points 1 to 7).
inline constexpr int kGainCurve9Keys = 14;
extern const std::array<int32_t, 128> kGainCurve9Rows;
extern const std::array<SixRowTable<7>, kGainCurve9Keys> kGainCurve9Db;

// 12-point curves of key 101 and of keys 98, 105 and 107 (in that order): six velocity
// rows of twelve gains.
extern const SixRowTable<12> kKey101GainCurve12Db;
extern const std::array<SixRowTable<12>, 3> kTrebleGainCurve12Db;
// 12-point curves of keys 64 and 65 for soft notes: rows at v = 8, 32, 48, 64 (the row
// at 64 is 0 dB throughout).
using LowRowTable12 = std::array<std::array<float, 12>, 4>;
extern const std::array<LowRowTable12, 2> kSoftGainCurve12Db;

// 40-point curves. Key 75: rows at V = 48, 64, 80, 96 of 40 gains. Key 36: rows at V =
// 32, 48, ..., 112 of 30 gains (the last one holds to the end of the curve). V is the
// raw velocity x 127.
extern const std::array<std::array<float, 40>, 4> kKey75LongCurveDb;
extern const std::array<std::array<float, 30>, 6> kKey36LongCurveDb;

// The per-key switch: the keys with an onset level and, row by row, the level at the six
// velocity rows.
inline constexpr int kSwitchKeyCount = 34;
inline constexpr int32_t kSwitchKeys[kSwitchKeyCount] = {
    23, 24, 25, 27, 28, 29, 30, 31, 32, 35, 38, 39, 42, 44, 45, 47, 49,
    50, 51, 52, 58, 59, 81, 82, 89, 93, 95, 97, 98, 99, 102, 105, 107, 108,
};
inline constexpr double kOnsetLevelDb[kSwitchKeyCount][6] = {
    {4.9357, 5.40196, 6.13399, 2.10474, 1.22609, 0.567592},        // 23
    {4.40358, 4.48162, 2.61013, 2.57556, 1.03152, 1.05598},        // 24
    {3.37327, 3.03014, 2.88631, 2.13579, 0.447604, -0.614184},     // 25
    {6.56217, 5.58055, 4.65708, 0.382894, -0.134345, -0.296056},   // 27
    {3.70972, 3.90287, 3.16175, 0.594913, 0.230336, -0.953028},    // 28
    {2.53636, 3.26206, 3.90547, 2.97517, 2.72032, 1.89565},        // 29
    {2.79947, 2.2695, 1.8739, 0.984805, 0.396657, 0.43535},        // 30
    {5.59824, 3.61024, 2.6072, 0.593124, 0.116501, 0.17557},       // 31
    {1.84231, 1.49067, 1.54419, 1.53935, 0.466693, -0.095616},     // 32
    {-2.04688, -1.95685, -2.93712, -2.42937, -2.90043, -3.12382},  // 35
    {0.014911, 0.753466, 1.27683, 2.36844, 1.96197, 1.30932},      // 38
    {2.46565, 3.19815, 2.68599, 0.458135, 0.943321, 1.46335},      // 39
    {-1.42168, -1.21237, -0.96417, -3.07404, -2.53501, -2.58701},  // 42
    {1.72907, 1.31206, -0.121621, -1.42348, -1.21086, -1.22596},   // 44
    {2.01754, 1.88096, 1.04238, 0.889548, 0.630329, 1.26414},      // 45
    {-0.864665, -1.76421, -1.28495, -1.04764, -0.953055, -0.690182},  // 47
    {-0.175596, -1.13126, -2.38217, -2.29788, -1.32127, -0.624365},   // 49
    {-1.92325, -1.47453, -2.82358, -2.56982, -2.57577, -2.54908},     // 50
    {-1.55867, -1.26489, -2.42748, -2.32547, -2.35998, -2.31844},     // 51
    {-0.567803, -0.59082, -1.78557, -1.59055, -1.91054, -2.13596},    // 52
    {0.79267, 1.18729, 1.49158, 0.788665, 0.83307, 0.90856},          // 58
    {1.50849, 1.13273, 1.17006, 1.13627, 0.547388, 0.521868},         // 59
    {1.09211, 1.07707, 0.768634, 1.15738, 0.869392, -0.054565},       // 81
    {1.24848, 1.15858, 1.67647, 1.43753, 1.0566, 1.11426},            // 82
    {-3.86097, -3.67832, -3.66569, -3.34951, -1.83633, -0.680766},    // 89
    {-2.03191, -3.2382, -2.81487, -0.275428, -0.927035, -0.890252},   // 93
    {-1.48559, -1.01916, -1.14843, -1.50435, -1.99339, -2.15994},     // 95
    {-2.87334, -2.40016, -2.1609, 1.74581, 2.52203, 3.53434},         // 97
    {-3.17258, -2.78535, -2.87972, -2.21799, -0.871855, 0.075995},    // 98
    {7.94778, 5.15482, 1.37079, -1.2607, -0.524325, 0.648973},        // 99
    {-6.17745, -2.28859, 0.539582, -0.444808, -1.22641, -0.555713},   // 102
    {-5.8472, -4.02634, -1.05202, -1.10093, -1.42116, 2.43084},       // 105
    {7.57688, 1.76309, 1.55678, -1.58504, 1.88052, 0.776358},         // 107
    {1.90554, 1.23007, -3.03081, -0.584495, 1.77448, 0.514463},       // 108
};

} // namespace kiro
