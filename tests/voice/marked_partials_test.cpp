// The mark families: list order and the 64-mark limit, the measured curve rows, the
// decaying family's gain and factor, and the gates.
#include <cmath>

#include "note_on_stage_fixture.h"

namespace kiro {
namespace {

class MarkedPartialsTest : public NoteOnStageTest {
protected:
    // Runs the families in the driver's order for one partial.
    void mark(NoteOnContext& c, int32_t index, int32_t harmonic, double decayRate = 1.0) {
        c.partialIndex = index;
        c.harmonicNumber = harmonic;
        c.partialDecayRate = decayRate;
        applyMarkFamilies(c, MarkFamily::kKey68And69Curve, MarkFamily::kSoftUpperKeys);
        applyMarkFamilies(c, MarkFamily::kLoudMiddleKeys, MarkFamily::kLoudKeys22To81);
        applyMarkFamilies(c, MarkFamily::kSoftKeys36And37, MarkFamily::kDecayingKeys37And53);
    }
    // Harmonics 1 to 12 of both strings; the second string starts at index 20.
    void markBothStrings(NoteOnContext& c) {
        for (int32_t h = 1; h <= 12; ++h) mark(c, h - 1, h);
        for (int32_t h = 1; h <= 12; ++h) mark(c, 20 + h - 1, h);
    }
};

TEST_F(MarkedPartialsTest, Key62FillsTheListToSixtyFourInFamilyOrder) {
    NoteOnContext& c = context(62, 44.0);
    markBothStrings(c);
    const Voice& v = voice();
    ASSERT_EQ(v.markCount, 64);
    // Second string: harmonics 1 to 9 take three marks each, harmonic 10 only its first.
    EXPECT_EQ(v.markPartialIndex[62], 20 + 8);
    EXPECT_EQ(v.markPartialIndex[63], 20 + 9);
    EXPECT_EQ(v.markTimer, 0);
    for (int m = 0; m < 64; ++m) {
        EXPECT_EQ(v.markFollowsCurve[m], 1);
        EXPECT_EQ(v.markFades[m], m % 3 == 2 ? 1 : 0) << m;  // the loud middle keys' marks fade for key 62
        EXPECT_FLOAT_EQ(v.markGain[m], v.markCurves[m][0]);
        EXPECT_FLOAT_EQ(v.markGainStep[m], 1.0f);
    }
}

TEST_F(MarkedPartialsTest, HardestRowOfKey25GivesTheMeasuredFundamentalCurve) {
    NoteOnContext& c = context(25, 127.0);
    mark(c, 0, 1);
    const Voice& v = voice();
    ASSERT_EQ(v.markCount, 1);
    const float expected[4] = {0.971807f, 0.658593f, 0.504546f, 0.433999f};
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(v.markCurves[0][j], expected[j], 1e-6);
}

TEST_F(MarkedPartialsTest, DecayingMarksGainAndFactorKeepTheTotalRateAboveTheFloor) {
    // v = 48: weight 1, lowest L16 row exactly.
    NoteOnContext& c = context(37, 48.0);
    mark(c, 0, 1, 0.5);  // K = 0.032817 > 0.2 - R
    mark(c, 1, 1, 0.05);  // 0.2 - R = 0.15 wins
    const Voice& v = voice();
    // Key 37 also has the soft family of keys 36 and 37 (v < 48: no) and the decaying one.
    ASSERT_EQ(v.markCount, 2);
    EXPECT_NEAR(v.markGain[0], std::exp2(0.172601 / 6.0206), 1e-6);
    EXPECT_FLOAT_EQ(v.markGainStep[0], static_cast<float>(std::exp(-0.032817 / 48000.0)));
    EXPECT_FLOAT_EQ(v.markGainStep[1], static_cast<float>(std::exp(-0.15 / 48000.0)));
    EXPECT_EQ(v.markFollowsCurve[0], 0);
    EXPECT_EQ(v.markTimer, -1);
}

TEST_F(MarkedPartialsTest, Key68CurveIsFilledOnceAndBothStringsAreMarked) {
    NoteOnContext& c = context(68, 100.0);
    markBothStrings(c);
    const Voice& v = voice();
    ASSERT_EQ(v.markCount, 2);
    EXPECT_EQ(v.markPartialIndex[0], 5);
    EXPECT_EQ(v.markPartialIndex[1], 25);
    EXPECT_EQ(v.key68CurveTimer, 0);
    EXPECT_FLOAT_EQ(v.key68Curve[0], 1.0f);
    EXPECT_FLOAT_EQ(v.key68Curve[45], 1.0f);
    for (float g : v.key68Curve) EXPECT_TRUE(std::isfinite(g) && g > 0.0f);
    EXPECT_FLOAT_EQ(v.markGain[1], 1.0f);
}

TEST_F(MarkedPartialsTest, GatesLeaveTheListEmpty) {
    struct Case {
        int32_t key;
        double v;
    };
    // Soft families need 1 < v < 48; keys 22 to 81 need v > 48; key 40 at v = 100 has none.
    for (const Case k : {Case{56, 48.0}, Case{55, 1.0}, Case{81, 48.0}, Case{40, 100.0}, Case{69, 40.0}}) {
        NoteOnContext& c = context(k.key, k.v);
        markBothStrings(c);
        EXPECT_EQ(voice().markCount, 0) << k.key << " at " << k.v;
        EXPECT_EQ(voice().markTimer, -1);
    }
}

} // namespace
} // namespace kiro
