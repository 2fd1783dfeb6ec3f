// The level, decay and upper-band rules of the second correction group, rule by rule on
// single partials: spot values of the formulas, the gates (a partial a rule does not
// hit keeps its level and rate) and the floors that keep every rate at 0.05 or above.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp_math.h"
#include "voice/note_on_stages.h"
#include "correction_rules_fixture.h"

namespace kiro {
namespace {

// One rule run on one partial (1000 Hz unless given): key, velocity, harmonic, string
// and rate in; amplitude (from 1) and rate out.
struct RuleCase {
    const char* what;
    int rule;
    int32_t key;
    double v;
    int32_t h;
    bool first;
    double rateBefore;
    double amplitude;
    double rateAfter;
    double frequency = 1000.0;
};

constexpr bool kFirst = true;
constexpr bool kSecond = false;

double ramp(double v, double a, double w) { return std::clamp((v - a) / w, 0.0, 1.0); }

class RuleTable : public CorrectionRulesTest {
protected:
    void expectCases(const std::vector<RuleCase>& cases, CorrectionRules apply) {
        for (const RuleCase& c : cases) {
            SCOPED_TRACE(c.what);
            partial(c.key, c.v, c.h, c.first, c.frequency, c.rateBefore);
            apply(*ctx, c.rule, c.rule);
            EXPECT_NEAR(amplitude(), c.amplitude, 2e-6 * std::fabs(c.amplitude));
            EXPECT_NEAR(rate(), c.rateAfter, 1e-9);
        }
    }
};
using LevelDecayRulesTest = RuleTable;
using BandRulesTest = RuleTable;

TEST_F(LevelDecayRulesTest, GainAndDecayCorrections) {
    expectCases(
        {
            {"rule 4: key 92 first string at 5.2 at every velocity", 4, 92, 10.0, 1, kFirst, 3.0, 1.0, 5.2},
            {"rule 4: second string", 4, 92, 64.0, 1, kSecond, 3.0, 1.0, 2.7 - 0.95 * 0.5},
            {"rule 4: second harmonic untouched", 4, 92, 64.0, 2, kFirst, 3.0, 1.0, 3.0},
            {"rule 8: key 99 first string louder", 8, 99, 80.0, 1, kFirst, 1.0, gainFromDb(0.5 * (3.6 + 8.7 * 0.5)), 1.0},
            {"rule 8: second string softer", 8, 99, 80.0, 1, kSecond, 1.0, gainFromDb(-0.5 * (3.6 + 8.7 * 0.5)), 1.0},
            {"rule 13: key 101 at v 44", 13, 101, 44.0, 2, kFirst, 1.0, gainFromDb(-9.0), 4.2},
            {"rule 17: floor 0.5", 17, 93, 40.0, 2, kFirst, 1.0, 1.0, 0.5},
            {"rule 29: key 31 floor", 29, 31, 127.0, 2, kFirst, 0.5, 1.0, 0.05},
            {"rule 29: v 80 outside the gate", 29, 31, 80.0, 2, kFirst, 0.5, 1.0, 0.5},
            {"rule 40: sustain up", 40, 36, 64.0, 1, kFirst, 1.0, 1.0, 1.63},
            {"rule 46: key 63", 46, 63, 64.0, 4, kSecond, 1.0, 1.5, 3.0},
            {"rule 47: v 1 does nothing", 47, 79, 1.0, 2, kFirst, 1.0, 1.0, 1.0},
            {"rule 47: v 32 does nothing", 47, 79, 32.0, 2, kFirst, 1.0, 1.0, 1.0},
            {"rule 47: key 79 h 2 at v 16", 47, 79, 16.0, 2, kFirst, 1.0, gainFromDb(-6.0), 1.0},
            {"rule 47: key 54 h 6 at v 28", 47, 54, 28.0, 6, kFirst, 1.0, gainFromDb(5.0 * 0.5), 1.0},
            {"rule 47: key 54 h 5 unlisted", 47, 54, 16.0, 5, kFirst, 1.0, 1.0, 1.0},
            {"rule 50: key 80 floor 0.25", 50, 80, 64.0, 2, kFirst, 1.0, 1.0, 0.25},
            {"rule 84: key 22 slower, not below 0.05", 84, 22, 127.0, 4, kFirst, 0.2, gainFromDbCoarse(2.15), 0.05},
            {"rule 104: key 21 third harmonic", 104, 21, 72.0, 3, kFirst, 1.0, gainFromDb(-5.7 * 0.5), 1.075},
            {"rule 114: key 56", 114, 56, 84.0, 2, kFirst, 1.0, std::pow(10.0, 1.8 / 20.0), 1.0},
        },
        applyLevelDecayRules);
}

TEST_F(LevelDecayRulesTest, SustainPedalSlowsKey36Fundamental) {
    engine->sustainState = 1.0f;
    partial(36, 64.0, 1, kFirst, 65.4, 0.5);
    applyLevelDecayRules(*ctx, 40, 40);
    EXPECT_NEAR(rate(), 0.05, 1e-12);
}

TEST_F(LevelDecayRulesTest, Key93FundamentalMovesToTheSecondString) {
    partial(93, 92.0, 1, kFirst, 1500.0, 2.0);
    ctx->key93Weight = 1.0;
    applyLevelDecayRules(*ctx, 24, 24);
    EXPECT_FLOAT_EQ(amplitude(), 0.75f);
    EXPECT_NEAR(rate(), 5.0, 1e-12);
    setPartial(1, kSecond, 1500.0, 2.0);
    ctx->key93Weight = 0.5;
    applyLevelDecayRules(*ctx, 24, 24);
    EXPECT_FLOAT_EQ(amplitude(), 1.5f);
    EXPECT_NEAR(rate(), 3.5, 1e-12);
}

TEST_F(LevelDecayRulesTest, VelocityWindowCorrections) {
    expectCases(
        {
            {"rule 26: v 32 does nothing", 26, 66, 32.0, 2, kFirst, 1.0, 1.0, 1.0},
            {"rule 26: v 88 does nothing", 26, 66, 88.0, 2, kFirst, 1.0, 1.0, 1.0},
            {"rule 26: key 66 h 2 at v 48", 26, 66, 48.0, 2, kFirst, 1.0, std::exp(0.44 - 0.09 - 0.11), 1.0},
            {"rule 28: key 40 h 4 at v 80", 28, 40, 80.0, 4, kFirst, 1.0, 1.0, 1.5},
            {"rule 32: key 37 floor", 32, 37, 64.0, 6, kFirst, 0.3, 1.0, 0.05},
            {"rule 38: key 64 fundamental at v 56", 38, 64, 56.0, 1, kFirst, 1.0, std::exp(0.16 - 0.175),
             1.0 + 0.085 - 0.24},
            {"rule 39: key 36 second harmonic at v 56", 39, 36, 56.0, 2, kFirst, 1.0, std::exp(0.1), 1.0 + 0.52 - 0.045},
            {"rule 42: key 49 at v 16", 42, 49, 16.0, 4, kFirst, 1.0, gainFromDb(-5.0), 1.0},
        },
        applyLevelDecayRules);

    partial(61, 64.0, 1, kFirst, 277.0, 1.0);
    applyLevelDecayRules(*ctx, 36, 36);
    EXPECT_NEAR(rate(), 1.0 + 0.232 - 0.33, 1e-12);
    EXPECT_EQ(ctx->voice.damperRateA, 1.0f);
    EXPECT_NEAR(ctx->voice.key61DamperDepth, 0.29, 1e-7);
}

TEST_F(LevelDecayRulesTest, PivotedCorrections) {
    const double d68 = 11.2;  // key 101 at v = 80: m = 1, T(80) = 47.1 dB
    expectCases(
        {
            {"rule 68: key 101 at v 80", 68, 101, 80.0, 3, kFirst, 1.0, std::exp(0.04 * d68) * gainFromDb(47.1),
             1.0 + d68},
            {"rule 68: v 56 takes 20.9 dB", 68, 101, 56.0, 3, kFirst, 1.0,
             std::exp(0.04 * 11.2 * 0.5) * gainFromDb(0.5 * 20.9), 1.0 + 11.2 * 0.5},
            {"rule 76: key 67 third harmonic", 76, 67, 88.0, 3, kFirst, 1.0, std::exp(0.055 * 1.48), 2.48},
            {"rule 83: key 34 fifth harmonic", 83, 34, 80.0, 5, kFirst, 1.0, std::exp(0.14 * 0.64), 1.64},
            {"rule 111: key 71 h 6 never below 0.05", 111, 71, 127.0, 6, kFirst, 0.3,
             std::exp(0.04 * -0.25) * gainFromDb(16.7 - 17.8), 0.05},
            {"rule 110: key 64 h 7 never below 0.05", 110, 64, 120.0, 7, kSecond, 0.1,
             std::exp(0.04 * -0.05) * gainFromDb(1.7 - 2.4), 0.05},
            {"rule 112: skipped at 8000 Hz", 112, 67, 64.0, 5, kFirst, 1.0, 1.0, 1.0, 8000.0},
            {"rule 112: key 67 at v 64", 112, 67, 64.0, 5, kFirst, 1.0, std::exp(0.04 * 3.68), 4.68, 7999.0},
        },
        applyLevelDecayRules);
}

TEST_F(LevelDecayRulesTest, TableRules) {
    expectCases(
        {
            {"rule 1: key 76 h 8 at v 96", 1, 76, 96.0, 8, kFirst, 1.0, gainFromDb(6.0), 1.0},
            {"rule 1: key 76 h 5 at v 127", 1, 76, 127.0, 5, kSecond, 1.0, gainFromDb(5.61103), 4.94093},
            {"rule 1: h 13 untouched", 1, 76, 127.0, 13, kFirst, 1.0, 1.0, 1.0},
            {"rule 6: key 101 at v 40", 6, 101, 40.0, 1, kFirst, 1.0, gainFromDb(-4.4), 1.0},
            {"rule 6: v 52 keeps the last value, weighted", 6, 101, 52.0, 1, kFirst, 1.0, gainFromDb(-4.4 * 0.5), 1.0},
            {"rule 6: nothing at v 64", 6, 101, 64.0, 1, kFirst, 1.0, 1.0, 1.0},
        },
        applyLevelDecayRules);
}

// Rule 84 also makes the damped key 22 decay slower.
TEST_F(LevelDecayRulesTest, Key22ExtraDecay) {
    partial(22, 82.0, 4, kFirst, 120.0, 1.0);
    applyLevelDecayRules(*ctx, 84, 84);
    EXPECT_NEAR(ctx->voice.extraDecay, std::exp(0.4 * 0.5 / 48000.0), 1e-7);
    partial(22, 76.0, 4, kFirst, 120.0, 1.0);
    applyLevelDecayRules(*ctx, 84, 84);
    EXPECT_EQ(ctx->voice.extraDecay, 1.0f);
}

// A run of rules never touches rules it does not own, and outside its range nothing.
TEST_F(LevelDecayRulesTest, RunsOnlyTheGivenRange) {
    partial(107, 64.0, 3, kFirst, 3000.0, 1.0);
    applyLevelDecayRules(*ctx, 6, 118);
    EXPECT_EQ(rate(), 1.0);
    applyLevelDecayRules(*ctx, 1, 5);
    EXPECT_EQ(rate(), 11.0);
}

TEST_F(BandRulesTest, BandEdges) {
    const double m = ramp(88.0, 64.0, 24.0);
    expectCases(
        {
            {"rule 62: below the band", 62, 49, 88.0, 9, kFirst, 1.0, 1.0, 1.0, 1999.99},
            {"rule 62: 2000 Hz is in the band", 62, 49, 88.0, 9, kFirst, 1.0, gainFromDb(5.0 * m), 1.0 + 0.65 * m,
             2000.0},
            {"rule 62: 8000 Hz is not", 62, 49, 88.0, 9, kFirst, 1.0, 1.0, 1.0, 8000.0},
            {"rule 63: second harmonic at any frequency", 63, 56, 88.0, 2, kFirst, 1.0, gainFromDb(-4.0), 1.0, 370.0},
            {"rule 63: band partials", 63, 56, 88.0, 9, kFirst, 1.0, gainFromDb(7.0), 1.8, 3000.0},
            {"rule 63: v 64 outside the gate", 63, 56, 64.0, 2, kFirst, 1.0, 1.0, 1.0, 370.0},
        },
        applyBandRules);
}

TEST_F(BandRulesTest, VelocityTables) {
    expectCases(
        {
            {"rule 69: key 64 at v 127 takes the last column", 69, 64, 127.0, 6, kFirst, 1.0,
             std::exp(0.04 * 1.93) * gainFromDb(-0.66), 2.93, 2000.0},
            {"rule 69: key 52 never below 0.05", 69, 52, 80.0, 6, kFirst, 1.0, std::exp(0.04 * -0.95) * gainFromDb(4.22),
             0.05, 2000.0},
            {"rule 69: v 64 outside the gate", 69, 52, 64.0, 6, kFirst, 1.0, 1.0, 1.0, 2000.0},
            {"rule 69: unlisted key", 69, 53, 100.0, 6, kFirst, 1.0, 1.0, 1.0, 2000.0},
            {"rule 70: key 78 at v 48", 70, 78, 48.0, 3, kFirst, 1.0, std::exp(0.04 * 3.44) * gainFromDb(-3.16), 4.44,
             3000.0},
            {"rule 79: key 85 at v 48, never below 0.05", 79, 85, 48.0, 2, kFirst, 1.0,
             std::exp(-0.04 * 0.95) * gainFromDb(-4.47), 0.05, 5000.0},
            {"rule 113: key 72 at v 56", 113, 72, 56.0, 4, kSecond, 1.0,
             std::exp(0.04 * 2.955) * gainFromDb(0.66), 3.955, 2100.0},
            {"rule 113: v 80 outside the gate", 113, 72, 80.0, 4, kSecond, 1.0, 1.0, 1.0, 2100.0},
        },
        applyBandRules);
}

TEST_F(BandRulesTest, Formulas) {
    expectCases(
        {
            {"rule 61: key 61 h 8 at v 96", 61, 61, 96.0, 8, kFirst, 1.0, gainFromDb(13.0), 3.5, 2200.0},
            {"rule 64: key 60 at v 64", 64, 60, 64.0, 9, kFirst, 1.0, std::exp(0.04 * 2.45), 3.45, 2400.0},
            {"rule 65: key 61 at v 80", 65, 61, 80.0, 9, kFirst, 1.0, std::exp(0.04 * 1.1) * gainFromDb(6.18), 2.1,
             2500.0},
            {"rule 66: key 70 at v 112", 66, 70, 112.0, 5, kFirst, 1.0, std::exp(0.04 * 0.2) * gainFromDb(2.18), 1.2,
             2400.0},
            {"rule 66: key 70 at v 40", 66, 70, 40.0, 5, kFirst, 1.0, std::exp(0.04 * 2.74), 3.74, 2400.0},
            {"rule 78: key 84 at v 80", 78, 84, 80.0, 2, kFirst, 1.0, std::exp(0.04 * 0.46) * gainFromDb(-4.6),
             1.46, 2200.0},
            {"rule 80: key 85 never below 0.05", 80, 85, 96.0, 2, kFirst, 0.3, std::exp(-0.04 * 0.25) * gainFromDb(2.4),
             0.05, 2400.0},
        },
        applyBandRules);
}

// Rule 77: the band partials of a loud key 70 from 4 kHz, at most 32 of them.
TEST_F(BandRulesTest, Key70BandList) {
    partial(70, 96.0, 1, kFirst, 3999.0);
    applyBandRules(*ctx, 77, 77);
    EXPECT_EQ(ctx->voice.key70BandCount, 0);
    for (int h = 1; h <= 40; ++h) {
        setPartial(h % 20 + 1, h <= 20, 4000.0 + 50.0 * h);
        applyBandRules(*ctx, 77, 77);
    }
    EXPECT_EQ(ctx->voice.key70BandCount, 32);
    EXPECT_NEAR(ctx->voice.key70BandDepth, 0.48, 1e-7);
    partial(70, 80.0, 1, kFirst, 5000.0);
    applyBandRules(*ctx, 77, 77);
    EXPECT_EQ(ctx->voice.key70BandCount, 0);
}

} // namespace
} // namespace kiro
