// The voice builder's lookup routines and small helpers.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "engine/piano_engine.h"
#include "voice/lookup_routines.h"
#include "voice/note_level_tables.h"

namespace kiro {
namespace {

// Checks the voice builder's lookup routines against worked numbers: the velocity curve, the
// segment search, the interpolation helpers and the rate tables. Most tests call a routine
// directly with literal arguments or small local tables, so a failure points at one routine. The
// layer-row test also needs an engine and a note context, whose velocity segment it sets by hand.
// Expected values sit on table points, half way between them and beyond the ends, where indexing
// and clamping mistakes show.
TEST(VelocityWeight, CurveAcrossItsSegments) {
    struct Case {
        double x;
        double weight;
    };
    const Case cases[] = {
        {0.0, 0.0},
        {40.0, 0.0},
        {44.0, 0.5 * std::pow(10.0, -38.715 / 20.0) * 0.5},  // faded in
        {48.0, 0.5 * std::pow(10.0, -36.46 / 20.0)},
        {64.0, 0.5 * std::pow(10.0, -20.87 / 20.0)},
        {76.0, 0.5 * std::pow(10.0, -6.9 / 20.0)},
        {80.0, 0.5 * std::pow(10.0, -4.47 / 20.0)},
        {88.0, 0.5},
        {92.0, 0.75},
        {96.0, 1.0},
        {127.0, 1.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(velocityWeight(c.x), c.weight, 1e-7) << c.x;
    // Literal results pin the curve independently of the decibel expressions above: at 80, 0.5 x
    // 10^(-4.47 / 20) = 0.29886.
    EXPECT_NEAR(velocityWeight(44.0), 0.0028986, 1e-7);
    EXPECT_NEAR(velocityWeight(48.0), 0.0075157, 1e-7);
    EXPECT_NEAR(velocityWeight(80.0), 0.29886, 1e-5);
    // The decibel part must meet the linear part at 88 without a jump, so just below 88 the weight
    // is barely under 0.5.
    EXPECT_LT(velocityWeight(87.99), 0.5f);
    EXPECT_GT(velocityWeight(87.99), 0.499f);
}

TEST(SegmentSearch, EndsAndInnerPoints) {
    const double points[] = {16, 32, 64, 96, 127};
    struct Case {
        double x;
        int index;
        double fraction;  // unclamped
    };
    // The fraction is measured from the segment's lower point: 111.5 gives (111.5 - 96) / 31 =
    // 0.5. Outside the points the end segments extend, so 0 gives (0 - 16) / 16 = -1.
    const Case cases[] = {
        {0.0, 0, -1.0},
        {16.0, 0, 0.0},
        {32.0, 0, 1.0},  // a point closes the segment below it
        {48.0, 1, 0.5},
        {96.0, 2, 1.0},
        {111.5, 3, 0.5},
        {127.0, 3, 1.0},
        {158.0, 3, 2.0},
    };
    for (const Case& c : cases) {
        const Segment s = findSegment(points, c.x);
        EXPECT_EQ(s.index, c.index) << c.x;
        EXPECT_DOUBLE_EQ(s.fraction, c.fraction) << c.x;
        // Clamping changes only the fraction; the segment index stays that of the plain search.
        const Segment clamped = findClampedSegment(points, c.x);
        EXPECT_EQ(clamped.index, c.index) << c.x;
        EXPECT_DOUBLE_EQ(clamped.fraction, std::min(1.0, std::max(0.0, c.fraction))) << c.x;
    }
}

TEST(LookupHelpers, SmallRoutines) {
    // Proximity falls by a third per key on either side and stops at 0 from three keys away.
    EXPECT_DOUBLE_EQ(keyProximity(36, 36), 1.0);
    EXPECT_DOUBLE_EQ(keyProximity(37, 36), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(keyProximity(34, 36), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(keyProximity(39, 36), 0.0);
    EXPECT_DOUBLE_EQ(keyProximity(20, 36), 0.0);

    EXPECT_NEAR(geometricLerp(0.0, 1.0, 0.5), std::sqrt(1e-9), 1e-12);  // floored, not 0.5
    EXPECT_NEAR(geometricLerp(2.0, 8.0, 0.5), 4.0, 1e-12);
    EXPECT_NEAR(geometricLerp(2.0, 8.0, 0.0), 2.0, 1e-12);
    EXPECT_NEAR(geometricLerp(2.0, 8.0, 1.0), 8.0, 1e-12);
    // Both ends are at or below zero here, where a logarithm would give no finite result without
    // the floor.
    EXPECT_TRUE(std::isfinite(geometricLerp(-1.0, 0.0, 0.3)));

    EXPECT_NEAR(lerpPair(0.5, 0), 2.425, 1e-12);
    EXPECT_NEAR(lerpPair(0.5, 1), 0.13, 1e-12);
    EXPECT_NEAR(lerpPair(0.5, 2), 0.017449615, 1e-12);
    EXPECT_DOUBLE_EQ(lerpPair(1.0, 0), 2.5);

    // The first argument scales the interpolated decibels, not the gain: half of 12 dB is 6 dB, a
    // gain near 2, and weight 0 gives exactly 1.
    EXPECT_NEAR(dbLerpGain(1.0, 0.5, -6.0, 0.0), std::pow(10.0, -3.0 / 20.0), 1e-7);
    EXPECT_FLOAT_EQ(dbLerpGain(0.0, 0.5, -6.0, 12.0), 1.0f);
    EXPECT_NEAR(dbLerpGain(0.5, 1.0, 0.0, 12.0), 2.0 * 0.998, 0.01);
}

TEST(LookupHelpers, RowInterpolations) {
    double rows12[3][12] = {};
    rows12[0][5] = 1.0;
    rows12[2][5] = 5.0;
    EXPECT_DOUBLE_EQ(rowLerp12(rows12, 0, 5, 0.5, 2), 3.0);  // (p - a) scales the full step

    double detunes[30][8][3] = {};
    detunes[4][2][1] = 2.0;
    detunes[5][2][1] = 4.0;
    EXPECT_DOUBLE_EQ(detuneAt(detunes, 4, 2, 4.25, 5, 1), 2.5);
    // On the last row both row indices are 29, so the lookup stays inside the table.
    EXPECT_DOUBLE_EQ(detuneAt(detunes, 29, 2, 29.0, 29, 1), 0.0);

    const double pairs[16] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17};
    EXPECT_FLOAT_EQ(scaledRowLerp(2.0, pairs, 0, 0.5, 1, 1), 16.0f);  // (3 + (13 - 3) / 2) x 2

    const float triples[6] = {1.0f, 100000000.0f, 0.5f, 3.0f, 100000001.0f, 1.0f};
    EXPECT_DOUBLE_EQ(lerpStride3(triples, 0, 0.25, 0), 1.5);
    EXPECT_DOUBLE_EQ(lerpStride3(triples, 0, 0.5, 2), 0.75);
    // 1e8 + 1 is not a float: the single-precision difference is 0.
    EXPECT_DOUBLE_EQ(lerpStride3(triples, 0, 0.5, 1), 100000000.0);
}

TEST(LookupHelpers, VelocityLayerRowsFollowTheNote) {
    auto engine = std::make_unique<PianoEngine>();
    auto ctx = std::make_unique<NoteOnContext>(*engine, engine->voices[0], false, 60, 0, 0, 0.5f);
    LayerRows<3> rows{};
    rows[1] = {2.0f, 4.0f, 6.0f};
    rows[2] = {4.0f, 8.0f, 12.0f};
    ctx->velocitySegment = 1;
    ctx->velocitySegmentFraction = 0.25;
    // Between rows 1 and 2 of column 2: 6 + 0.25 x (12 - 6) = 7.5.
    EXPECT_DOUBLE_EQ(atVelocityLayer(rows, *ctx, 2), 7.5);
    ctx->velocitySegmentFraction = 1.0;  // read at call time
    EXPECT_DOUBLE_EQ(atVelocityLayer(rows, *ctx, 0), 4.0);
}

TEST(LookupHelpers, RateTables) {
    const auto& row = kRateLevelTable[2][60 - 21];
    EXPECT_DOUBLE_EQ(rateLevelAt(60, 10, 10.0, 2), row[10]);
    EXPECT_DOUBLE_EQ(rateLevelAt(60, 10, 10.5, 2), (row[10] + row[11]) / 2.0);
    EXPECT_DOUBLE_EQ(rateLevelAt(200, 0, 0.0, 0), kRateLevelTable[0][87][0]);  // key row clamped

    const auto& factors = kRateFactorTable[1][40 - 21];
    EXPECT_NEAR(rateFactorAt(40, 3, 0.0, 1), factors[3], 1e-12);
    // Factors blend geometrically, so half way is the square root of the product, not the mean.
    EXPECT_NEAR(rateFactorAt(40, 3, 0.5, 1), std::sqrt(double(factors[3]) * factors[4]), 1e-12);
}

} // namespace
} // namespace kiro
