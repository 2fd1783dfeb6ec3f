// Generators of the mark-family tables; the measured rows are returned as measured.
#include "voice/marked_partial_tables.h"

#include <cmath>

namespace kiro {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Rows per table: the loud families of keys 25 and 62 and of keys 22 to 81 use 11 L8
// rows, the loud middle keys six L16 rows, the soft families six S8 rows whose hardest row
// (v = 48) is the loudest.
int rowCount(MarkFamily family) {
    return (family == MarkFamily::kLoudKeys25And62 || family == MarkFamily::kLoudKeys22To81) ? 11 : 6;
}

// Largest departure from 1 of a family's curves at the hardest row.
double familyDepth(MarkFamily family) {
    switch (family) {
    case MarkFamily::kLoudKeys25And62: return 0.45;
    case MarkFamily::kLoudMiddleKeys: return 0.08;
    case MarkFamily::kLoudKeys22To81: return 0.12;
    default: return 0.06;
    }
}

// Measured curve rows: {family, block, row, harmonic index, four points}.
struct MeasuredCurve {
    MarkFamily family;
    int block, row, harmonicIndex;
    double points[4];
};
constexpr MeasuredCurve kMeasuredCurves[] = {
    {MarkFamily::kLoudKeys25And62, 0, 10, 0, {0.971807, 0.658593, 0.504546, 0.433999}},
    {MarkFamily::kLoudMiddleKeys, 7, 5, 0, {1.0, 1.0, 0.962775, 0.964325}},
    {MarkFamily::kLoudMiddleKeys, 7, 5, 1, {1.0, 1.0, 0.959, 0.950409}},
    {MarkFamily::kLoudMiddleKeys, 7, 5, 2, {1.0, 1.0, 0.922287, 1.06518}},
    {MarkFamily::kLoudKeys22To81, 3, 10, 0, {0.966365, 1.00448, 0.961566, 0.860276}},
};

// Measured points of the key-68 row at v = 127 (the rest of the row is generated).
constexpr double kKey68HardRowHead[] = {0.0, 2.02674, 1.84553, 2.34496};
constexpr double kKey68HardRowTail = -2.60997;

// Measured decaying-family pairs of key 37, lowest row, harmonics 1 to 3.
constexpr double kKey37SoftDecays[3][2] = {{0.172601, 0.032817}, {0.284709, 0.135603}, {-2.01491, -0.430639}};

// The key-68/69 swell at time point 1 to 44 of 45: about +2.3 dB that turns into a dip of
// about -2.6 dB before the end.
double key68Shape(int timePoint) {
    const double t = timePoint / 45.0;
    return 2.3 * std::sin(kPi * t) - 4.9 * std::pow(t, 6.0) * std::sin(kPi * t * 0.5);
}
// key68Shape of every time point, formed once at load time so that note-on only reads it.
constexpr int kKey68TimePoints = 46;
struct Key68Shapes {
    double value[kKey68TimePoints];
};
const Key68Shapes kKey68Shapes = [] {
    Key68Shapes shapes{};
    for (int j = 0; j < kKey68TimePoints; ++j) shapes.value[j] = key68Shape(j);
    return shapes;
}();

} // namespace

void markCurvePoints(MarkFamily family, int block, int row, int harmonicIndex, double (&points)[kMarkCurvePoints]) {
    for (const MeasuredCurve& m : kMeasuredCurves) {
        if (m.family == family && m.block == block && m.row == row && m.harmonicIndex == harmonicIndex) {
            for (int point = 0; point < kMarkCurvePoints; ++point) points[point] = m.points[point];
            return;
        }
    }
    const double rowWeight = static_cast<double>(row + 1) / rowCount(family);
    const double harmonicWeight = 1.0 / (1.0 + 0.25 * harmonicIndex);
    // Alternating sign over harmonics and blocks; the fundamental of keys 25 and 62 falls.
    const double sign = ((harmonicIndex + block) % 2 == 0) ? -1.0 : 1.0;
    const double rowDepth = sign * familyDepth(family) * rowWeight;
    for (int point = 0; point < kMarkCurvePoints; ++point) {
        const double pointWeight = (point + 1) / 4.0;
        points[point] = 1.0 + rowDepth * pointWeight * harmonicWeight;
    }
}

double key68CurveDbEntry(int block, int row, int timePoint) {
    if (block == 0 && row == 10) {
        if (timePoint < 4) return kKey68HardRowHead[timePoint];
        if (timePoint == 44) return kKey68HardRowTail;
    }
    if (timePoint == 0 || timePoint == 45) return 0.0;
    const bool tabulated = timePoint > 0 && timePoint < kKey68TimePoints;
    const double shape = tabulated ? kKey68Shapes.value[timePoint] : key68Shape(timePoint);
    const double rowWeight = (row + 1) / 11.0;
    return (block == 0 ? 1.0 : 0.8) * rowWeight * shape;
}

double markDecayEntry(int block, int row, int harmonicIndex, int field) {
    if (block == 0 && row == 0 && harmonicIndex < 3) return kKey37SoftDecays[harmonicIndex][field];
    const double rowWeight = 1.0 + 0.2 * row;
    const double harmonicWeight = 1.0 / (1.0 + 0.5 * harmonicIndex);
    const double sign = (harmonicIndex % 3 == 2) ? -1.0 : 1.0;
    return sign * rowWeight * harmonicWeight * (field == 0 ? 0.6 : 0.12);
}

} // namespace kiro
