/*
 * Turns positions on break-point lists into an index and a fraction, and blends neighbouring table
 * entries linearly, geometrically or in dB. The blends read entries index and index + 1 without a
 * bounds check. The velocity weight searches its own small curve instead.
 */
#include "voice/lookup_routines.h"

#include <cmath>

#include "engine/dsp_math.h"
#include "voice/note_level_tables.h"

namespace kiro {

Segment findSegment(const double* points, int count, double x) {
    int i = 0;
    while (i < count - 2 && !(x <= points[i + 1])) ++i;
    return {i, (x - points[i]) / (points[i + 1] - points[i])};
}

Segment findClampedSegment(const double* points, int count, double x) {
    Segment s = findSegment(points, count, x);
    s.fraction = clamp01(s.fraction);
    return s;
}

double rateLevelAt(int32_t key, int32_t g, double x, int rate) {
    const auto& row = kRateLevelTable[rate][keyRow(key)];
    return row[g] + (row[g + 1] - row[g]) * (x - g);
}

double rateFactorAt(int32_t key, int32_t i, double f, int rate) {
    const auto& row = kRateFactorTable[rate][keyRow(key)];
    return geometricLerp(row[i], row[i + 1], f);
}

float dbLerpGain(double gainScale, double f, double a, double b) {
    return static_cast<float>(std::pow(10.0, ((b - a) * f + a) * gainScale * 0.05));
}

double geometricLerp(double a, double b, double c) {
    // Without the floor a zero entry gives ln 0 = -infinity, and a zero weight times that is NaN.
    constexpr double kFloor = 1e-9;
    return std::exp((1.0 - c) * std::log(std::max(a, kFloor)) + c * std::log(std::max(b, kFloor)));
}

float velocityWeight(double x) {
    if (x >= 88.0) return static_cast<float>(std::min(1.0, (x - 80.0) * 0.0625));
    if (x <= 40.0) return 0.0f;
    constexpr double kPoints[7] = {40, 48, 56, 64, 72, 80, 88};
    constexpr double kLevelsDb[7] = {-40.97, -36.46, -27.83, -20.87, -9.33, -4.47, 0.0};
    int i = 0;
    while (i < 5 && x > kPoints[i + 1]) ++i;
    const double f = (x - kPoints[i]) / (kPoints[i + 1] - kPoints[i]);
    const double db = kLevelsDb[i] + (kLevelsDb[i + 1] - kLevelsDb[i]) * f;
    // Halving makes the 0 dB end meet the upper line at 88: (88 - 80) x 0.0625 = 0.5.
    double weight = std::pow(10.0, db * 0.05) * 0.5;
    // The lowest segment also fades in linearly from 40.
    if (i == 0) weight *= f;
    return static_cast<float>(weight);
}

} // namespace kiro
