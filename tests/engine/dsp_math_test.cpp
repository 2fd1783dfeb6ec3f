/*
 * Checks the engine's small numeric helpers against hand-computed values: decibel conversions,
 * ramps, rounding, velocity-row lookup, sample-rate limits and pole coefficients. Row lookup works
 * in two steps. A position function turns a velocity into a row and a fraction, and the
 * interpolation then blends that row with the next one.
 */
#include "engine/dsp_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kiro {
namespace {

TEST(DspMath, DecibelForms) {
    // The tolerance is tighter than the rounding of the decibel figures: 10^(x/20) falls about
    // 6e-11 short of 2 here and 5e-9 short of 0.5 on the next line. Each helper must therefore
    // reach its result at the rounded figure itself.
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
    // The comparison is strict, so a value equal to a point moves past it, and a value above them
    // all returns the count.
    EXPECT_EQ(firstAbove(points, 3, 0.2), 2u);
    EXPECT_EQ(firstAbove(points, 3, 0.5), 3u);
    EXPECT_EQ(truncToInt(0.012 * 44100.0), 529);
}

TEST(DspMath, ResonatorPoleRadius) {
    const auto p = resonatorPole(100.0, 0.5, 48000.0);
    // The radius depends only on decay time and rate: the amplitude falls by a factor e over 0.5
    // s, or 24000 samples.
    EXPECT_NEAR(std::hypot(p.c, p.s), std::exp(-1.0 / (0.5 * 48000.0)), 1e-15);
}

TEST(DspMath, Rounding) {
    EXPECT_EQ(roundToInt(2.5), 3);
    EXPECT_EQ(roundToInt(-2.5), -3);  // halves away from zero
    EXPECT_EQ(roundToInt(0.5 * 127.0), 64);
    EXPECT_EQ(roundToInt(2.4999), 2);
    EXPECT_EQ(truncToInt(-0.9), 0);
}

TEST(DspMath, VelocityRowPositions) {
    struct Case {
        const char* rows;
        RowPosition (*position)(double);
        double v;
        int32_t row;
        double fraction;
    };
    // The last gap is shorter than the others: 119.5 on six rows lies between 112 and 127, giving
    // 7.5 / 15 = 0.5. The top velocity gives the second-last row with fraction 1, so reading row +
    // 1 stays inside the table.
    const Case cases[] = {
        {"six", sixRowPosition, 20.0, 0, 0.0},     {"six", sixRowPosition, 48.0, 0, 0.0},
        {"six", sixRowPosition, 56.0, 0, 0.5},     {"six", sixRowPosition, 64.0, 1, 0.0},
        {"six", sixRowPosition, 119.5, 4, 0.5},    {"six", sixRowPosition, 127.0, 4, 1.0},
        {"six", sixRowPosition, 140.0, 4, 1.0},    {"seven", sevenRowPosition, 40.0, 0, 0.5},
        {"seven", sevenRowPosition, 120.0, 5, 8.0 / 15.0},
        {"L8", l8RowPosition, 52.0, 0, 0.5},       {"L8", l8RowPosition, 119.0, 8, 7.0 / 8.0},
        {"L8", l8RowPosition, 120.0, 9, 0.0},      {"L8", l8RowPosition, 124.0, 9, 4.0 / 7.0},
        {"L8", l8RowPosition, 127.0, 9, 1.0},      {"S8", s8RowPosition, 4.0, 0, 0.0},
        {"S8", s8RowPosition, 12.0, 0, 0.5},       {"S8", s8RowPosition, 44.0, 4, 0.5},
        {"S8", s8RowPosition, 100.0, 4, 1.0},      {"upper", upperRowPosition, 80.0, 0, 0.0},
        {"upper", upperRowPosition, 104.0, 0, 0.5}, {"upper", upperRowPosition, 112.0, 0, 1.0},
        {"upper", upperRowPosition, 119.5, 1, 0.5}, {"upper", upperRowPosition, 127.0, 1, 1.0},
    };
    for (const Case& c : cases) {
        const RowPosition p = c.position(c.v);
        EXPECT_EQ(p.row, c.row) << c.rows << " rows at " << c.v;
        EXPECT_NEAR(p.fraction, c.fraction, 1e-12) << c.rows << " rows at " << c.v;
    }
}

TEST(DspMath, RowInterpolation) {
    // Three rows of two columns (rows at v = 96, 112, 127).
    const float table[] = {1.0f, 10.0f, 3.0f, 30.0f, 6.0f, 60.0f};
    EXPECT_DOUBLE_EQ(upperRowLerp(table, 2, 90.0, 1), 10.0);   // below 96: the first row
    EXPECT_DOUBLE_EQ(upperRowLerp(table, 2, 104.0, 0), 2.0);
    EXPECT_DOUBLE_EQ(upperRowLerp(table, 2, 112.0, 1), 30.0);
    EXPECT_DOUBLE_EQ(upperRowLerp(table, 2, 127.0, 0), 6.0);
    // At 120 the position is row 4, fraction 8/15, so 64 + 15 * 8/15 = 72.
    const double rows[] = {0.0, 16.0, 32.0, 48.0, 64.0, 79.0};  // six rows: the value tracks v - 48
    for (const double v : {48.0, 60.0, 100.0, 120.0, 127.0}) EXPECT_NEAR(rowLerp(rows, sixRowPosition(v)), v - 48.0, 1e-12);
}

TEST(DspMath, SampleRateRangeAndCoefficients) {
    EXPECT_EQ(supportedSampleRate(44100.0), 44100.0);
    EXPECT_EQ(supportedSampleRate(22050.0), 22050.0);
    EXPECT_EQ(supportedSampleRate(kMinSampleRate), kMinSampleRate);
    EXPECT_EQ(supportedSampleRate(100.0), kMinSampleRate);
    // NaN fails every ordered comparison, so the lower limit has to catch it explicitly.
    EXPECT_EQ(supportedSampleRate(std::nan("")), kMinSampleRate);
    EXPECT_EQ(supportedSampleRate(kMaxSampleRate), kMaxSampleRate);
    EXPECT_EQ(supportedSampleRate(1e9), kMaxSampleRate);
    EXPECT_NEAR(smoothingCoef(50.0, 48000.0), 1.0 - std::exp(-50.0 / 48000.0), 1e-18);
    const auto p = rotationPole(kPi / 2.0, 0.5);
    EXPECT_NEAR(p.c, 0.0, 1e-16);
    EXPECT_NEAR(p.s, 0.5, 1e-16);
}

} // namespace
} // namespace kiro
