/*
 * Interpolates a velocity curve linearly in dB, with both ends handled first so the segment search
 * stays inside the table.
 */
#include "voice/velocity_weight.h"

#include <algorithm>
#include <cmath>

namespace kiro {
namespace {

constexpr double kPoints[7] = {40, 48, 56, 64, 72, 80, 88};
constexpr double kLevelsDb[7] = {-40.97, -36.46, -27.83, -20.87, -9.33, -4.47, 0};

} // namespace

float velocityWeight(double x) {
    if (x >= 88.0) return static_cast<float>(std::min(1.0, (x - 80.0) * 0.0625));
    if (x <= 40.0) return 0.0f;
    int i = 0;
    while (i < 5 && x > kPoints[i + 1]) ++i;
    const double f = (x - kPoints[i]) / (kPoints[i + 1] - kPoints[i]);
    const double db = kLevelsDb[i] + (kLevelsDb[i + 1] - kLevelsDb[i]) * f;
    // Halved so that 0 dB meets the upper branch at 88: (88 - 80) / 16 = 0.5.
    double weight = std::pow(10.0, db * 0.05) * 0.5;
    // Without this fade the weight would jump from 0 to about 0.0045 just above 40.
    if (i == 0) weight *= f;
    return static_cast<float>(weight);
}

} // namespace kiro
