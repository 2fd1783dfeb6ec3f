// Partial boost sets and the key-specific scalar weights of keys 56, 61, 64 and 69.
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "stage_test_support.h"

namespace kiro::test {
namespace {

class PartialBoostSetsTest : public StageTest {};

double gainMinusOne(double db) { return std::exp2(db / 6.0206) - 1.0; }

// The measured rows that the boost tables keep exactly, [time point][slot] in dB.
struct MeasuredBoost {
    int32_t key;
    double v;     // curvedVelocity127
    double rawV;  // raw velocity x 127
    int slots;
    double db[4][3];
    double drop[4];  // dB taken off before the weight
};

TEST_F(PartialBoostSetsTest, MeasuredRowsAtFullWeight) {
    const MeasuredBoost cases[] = {
        {26, 48, 48, 3, {{1.4394, 0.2157, 1.547}, {1.1157, 0.9623, -2.2281}, {-1.9493, 0.9483, -1.3733}, {-6, 0.8523, -2.8678}}, {}},
        {33, 127, 127, 3, {{2.3871, 1.6578, -0.9622}, {2.6159, 1.1915, -3.0109}, {2.2871, 0.0086, -3.3001}, {2.126, -0.2394, -3.5044}}, {}},
        {75, 90, 48, 2, {{-0.0142, 0.2766}, {0.0248, -0.3824}, {0.4175, -5.417}, {1.9395, -5.2591}}, {}},
        {36, 90, 48, 3, {{1.228, 3.291, -2.39}, {-0.492, 3.469, 0.376}, {-1.739, 5.33, 1.417}, {-2.327, 6, 2.262}}, {}},
        {56, 90, 48, 3, {{0, 0, 0}, {0.3764, 0.1903, -6}, {2.149, -0.0267, -6}, {1.6988, 0.6471, -6}}, {}},
        // Key 53 at V 32: full weight, and the soft drop of 0.8 and 1.8 dB at time points 2 and 3.
        {53, 90, 32, 3, {{1.7775, 2.6093, 2.4362}, {1.6537, 3.9119, 3.9177}, {3.7898, 5.9214, 6}, {3.1813, 5.4463, 6}}, {0, 0, 0.8, 1.8}},
    };
    for (const MeasuredBoost& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key);
        NoteOnContext& n = note(c.key, c.v, c.rawV);
        setPartialBoostSets(n);
        EXPECT_EQ(voice().boostCounter, 0);
        EXPECT_EQ(voice().secondStringOffset, n.partialCount1);
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 3; ++j) {
                const double expected = j < c.slots ? gainMinusOne(c.db[i][j] - c.drop[i]) : 0.0;
                EXPECT_NEAR(voice().boostGains[i][j], expected, 2e-5) << i << " " << j;
            }
        }
    }
}

TEST_F(PartialBoostSetsTest, SlotsOfKeys26And33AndDefaultsElsewhere) {
    setPartialBoostSets(note(26, 100));
    EXPECT_EQ(voice().boostPartials[0], 3);
    EXPECT_EQ(voice().boostPartials[1], 2);
    EXPECT_EQ(voice().boostPartials[2], 1);
    setPartialBoostSets(note(33, 100));
    EXPECT_EQ(voice().boostPartials[0], 1);
    EXPECT_EQ(voice().boostPartials[2], 3);
    // The other keys leave the slots to the renderer's defaults.
    for (int32_t key : {36, 53, 56, 75, 76}) {
        setPartialBoostSets(note(key, 100, 70));
        EXPECT_EQ(voice().boostCounter, 0) << key;
        for (int32_t slot : voice().boostPartials) EXPECT_EQ(slot, -1) << key;
    }
}

TEST_F(PartialBoostSetsTest, WeightFadesAtTheEdgesOfEachWindow) {
    // Key 26 at v 44: half weight of an interpolation at the row-48 values (f = 0).
    setPartialBoostSets(note(26, 44));
    EXPECT_NEAR(voice().boostGains[3][0], gainMinusOne(-6 * 0.5), 2e-5);
    // Key 75 at V 44: half weight of its row 48.
    setPartialBoostSets(note(75, 100, 44));
    EXPECT_NEAR(voice().boostGains[2][1], gainMinusOne(-5.417 * 0.5), 2e-5);
    // Key 76 from V 88 and key 56 from V 104 run with every gain minus one 0.
    for (auto [key, rawV] : {std::pair{76, 88.0}, {76, 110.0}, {56, 104.0}, {56, 127.0}}) {
        setPartialBoostSets(note(key, 100, rawV));
        EXPECT_EQ(voice().boostCounter, 0) << key << " " << rawV;
        for (const auto& point : voice().boostGains)
            for (float g : point) EXPECT_NEAR(g, 0.0f, 1e-7f) << key << " " << rawV;
    }
    // Key 36 keeps full weight up to V 127: not every gain is 0.
    setPartialBoostSets(note(36, 100, 127));
    EXPECT_GT(std::fabs(voice().boostGains[3][1]), 0.1f);
}

