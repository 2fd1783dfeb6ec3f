// The timed-set map and curve generator, and the key-108 tables.
//
// The timed-set curves are generated: each row is a slow swing around 1 over its 26 time
// points (0.05 s apart) that grows with the velocity row and alternates its direction
// from row to row; the measured points below are kept exactly.
#include "voice/partial_gain_curve_tables.h"
#include "voice/load_time_grid.h"

#include <cmath>

namespace kiro {
namespace {

// Picks out a few key and harmonic pairs and produces a gain curve near 1 for each. The pair list
// is turned into a grid at compile time, so timedSetRow finds a pair's row with one bounds check
// and one read. That row, with a velocity row, goes to timedSetCurvePoints, which scales a
// tabulated sine and then writes measured values over it. A result of -1 means the pair has no
// curve and is not a row to pass on. The key-108 tables at the end are plain data that these
// functions do not use.
struct TimedSetEntry {
    int key, harmonic, row;
};
constexpr TimedSetEntry kTimedSetMap[] = {
    {53, 8, 0},  {54, 8, 1},  {59, 6, 2},  {59, 7, 3},  {60, 7, 4},  {61, 6, 5},  {62, 6, 6},  {63, 6, 7},
    {64, 1, 8},  {64, 7, 9},  {66, 3, 10}, {67, 3, 11}, {70, 2, 12}, {70, 4, 13}, {71, 2, 14}, {72, 2, 15},
    {72, 4, 16}, {74, 2, 17}, {75, 1, 18}, {75, 2, 19}, {77, 1, 20}, {77, 2, 21},
};
// The map as a grid of keys 53 to 77 and harmonics 1 to 8 (-1: no row), built at compile time.
constexpr int kTimedSetFirstKey = 53;
constexpr int kTimedSetKeys = 25;
constexpr int kTimedSetHarmonics = 8;
struct TimedSetGrid {
    // Signed, because -1 has to be stored beside rows 0 to 21.
    signed char row[kTimedSetKeys][kTimedSetHarmonics];
};
// Every cell is set to -1 first, since a zeroed cell would read as row 0, a real curve. Entry {64,
// 1, 8} then lands in row[11][0]. An entry outside the grid stops the build, but a repeated pair
// silently keeps the later row.
constexpr TimedSetGrid kTimedSetGrid = [] {
    TimedSetGrid grid{};
    for (auto& key : grid.row)
        for (signed char& row : key) row = -1;
    for (const TimedSetEntry& e : kTimedSetMap) {
        grid.row[e.key - kTimedSetFirstKey][e.harmonic - 1] = static_cast<signed char>(e.row);
    }
    return grid;
}();

struct MeasuredPoint {
    int row, velocityRow, point;
    double value;
};
constexpr MeasuredPoint kMeasuredPoints[] = {
    {0, 0, 0, 1.02016},   {0, 0, 1, 1.03684},   {0, 0, 2, 1.03601},   {0, 0, 23, 0.904638},
    {0, 0, 24, 0.991345}, {0, 0, 25, 1.01184},  {8, 5, 22, 1.17471},  {8, 5, 23, 0.914383},
    {8, 5, 24, 0.763037}, {8, 5, 25, 0.707946},
};

constexpr double kPi = 3.14159265358979323846;

// One full swing spans the 26 points: for row 0 the sine is back at zero at points 12 and 25. Each
// further row starts 0.3 rad later.
double curveSine(int row, int point) { return std::sin(kPi * (point + 1) / 13.0 + 0.3 * row); }

// curveSine of the first 32 rows and the 26 time points.
const LoadTimeGrid<32, kTimedSetPoints, curveSine> kCurveSines;

} // namespace

int timedSetRow(int key, int harmonic) {
    const int k = key - kTimedSetFirstKey;
    // Both indices are checked before the grid is read. Key 78 gives k = 25 and so -1, while key
    // 64 with harmonic 7 reads row[11][6], which is 9.
    const bool inside = k >= 0 && k < kTimedSetKeys && harmonic >= 1 && harmonic <= kTimedSetHarmonics;
    return inside ? kTimedSetGrid.row[k][harmonic - 1] : -1;
}

void timedSetCurvePoints(int row, int velocityRow, double (&points)[kTimedSetPoints]) {
    // Velocity row 0 swings by 0.04 and row 5 by 0.19. For row 8, velocity row 5, point 0 starts
    // at 1 + 0.19 * sin(2.642), about 1.091.
    const double depth = 0.04 + 0.03 * velocityRow;
    const double sign = row % 2 == 0 ? 1.0 : -1.0;
    const double signedDepth = sign * depth;
    for (int point = 0; point < kTimedSetPoints; ++point) points[point] = 1.0 + signedDepth * kCurveSines(row, point);
    // Runs after the generated curve because it overwrites single points. Only row 0 at velocity
    // row 0 and row 8 at velocity row 5 have any.
    for (const MeasuredPoint& m : kMeasuredPoints) {
        if (m.row == row && m.velocityRow == velocityRow) points[m.point] = m.value;
    }
}

const float kKey108CurveA[25] = {30.36178f, 35.92584f, 31.04295f, 30.25525f, 23.3938f,  22.25332f, 21.51318f,
                                 18.76971f, 17.0735f,  16.14681f, 14.74565f, 14.14219f, 13.83313f, 12.65611f,
                                 12.40649f, 12.19652f, 9.17533f,  6.60087f,  2.98935f,  2.29164f,  1.6257f,
                                 2.66137f,  2.54552f,  2.57462f,  1.36727f};
// Unlike curve A, this one turns negative from entry 17 (v = 25) on, so its sign matters to a
// reader.
const float kKey108CurveB[25] = {13.56057f, 17.25351f, 12.22484f, 15.28897f, 10.54596f, 6.70374f,  6.14008f,
                                 8.98155f,  8.41174f,  6.83933f,  5.83329f,  5.56162f,  5.18946f,  4.14696f,
                                 4.43176f,  4.27625f,  2.09092f,  -0.13839f, -3.19601f, -4.0656f,  -5.68252f,
                                 -4.50367f, -4.02379f, -2.7951f,  -3.15692f};
// Not monotonic: it peaks at entries 10 and 16, with a dip between them.
const double kKey108LevelDb[25] = {-15.48608, -20.37245, -22.0985,  -22.32492, -21.53254, -19.89596, -17.39138,
                                   -13.73413, -8.17915,  2.49043,   3.59078,   -3.59918,  -5.48864,  -5.2404,
                                   -3.12095,  1.81162,   5.35473,   -2.45761,  -7.24409,  -10.14428, -11.98121,
                                   -13.05618, -13.61495, -13.7425,  -13.55898};
const double kKey108LevelDb48k[25] = {-0.071155, -0.054156, -0.074214, -0.08885,  -0.103801, -0.118912, -0.096081,
                                      -0.070881, 0.006291,  0.329059,  -1.05538,  -0.514148, -0.441735, -0.423319,
                                      -0.531482, -1.171925, -2.05364,  -0.491087, -0.200122, -0.122629, -0.062844,
                                      -0.07044,  -0.058403, -0.051996, -0.043731};
const double kKey108LevelDb96k[25] = {2.886283, 2.671516, 2.495056, 2.362067, 2.23677,  2.16238,  2.123115,
                                      2.101973, 2.12442,  2.777209, 1.383001, 1.825585, 1.89792,  1.925864,
                                      1.806461, 1.346186, 4.428383, 5.009921, 4.523187, 4.361015, 4.322556,
                                      4.257912, 4.246282, 4.238714, 4.317905};

} // namespace kiro
