// The voice gain curves and the per-key switch: spot values of the rules from their
// given rows, the velocity edges, and the gate (keys without a rule keep every set off).
#include <cmath>
#include <cstring>

#include "note_on_stage_fixture.h"
#include "voice/voice_gain_curve_tables.h"

namespace kiro {
namespace {

using VoiceGainCurvesTest = NoteOnStageTest;

// Turns decibels into a linear gain: 6.0206 dB doubles it, so g(0) is 1, g(6.0206) is 2 and
// g(-6.0206) is 0.5. The expected values below apply weights and blends to the decibels before
// this call, so half a weight gives the square root of the gain, not half of it.
double g(double db) { return std::exp2(db / 6.0206); }

// Every set of this stage off and the static gain neutral.
void expectAllOff(const Voice& v) {
    // A counter of -1 means the set does not run for this note; a set that was switched on stands
    // at 0 right after the call.
    EXPECT_EQ(v.gainCurve6Counter, -1);
    EXPECT_EQ(v.gainCurve10Counter, -1);
    EXPECT_EQ(v.gainCurve9Counter, -1);
    EXPECT_EQ(v.gainCurve12Counter, -1);
    EXPECT_EQ(v.gainCurve7Counter, -1);
    EXPECT_EQ(v.longCurveCounter, -1);
    EXPECT_EQ(v.onsetLevelCounter, -1);
    EXPECT_EQ(v.onsetLevel2Counter, -1);
    EXPECT_EQ(v.onsetPulseCounter, -1);
    EXPECT_EQ(v.onsetShapeCounter, -1);
    EXPECT_EQ(v.sideBoostCounter, -1);
    EXPECT_EQ(v.voiceGain, 1.0f);
    // The time has a resting value of its own, 0.015, which has to hold even though the onset
    // level itself is off.
    EXPECT_EQ(v.onsetLevelTime, 0.015);
}

// The expected decibels are written as the blend that yields them. Key 108 at 56 takes half the
// sum of two rules, 1.567805 dB; key 59 at 44 takes half of 1.50849; key 82 at 119.5 lies midway
// between 1.0566 and 1.11426, at 1.08543 dB.
TEST_F(VoiceGainCurvesTest, SwitchedOnsetLevelAndItsDuration) {
    const struct {
        int32_t key;
        double v;
        double db;
        double time;
    } cases[] = {
        {97, 48.0, -2.87334, 0.001}, {95, 48.0, -1.48559, 0.015},   {23, 127.0, 0.567592, 0.015},
        {108, 56.0, 0.5 * (1.90554 + 1.23007), 0.001},               {59, 44.0, 0.5 * 1.50849, 0.015},
        {82, 119.5, 1.0566 + (1.11426 - 1.0566) * 0.5, 0.015},
    };
    for (const auto& c : cases) {
        setVoiceGainCurves(context(c.key, c.v));
        EXPECT_EQ(voice().onsetLevelCounter, 0) << c.key;
        EXPECT_NEAR(voice().onsetLevelDb, c.db, 1e-9) << c.key;
        // Compared exactly, since the time is one of a few fixed values and not a blend: 0.001 for
        // keys 97 and 108, 0.015 for the other keys of the table.
        EXPECT_EQ(voice().onsetLevelTime, c.time) << c.key;
    }
    // The key alone does not switch the level on: key 97 has it at 48 in the table above, but not
    // at 40.
    setVoiceGainCurves(context(97, 40.0));
    EXPECT_EQ(voice().onsetLevelCounter, -1);
}

// The pulse keeps its level and its weight apart: at 44 the level is still the full 11.32 dB and
// the 0.5 is stored beside it. The static gain has the same weight already worked in, 0.022504 *
// 0.5 = 0.011252 dB, a gain of about 1.0013.
TEST_F(VoiceGainCurvesTest, Key26PulseAndStaticGain) {
    setVoiceGainCurves(context(26, 44.0));
    EXPECT_EQ(voice().onsetPulseCounter, 0);
    EXPECT_DOUBLE_EQ(voice().onsetPulseDb, 11.32);
    EXPECT_DOUBLE_EQ(voice().onsetPulseWeight, 0.5);
    EXPECT_NEAR(voice().voiceGain, g(0.022504 * 0.5), 1e-6);

    // The static gain can act without the pulse: key 21 is lowered to about 0.900 while its pulse
    // counter stays at -1.
    setVoiceGainCurves(context(21, 127.0));
    EXPECT_NEAR(voice().voiceGain, g(-0.917139), 1e-6);
    EXPECT_EQ(voice().onsetPulseCounter, -1);
}

TEST_F(VoiceGainCurvesTest, OnsetShapeOfKeys36And37) {
    // Halfway between two rows the depth is their mean, here (-3.354 - 0.331) / 2 = -1.8425 dB.
    setVoiceGainCurves(context(36, 40.0));
    EXPECT_EQ(voice().onsetShapeCounter, 0);
    EXPECT_NEAR(voice().onsetShapeDepthDb, 0.5 * (-3.354 - 0.331), 1e-12);
    EXPECT_EQ(voice().onsetShapeOffsetDb, 0.0);
    // A third of the way from -4.131 to -4.511 gives about -4.2577 dB. Key 37 also carries an
    // offset of -1 dB, where key 36 has none.
    setVoiceGainCurves(context(37, 16.0));
    EXPECT_NEAR(voice().onsetShapeDepthDb, -4.131 + (-4.511 + 4.131) / 3.0, 1e-12);
    EXPECT_DOUBLE_EQ(voice().onsetShapeOffsetDb, -1.0);
    setVoiceGainCurves(context(37, 64.0));
    EXPECT_EQ(voice().onsetShapeCounter, -1);
}

// Each row holds the seven inner points only. The curve starts and ends at a gain of exactly 1, so
// db[i] belongs to point i + 1.
TEST_F(VoiceGainCurvesTest, NinePointCurveFromTheMeasuredRows) {
    const struct {
        int32_t key;
        double v;
        double db[7];
    } cases[] = {
        {24, 48.0, {0.670, 0.683, 0.575, 0.630, 0.256, 0.061, 0.893}},
        {24, 127.0, {0.154, 0.331, 0.697, 0.893, 0.123, -0.249, 0.318}},
        {53, 48.0, {-1.120, -2.015, -1.890, -1.750, -1.002, -0.110, 0.588}},
        {100, 127.0, {-0.071, 1.592, 3.359, 3.820, 2.213, 2.531, -4.292}},
    };
    for (const auto& c : cases) {
        setVoiceGainCurves(context(c.key, c.v));
        const Voice& v = voice();
        EXPECT_EQ(v.gainCurve9Counter, 0);
        EXPECT_EQ(v.gainCurve9[0], 1.0f);
        EXPECT_EQ(v.gainCurve9[8], 1.0f);
        for (int i = 0; i < 7; ++i) EXPECT_NEAR(v.gainCurve9[i + 1], g(c.db[i]), 1e-6) << c.key << " " << i;
    }
    // The weight scales the decibels: 0.5 * 0.670 = 0.335 dB, a gain of about 1.039.
    setVoiceGainCurves(context(24, 44.0));  // half the weight
    EXPECT_NEAR(voice().gainCurve9[1], g(0.5 * 0.670), 1e-6);
    // Three of these keys come right after a key of the table (25 after 24, 54 after 53, 101 after
    // 100), so a rule that spills over to the next key shows up here.
    for (int32_t key : {25, 54, 82, 101}) {
        setVoiceGainCurves(context(key, 100.0));
        EXPECT_EQ(voice().gainCurve9Counter, -1) << key;
    }
}

TEST_F(VoiceGainCurvesTest, SixAndTenPointCurves) {
    setVoiceGainCurves(context(55, 127.0));
    // Points of 0 dB must come out as a gain of 1; only the three points before the last differ
    // from it.
    const double key55[6] = {0, 0, -0.32355, -0.39364, -0.4385, 0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(voice().gainCurve6[i], g(key55[i]), 1e-6) << i;

    // Key 56 at v = 32: the strict variant ends column 0 at fraction 1, the column-1 values.
    setVoiceGainCurves(context(56, 32.0));
    const double key56[6] = {0, 0.44, 2.59, 1.95, 0.76, 0.89};
    EXPECT_EQ(voice().gainCurve6Counter, 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(voice().gainCurve6[i], g(key56[i]), 1e-6) << i;
    setVoiceGainCurves(context(56, 52.0));  // u = 0.5 on the column-1 to column-2 blend
    // At blend fraction 1.0 the inner term is simply the column-2 value, 0.31 dB, and half the
    // weight leaves 0.155 dB.
    EXPECT_NEAR(voice().gainCurve6[2], g(0.5 * (2.59 + (0.31 - 2.59) * 1.0)), 1e-6);

    setVoiceGainCurves(context(59, 8.0));
    // Points 4 and 5 have factors of their own, 0.35 and 0.75, on top of the 0.8 common to all
    // ten: point 4 becomes -1.66749 * 0.35 * 0.8, about -0.467 dB.
    const double key59[10] = {1.34341, 0.46653, 0.50194, 0.45004, -1.66749 * 0.35, -2.56834 * 0.75,
                              -2.92584, -3.34987, -3.35222, -3.07506};
    EXPECT_EQ(voice().gainCurve10Counter, 0);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(voice().gainCurve10[i], g(key59[i] * 0.8), 1e-6) << i;
    // The sets of one key have separate velocity ranges: key 59 has no ten-point curve at 56,
    // while its onset level is on at 44 in the first test.
    setVoiceGainCurves(context(59, 56.0));
    EXPECT_EQ(voice().gainCurve10Counter, -1);
}

TEST_F(VoiceGainCurvesTest, SideBoostSevenPointCurveAndKey56Level) {
    setVoiceGainCurves(context(64, 48.0));
    EXPECT_EQ(voice().sideBoostCounter, 0);
    // The boost is stored in decibels, unlike the curves, which are stored as linear gains.
    EXPECT_DOUBLE_EQ(voice().sideBoostDb, 7.53);

    setVoiceGainCurves(context(66, 8.0));
    // Only the first of the seven points is fixed at 1. The last one keeps its own value, -1.94787
    // dB or a gain of about 0.80, where the nine-point curve returns to 1.
    const double key66[6] = {-2.0049, -1.54159, -1.84701, -1.85645, -1.16374, -1.94787};
    EXPECT_EQ(voice().gainCurve7Counter, 0);
    EXPECT_EQ(voice().gainCurve7[0], 1.0f);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(voice().gainCurve7[i + 1], g(key66[i]), 1e-6) << i;

    // Key 56 at v = 32: the inclusive variant takes column 1 exactly.
    setVoiceGainCurves(context(56, 32.0));
    // One call can set several things at once: this key and velocity give an onset level, a time
    // of 0.005, a static gain of 0.13 dB and, as tested above, the six-point curve.
    EXPECT_EQ(voice().onsetLevelCounter, 0);
    EXPECT_DOUBLE_EQ(voice().onsetLevelDb, 0.08);
    EXPECT_EQ(voice().onsetLevelTime, 0.005);
    EXPECT_NEAR(voice().voiceGain, g(0.13), 1e-6);

    setVoiceGainCurves(context(43, 127.0));
    EXPECT_DOUBLE_EQ(voice().onsetLevelDb, 1.89);
    EXPECT_EQ(voice().onsetLevelTime, 0.015);
}

TEST_F(VoiceGainCurvesTest, TwelvePointCurves) {
    // No point of this curve is tied to a gain of 1: key 101 starts at 3.7090 dB, about 1.53, and
    // the last five points stay level at 9.7090 dB.
    const double key101Row48[12] = {3.7090, 3.7090, 3.7090, 2.9274, 9.3153, 8.2385,
                                    7.8856, 9.7090, 9.7090, 9.7090, 9.7090, 9.7090};
    setVoiceGainCurves(context(101, 48.0));
    EXPECT_EQ(voice().gainCurve12Counter, 0);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(voice().gainCurve12[i], g(key101Row48[i]), 1e-5) << i;
    EXPECT_EQ(voice().onsetLevel2Counter, 0);
    EXPECT_DOUBLE_EQ(voice().onsetLevel2Db, -2.76615);
    // At full velocity the second onset level has changed sign, from -2.76615 to 0.63481 dB, so a
    // result that ignores velocity fails here.
    setVoiceGainCurves(context(101, 127.0));
    EXPECT_NEAR(voice().gainCurve12[5], g(6.1414), 1e-5);
    EXPECT_NEAR(voice().onsetLevel2Db, 0.63481, 1e-12);

    const double key98Row48[12] = {0, 0, 0, -2.1977, 2.3655, 2.3389, 5.8109, 2.5553, 6.9249, 12, 12, 12};
    setVoiceGainCurves(context(98, 48.0));
    // The last three points, 12 dB each, are gains of about 3.98; they are held to 1e-5, the gains
    // of key 64 below, none above 1, to 1e-6.
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(voice().gainCurve12[i], g(key98Row48[i]), 1e-5) << i;

    const double key64Row8[12] = {0, 0, 0, -0.4493, -0.7928, -0.7566, -1.4537, -0.9942,
                                  -0.9942, -0.9942, -0.9942, -0.9942};
    setVoiceGainCurves(context(64, 8.0));
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(voice().gainCurve12[i], g(key64Row8[i]), 1e-6) << i;
    setVoiceGainCurves(context(65, 64.0));
    EXPECT_EQ(voice().gainCurve12Counter, -1);
}

// The 40-point curves read the raw velocity V, not the Touch-curved one.
TEST_F(VoiceGainCurvesTest, LongCurvesOnTheRawVelocity) {
    const double key75Row48[10] = {-0.002, -0.011, -0.035, -0.007, -0.167, -0.310, -0.286, -0.045, 0.340, 0.172};
    // With three arguments the context takes the raw velocity as a fraction of 127 and the curved
    // one separately. The two are set far apart, 48 and 10, so reading the wrong one cannot give
    // row 48.
    setVoiceGainCurves(context(75, 48.0f / 127.0f, 10.0));
    EXPECT_EQ(voice().longCurveCounter, 0);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(voice().longCurve[i], g(key75Row48[i]), 1e-5) << i;
    // The on/off switch follows the raw velocity as well: 40 and 104 both turn the curve off with
    // the curved value at 64.
    for (float rawV : {40.0f, 104.0f}) {
        setVoiceGainCurves(context(75, rawV / 127.0f, 64.0));
        EXPECT_EQ(voice().longCurveCounter, -1) << rawV;
    }

    const double key36Row32[10] = {-0.168, -0.372, 0.843, -0.279, 0.669, 0.940, 1.363, 1.564, 1.838, 2.507};
    setVoiceGainCurves(context(36, 32.0f / 127.0f, 100.0));
    EXPECT_EQ(voice().longCurveCounter, 0);
    // At raw velocity 32 key 36 has a quarter of the weight, so the tenth point is 2.507 * 0.25 =
    // 0.62675 dB.
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(voice().longCurve[i], g(key36Row32[i] * 0.25), 1e-5) << i;
    EXPECT_NEAR(voice().longCurve[29], g(-3.0 * 0.25), 1e-5);
    // From point 29 on the curve holds its value to the end, bit for bit.
    for (int i = 30; i < 40; ++i) EXPECT_EQ(voice().longCurve[i], voice().longCurve[29]) << i;
    setVoiceGainCurves(context(36, 120.0f / 127.0f, 100.0));
    EXPECT_EQ(voice().longCurveCounter, -1);
    for (float rawV : {20.0f, 60.0f, 100.0f}) {
        setVoiceGainCurves(context(76, rawV / 127.0f, 64.0));
        EXPECT_EQ(voice().longCurveCounter, -1);
    }
}

// Steps through velocities 0 to 124 by fours for each listed key, where no set may start and the
// gain must stay exactly 1.
TEST_F(VoiceGainCurvesTest, KeysWithoutARuleKeepEverySetOff) {
    const int32_t keys[] = {33, 34, 40, 41, 46, 48, 54, 57, 60, 61, 63, 67, 68, 69, 70, 71, 72, 73, 74,
                            76, 77, 79, 80, 83, 85, 86, 87, 90, 92, 96, 103, 104, 106};
    for (int32_t key : keys) {
        for (double v = 0.0; v <= 127.0; v += 4.0) {
            // The checks sit in a helper, so a failure would report only the helper's line; the
            // trace adds which key and velocity it was.
            SCOPED_TRACE(testing::Message() << "key " << key << " v " << v);
            setVoiceGainCurves(context(key, v));
            expectAllOff(voice());
        }
    }
}

// Covers keys 21 to 108 at each whole velocity from 0 to 127, 11264 calls. The arrays are checked
// whether or not their set is on, so they must hold finite numbers even when unused. ASSERT ends
// the test at the first bad value instead of repeating it thousands of times.
TEST_F(VoiceGainCurvesTest, EveryValueFinite) {
    for (int32_t key = 21; key <= 108; ++key) {
        for (double v = 0.0; v <= 127.0; v += 1.0) {
            setVoiceGainCurves(context(key, v));
            const Voice& x = voice();
            for (float a : x.gainCurve6) ASSERT_TRUE(std::isfinite(a)) << key;
            for (float a : x.gainCurve10) ASSERT_TRUE(std::isfinite(a)) << key;
            for (float a : x.gainCurve9) ASSERT_TRUE(std::isfinite(a)) << key;
            for (float a : x.gainCurve12) ASSERT_TRUE(std::isfinite(a)) << key;
            for (float a : x.gainCurve7) ASSERT_TRUE(std::isfinite(a)) << key;
            for (float a : x.longCurve) ASSERT_TRUE(std::isfinite(a)) << key;
            ASSERT_TRUE(std::isfinite(x.voiceGain) && std::isfinite(x.onsetLevelDb) && std::isfinite(x.onsetLevel2Db) &&
                        std::isfinite(x.sideBoostDb) && std::isfinite(x.onsetShapeDepthDb))
                << key;
        }
    }
}

} // namespace
} // namespace kiro
