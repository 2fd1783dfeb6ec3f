// The timed level curve: the velocity rows of treble keys 82, 88, 89 and 99 above v =
// 40, and the three soft components of the soft lists between v = 1 and 48.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "note_on_stage_fixture.h"
#include "voice/timed_level_curve_tables.h"

namespace kiro {
namespace {

using TimedLevelCurveTest = NoteOnStageTest;

// Times of the first 18 curve entries in the soft lists. The tests evaluate the expected component
// shapes at these points; the treble rows are compared entry by entry without them.
constexpr double kTimes[18] = {0, 0.01, 0.035, 0.075, 0.15, 0.25, 0.35, 0.45, 0.55,
                               0.65, 0.75, 0.85, 0.95, 1.05, 1.2, 1.4, 1.6, 1.9};

const float* curve(const Voice& v) { return v.levelCurveDb; }

TEST_F(TimedLevelCurveTest, Key82FollowsItsRowsWeightedAbove40) {
    const float row48[22] = {-1.855f, -0.167f, -0.471f, -0.734f, -2.190f,  -3.630f, -5.568f, -7.294f,
                             -11.200f, -14.606f, -8.691f, -6.999f, -6.751f, -6.914f, -6.078f, -2.748f,
                             -0.984f, -0.537f, 0.751f, -0.318f, -4.033f, 0.434f};
    const float row127[22] = {-1.202f, -1.217f, -1.786f, -1.700f, -1.786f, -3.126f, -3.066f, -4.772f,
                              -5.758f, -7.812f, -5.928f, -6.443f, -6.441f, -6.177f, -3.978f, -1.132f,
                              0.313f,  1.659f,  1.992f,  0.837f,  0.703f,  3.131f};
    // The weight rises from 0 at v = 40 to 1 at 48, so v = 41 gets 1/8 of the row at 48: its
    // -14.606 dB entry becomes about -1.826 dB.
    for (const auto& [v, row, weight] :
         {std::tuple{41.0, row48, 0.125}, std::tuple{48.0, row48, 1.0}, std::tuple{127.0, row127, 1.0}}) {
        SCOPED_TRACE(v);
        NoteOnContext& c = context(82, v);
        // A leftover nonzero count, to show that a new curve restarts the release counter.
        c.voice.levelCurveReleaseCounter = 7;
        setTimedLevelCurve(c);
        EXPECT_EQ(voice().levelCurveCounter, 0);
        EXPECT_EQ(voice().levelCurveReleaseCounter, 0);
        // The 22 row values fill entries 2 to 23; the entries around them are zero, so the curve
        // starts and ends at no level change.
        EXPECT_EQ(curve(voice())[0], 0.0f);
        EXPECT_EQ(curve(voice())[1], 0.0f);
        EXPECT_EQ(curve(voice())[24], 0.0f);
        for (int i = 0; i < 22; ++i) EXPECT_NEAR(curve(voice())[i + 2], row[i] * weight, 1e-5) << i;
    }
}

TEST_F(TimedLevelCurveTest, TrebleKeysRowsAndTheirFirstEntry) {
    const float key88Row48[16] = {-0.163f, -0.341f, 0.025f, 0.666f, 0.360f, 1.601f, 0.442f,  0.501f,
                                  1.102f,  1.488f,  0.755f, -4.234f, 0.495f, 3.880f, -0.361f, 0.397f};
    const float key99Row127[16] = {2.080f, 1.426f, 0.501f, 2.716f, 2.500f, -2.203f, 5.702f, 3.795f,
                                   4.768f, 8.721f, 3.535f, 6.310f, 3.778f, 4.893f, 4.045f, 1.802f};
    for (const auto& [key, v, row] : {std::tuple{88, 48.0, key88Row48}, std::tuple{99, 127.0, key99Row127}}) {
        setTimedLevelCurve(context(key, v));
        EXPECT_EQ(voice().levelCurveCounter, 0);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(curve(voice())[i + 1], row[i], 1e-6) << key << " " << i;
        // Unlike key 82, these keys start at their first row value instead of at zero: 16 values
        // fill entries 1 to 16 and entry 0 repeats the first.
        EXPECT_EQ(curve(voice())[0], curve(voice())[1]);
        EXPECT_EQ(curve(voice())[17], 0.0f);
    }
    // Key 89 at v = 60: half-way between its rows at 56 and 64.
    setTimedLevelCurve(context(89, 60.0));
    for (int i = 0; i < 16; ++i) {
        const double a = kTrebleLevelCurveDb[1][1][i];
        const double b = kTrebleLevelCurveDb[1][2][i];
        EXPECT_NEAR(curve(voice())[i + 1], 0.5 * (a + b), 1e-5) << i;
    }
}

TEST_F(TimedLevelCurveTest, VelocityEdgesSelectNoRule) {
    for (int32_t key : {82, 99}) {
        // The lower gate is exclusive: at exactly 40 no curve is chosen, and the counter stays at
        // -1, which marks a voice without one.
        setTimedLevelCurve(context(key, 40.0));
        EXPECT_EQ(voice().levelCurveCounter, -1) << key;
    }
    for (int32_t key : {22, 54, 55, 60, 66, 90}) {
        // Both ends of the soft range, 1 and 48, are exclusive; 0.5 and 100 lie outside it.
        for (double v : {1.0, 48.0, 0.5, 100.0}) {
            setTimedLevelCurve(context(key, v));
            EXPECT_EQ(voice().levelCurveCounter, -1) << key << " at " << v;
        }
    }
}

// Key 60 at v = 24 lies on a soft row (q = 1): the three components from the rows at 24.
TEST_F(TimedLevelCurveTest, ThreeComponentsOfKey60) {
    setTimedLevelCurve(context(60, 24.0));
    const double a = -3.8194, b = 0.6467, c = -0.3748;
    EXPECT_EQ(voice().levelCurveCounter, 0);
    for (int i = 0; i < 18; ++i) {
        const double t = kTimes[i];
        // Component c holds until 1.6 and fades out by 1.9; b is the onset, full until 0.02 and
        // gone at 0.05; a rises from 0.2 to 0.75, holds to 0.95 and is gone at 1.2. Entry 10, at
        // 0.75, therefore holds a + c = -4.1942, and the last entry is zero.
        const double expected = c * std::clamp((1.9 - t) / 0.3, 0.0, 1.0) + b * std::clamp((0.05 - t) / 0.03, 0.0, 1.0) +
                                a * std::clamp((t - 0.2) / 0.55, 0.0, 1.0) * std::clamp((1.2 - t) * 4.0, 0.0, 1.0);
        EXPECT_NEAR(curve(voice())[i], expected, 1e-5) << i;
    }
    EXPECT_NEAR(curve(voice())[0], b + c, 1e-5);
    EXPECT_NEAR(curve(voice())[10], a + c, 1e-5);
    EXPECT_EQ(curve(voice())[17], 0.0f);
}

TEST_F(TimedLevelCurveTest, SoftWindowScalesTheComponents) {
    setTimedLevelCurve(context(60, 4.5));  // q = 0.5, first soft row
    // At time 0 only the onset and the constant part count: half of -0.1438 is -0.0719.
    EXPECT_NEAR(curve(voice())[0], 0.5 * (0.9071 - 1.0509), 1e-5);
    setTimedLevelCurve(context(60, 44.0));  // q = 0.5, half-way between the rows at 40 and 48
    // Entry 10 holds a + c. The rows sum to -2.6727 and 0.1425; their mean, halved by the window,
    // is about -0.6326.
    EXPECT_NEAR(curve(voice())[10], 0.5 * (0.5 * (-2.1064 - 0.5663) + 0.5 * (0.0565 + 0.0860)), 1e-5);
}

TEST_F(TimedLevelCurveTest, Key58KeepsTheOnsetAlone) {
    setTimedLevelCurve(context(58, 20.0));
    EXPECT_EQ(voice().levelCurveCounter, 0);
    EXPECT_NE(curve(voice())[0], 0.0f);
    EXPECT_EQ(curve(voice())[0], curve(voice())[1]);
    // Entry 2 lies at 0.035, midway through the onset's fall from 0.02 to 0.05; entry 3, at 0.075,
    // is already past it.
    EXPECT_NEAR(curve(voice())[2], 0.5 * curve(voice())[0], 1e-6);
    for (int i = 3; i < 25; ++i) EXPECT_EQ(curve(voice())[i], 0.0f) << i;
}

TEST_F(TimedLevelCurveTest, BumpKeysAndTheOnsetOfKey57) {
    setTimedLevelCurve(context(55, 24.0));
    for (int i = 0; i < 18; ++i) {
        const double t = kTimes[i];
        const double shape = std::clamp((t - 0.2) / 0.55, 0.0, 1.0) * std::clamp((1.2 - t) * 4.0, 0.0, 1.0);
        EXPECT_NEAR(curve(voice())[i], -1.3796 * shape, 1e-5) << i;
    }

    setTimedLevelCurve(context(57, 30.0));
    // v = 30 is 22/24 of the way from the row at 8 to the one at 32, so b is about 1.5121.
    const double b = 0.735632 + (1.582706 - 0.735632) * 22.0 / 24.0;
    EXPECT_NEAR(curve(voice())[0], b, 1e-5);
    EXPECT_NEAR(curve(voice())[1], b, 1e-5);
    // The onset of key 57 has its own fall, with 0.65 left at entry 2 where key 58 keeps 0.5.
    EXPECT_NEAR(curve(voice())[2], 0.65 * b, 1e-5);
    EXPECT_EQ(curve(voice())[3], 0.0f);
    setTimedLevelCurve(context(57, 40.0));  // the inclusive columns from 32 on
    // Halfway between the columns at 32 and 48, about 0.8569, with the soft window still fully
    // open at 40.
    EXPECT_NEAR(curve(voice())[0], 1.582706 + (0.131175 - 1.582706) * 0.5, 1e-5);
}

// Keys in no list never get a curve; every curve value stays finite.
TEST_F(TimedLevelCurveTest, GateOverAllKeysAndVelocities) {
    const int32_t unlisted[] = {21, 24, 26, 36, 37, 38, 41, 46, 48, 49, 53, 59, 61, 63, 64, 65, 67, 68, 69,
                                77, 81, 83, 84, 91, 95, 98, 100, 104, 108};
    const Voice fresh;
    for (int32_t key = 21; key <= 108; ++key) {
        // Steps of 0.5 are exact in binary, so the loop lands precisely on each whole-number gate
        // and also tests between them.
        for (double v = 0.0; v <= 127.0; v += 0.5) {
            setTimedLevelCurve(context(key, v));
            for (float x : voice().levelCurveDb) ASSERT_TRUE(std::isfinite(x)) << key << " at " << v;
        }
    }
    for (int32_t key : unlisted) {
        for (double v = 0.0; v <= 127.0; v += 0.5) {
            setTimedLevelCurve(context(key, v));
            ASSERT_EQ(voice().levelCurveCounter, -1) << key << " at " << v;
            // A bytewise comparison with an untouched voice, so a stage that writes values and
            // then only leaves the counter at -1 would still fail.
            ASSERT_EQ(std::memcmp(voice().levelCurveDb, fresh.levelCurveDb, sizeof fresh.levelCurveDb), 0) << key;
        }
    }
}

} // namespace
} // namespace kiro
