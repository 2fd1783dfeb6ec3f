// Generators of the paired-partial decibel tables.
//
// Each generated curve is a smooth swell of a few dB over its values whose size grows
// with the velocity row and whose direction and shape vary with the table's block; the
// measured rows are returned as measured.
#include "voice/paired_partial_tables.h"

#include <cmath>

namespace kiro {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The shape of a generated curve: value j of n, with m half waves (1 to 3).
double curveSine(int j, int n, int m) {
    const double x = (j + 1.0) / (n + 1.0);
    return std::sin(kPi * x * m);
}

// curveSine of curves of up to 19 values, formed once at load time so that note-on only
// reads it.
constexpr int kTabulatedValues = 19;
struct CurveSines {
    double value[kTabulatedValues + 1][kTabulatedValues][3];  // [n][j][m - 1]
};
const CurveSines kCurveSines = [] {
    CurveSines sines{};
    for (int n = 1; n <= kTabulatedValues; ++n) {
        for (int j = 0; j < n; ++j) {
            for (int m = 1; m <= 3; ++m) sines.value[n][j][m - 1] = curveSine(j, n, m);
        }
    }
    return sines;
}();

double curveSineOf(int j, int n, int m) {
    const bool tabulated = n >= 1 && n <= kTabulatedValues && j >= 0 && j < n && m >= 1;
    return tabulated ? kCurveSines.value[n][j][m - 1] : curveSine(j, n, m);
}

// A generated curve: value j of n, block b, row r of `rows`, peak about `depth` dB; the
// signed, row-weighted depth that scales every value of a row, and its half waves.
double generatedRowDepth(int b, int r, int rows, double depth) {
    const double rowWeight = (r + 1.0) / rows;
    const double sign = b % 2 == 0 ? -1.0 : 1.0;
    return sign * depth * rowWeight;
}
int generatedHalfWaves(int b) { return 1 + b % 3; }
double generatedDb(int b, int r, int rows, int j, int n, double depth) {
    return generatedRowDepth(b, r, rows, depth) * curveSineOf(j, n, generatedHalfWaves(b));
}

constexpr double kKey69SoftRow[11] = {0, 3.1, 6.1, 9.2, 12, 16.1, 17, 18, 15.9, 17.1, 20.1};
constexpr double kKey68SoftRow[11] = {-1.33, -1.25, 0.23, 1.4, 0.99, -0.43, -1.36, -1.11, -0.04, 1.37, 1.69};
constexpr double kKey52FirstSoftRow[19] = {-0.411, -1.504, -1.561, -1.377, -1.58,  -2.218, -2.125,
                                           -2.056, -2.11,  -2.229, -2.425, -2.697, -2.969, -3.328,
                                           -3.664, -4.041, -4.564, -5.156, -5.72};
constexpr double kKey52ThirdSoftRow[19] = {2.223,  1.915,   2.544,  2.305,  1.469,  -0.493, -1.556,
                                           -2.954, -5.57,   -10.453, -17.768, -6.387, -0.252, 2.966,
                                           3.626,  2.916,   1.435,  -0.265, -1.967};
constexpr double kKey82SoftHead[3][2] = {{-2.41, -18.249}, {1.761, -8.915}, {20.513, -9.175}};
constexpr double kMidSoftRow[4] = {-1.02569, 0.61157, 1.56888, 1.20224};
constexpr double kKey21LoudHead[3] = {-3.17586, -4.55358, 2.36178};

} // namespace

const double kKey56PairDb[3][4][3] = {
    {{-0.05889076, 2.649779, 0.2599453},
     {0.7780635, 4.694776, 0.02602953},
     {2.386311, 6, 0.5081945},
     {2.507335, 6, 0.3925896}},
    {{-0.1709614, -1.939674, -0.07545036},
     {-1.553762, -2.259322, -0.01396251},
     {-1.43879, -1.175147, -0.1246383},
     {-0.349218, -0.1204402, -0.01813375}},
    {{6, -0.2141758, -0.06635451}, {5.016563, -0.7331409, 0.2428176}, {2.433772, -2.575577, -0.1739467}, {-6, -6, -4.41595}},
};

double key68PairDb(int block, int row, int value) {
    if (row == 0) return block == 0 ? kKey68SoftRow[value] : kKey69SoftRow[value];
    // Harder rows keep the soft row's shape and grow slightly.
    const double soft = block == 0 ? kKey68SoftRow[value] : kKey69SoftRow[value];
    return soft * (1.0 + 0.05 * row);
}

double loudPairDb(int set, int row, int value) {
    if (row == 0 && set == 0) return kKey52FirstSoftRow[value];
    if (row == 0 && set == 2) return kKey52ThirdSoftRow[value];
    if (set == 10 && row == 5 && value == 18) return -11.687;
    if (set == 10) return -11.687 * (row + 1.0) / 6.0 * (value + 1.0) / 19.0;
    return generatedDb(set, row, 6, value, 19, 4.0);
}

double midPairDb(int block, int row, int value) {
    if (block == 0 && row == 0) return kMidSoftRow[value];
    return generatedDb(block, row, 6, value, 4, 1.5);
}

void bassPairDbRow(bool fixedBlock, int block, int row, int harmonicIndex, double (&values)[kBassPairValues]) {
    const int b = block + harmonicIndex;
    const double rowDepth = generatedRowDepth(b, row, 6, 3.0 / (1.0 + 0.2 * harmonicIndex));
    const int halfWaves = generatedHalfWaves(b);
    for (int j = 0; j < kBassPairValues; ++j) values[j] = rowDepth * curveSineOf(j, kBassPairValues, halfWaves);
    if (fixedBlock && block == 0 && row == 5 && harmonicIndex < 3) values[0] = kKey21LoudHead[harmonicIndex];
}

double key82PairDb(int row, int point, int value) {
    if (row == 0 && point < 3) return kKey82SoftHead[point][value];
    return generatedDb(value, row, 6, point, 11, value == 0 ? 6.0 : 9.0);
}

} // namespace kiro