TEST_F(PartialBoostSetsTest, Key57PairSetLeavesTheBoostSetOff) {
    NoteOnContext& n = note(57, 100, 48);
    setPartialBoostSets(n);
    const double expected[9][2] = {{0, 0},        {-0.754, -2.542}, {2.45, -0.346},  {4.918, 0.081}, {2.858, 0.82},
                                   {0.3, 3.008},  {-1.924, 5.698},  {-3.112, 3.339}, {-2.586, 0.656}};
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_NEAR(voice().pairBoostGains[i][j], gainMinusOne(expected[i][j]), 2e-5);
    EXPECT_EQ(voice().pairBoostCounter, 0);
    EXPECT_DOUBLE_EQ(voice().pairBoostSmoothing, std::exp(-1.0 / (48000.0 * 0.05)));
    EXPECT_EQ(voice().secondStringOffset, n.partialCount1);
    EXPECT_EQ(voice().boostCounter, -1);
}

TEST_F(PartialBoostSetsTest, Key69ReleaseRows) {
    // v 127: the last break point at full weight; row B's 17.6288 dB is limited to 14.
    setPartialBoostSets(note(69, 127));
    EXPECT_NEAR(voice().key69ReleaseGainsA[4], std::pow(10.0, 10.5021 / 20), 1e-4);
    EXPECT_NEAR(voice().key69ReleaseGainsB[4], std::pow(10.0, 14.0 / 20), 1e-4);
    EXPECT_NEAR(voice().key69ReleaseGainsB[0], std::pow(10.0, 0.61457 / 20), 1e-5);
    // v 56: the break point 64 at half weight.
    setPartialBoostSets(note(69, 56));
    EXPECT_NEAR(voice().key69ReleaseGainsA[3], std::pow(10.0, 2.28577 * 0.5 / 20), 1e-5);
    // v 104: halfway between 96 and 112.
    setPartialBoostSets(note(69, 104));
    EXPECT_NEAR(voice().key69ReleaseGainsB[3], std::pow(10.0, (8.7917 + 9.51082) / 2 / 20), 1e-5);
    // v 48 writes nothing.
    setPartialBoostSets(note(69, 48));
    for (float g : voice().key69ReleaseGainsA) EXPECT_EQ(g, 0.0f);
    for (float g : voice().key69ReleaseGainsB) EXPECT_EQ(g, 0.0f);
}

TEST_F(PartialBoostSetsTest, ScalarWeights) {
    NoteOnContext& n69 = note(69, 96);
    setPartialBoostSets(n69);
    EXPECT_EQ(voice().fundamentalCurveOffset, n69.partialCount1);
    EXPECT_FLOAT_EQ(voice().key69SwellWeight, 0.5f);

    setPartialBoostSets(note(64, 48));
    EXPECT_FLOAT_EQ(voice().key64RampWeight, 0.5f);
    EXPECT_GT(voice().fundamentalCurveOffset, 0);
    setPartialBoostSets(note(61, 10));
    EXPECT_GT(voice().fundamentalCurveOffset, 0);

    // Key 56 at v 100: a = 1, b = 0.5, depth 4.35 dB.
    setPartialBoostSets(note(56, 100, 20));
    EXPECT_NEAR(voice().key56SideDepth, 1.0 - std::exp2(-4.35 / 6.0206), 1e-6);
    EXPECT_NEAR(voice().key56LevelBoost, 0.026, 1e-7);
    // At v 40 half of the 4.8 dB depth.
    setPartialBoostSets(note(56, 40, 20));
    EXPECT_NEAR(voice().key56SideDepth, 0.5 * (1.0 - std::exp2(-4.8 / 6.0206)), 1e-6);
}

// Keys without a set, and the listed keys outside their velocity windows, leave the
// voice as the default record.
TEST_F(PartialBoostSetsTest, OtherKeysAndVelocitiesLeaveTheVoiceUnchanged) {
    const std::set<int32_t> listed = {26, 33, 36, 53, 56, 57, 61, 64, 69, 75, 76};
    for (int32_t key = 21; key <= 108; ++key) {
        if (listed.count(key)) continue;
        for (double v : kGateVelocities) {
            setPartialBoostSets(note(key, v));
            ASSERT_TRUE(voiceIsDefault()) << "key " << key << " v " << v;
        }
    }
    struct Outside {
        int32_t key;
        double v, rawV;
    };
    const Outside outside[] = {{26, 40, 127}, {33, 40, 127}, {75, 127, 40}, {75, 127, 120}, {76, 127, 40},
                               {57, 127, 40}, {57, 127, 120}, {36, 127, 40}, {56, 20, 40}, {53, 127, 24},
                               {53, 127, 104}};
    for (const Outside& o : outside) {
        setPartialBoostSets(note(o.key, o.v, o.rawV));
        EXPECT_EQ(voice().boostCounter, -1) << o.key;
        EXPECT_EQ(voice().pairBoostCounter, -1) << o.key;
        EXPECT_EQ(voice().secondStringOffset, 0) << o.key;
    }
}

} // namespace
} // namespace kiro::test
