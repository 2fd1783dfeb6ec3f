#include "engine/dsp_math.h"

#include <gtest/gtest.h>

namespace kiro {
namespace {

TEST(DspMath, DecibelForms) {
    EXPECT_NEAR(gainFromDb(6.020599913), 2.0, 1e-12);
    EXPECT_NEAR(gainFromDbCoarse(-6.0206), 0.5, 1e-12);
    EXPECT_NEAR(amplitudeFromDb(-20.0), 0.1, 1e-15);
    EXPECT_NEAR(powerFromDb(10.0), 10.0, 1e-12);
    EXPECT_NEAR(rateFromDbPerSecond(8.685889638), 1.0, 1e-15);
}

TEST(DspMath, RampsAndSegments) {
    EXPECT_DOUBLE_EQ(rampAbove(60, 40, 40), 0.5);
    EXPECT_DOUBLE_EQ(rampAbove(60, 40, -40), 0.0);  // falling ramp below its start
    EXPECT_DOUBLE_EQ(triangle(70, 64, 12), 0.5);
    EXPECT_DOUBLE_EQ(smoothstep(0.5), 0.5);
    const double points[] = {0.1, 0.2, 0.4};
    EXPECT_EQ(firstAbove(points, 3, 0.05), 0u);
    EXPECT_EQ(firstAbove(points, 3, 0.2), 2u);
    EXPECT_EQ(firstAbove(points, 3, 0.5), 3u);
    EXPECT_EQ(truncToInt(0.012 * 44100.0), 529);
}

TEST(DspMath, ResonatorPoleRadius) {
    const auto p = resonatorPole(100.0, 0.5, 48000.0);
    EXPECT_NEAR(std::hypot(p.c, p.s), std::exp(-1.0 / (0.5 * 48000.0)), 1e-15);
}

} // namespace
} // namespace kiro
