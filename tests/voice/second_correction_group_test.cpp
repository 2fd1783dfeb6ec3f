// The level, decay and upper-band rules of the second correction group, rule by rule on
// single partials: spot values of the formulas, the gates (a partial a rule does not
// hit keeps its level and rate) and the floors that keep every rate at 0.05 or above.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp_math.h"
#include "voice/note_on_stages.h"
#include "voice/second_correction_rules.h"
#include "correction_rules_fixture.h"

namespace kiro {
namespace {

// One rule run on one partial (1000 Hz unless given): key, velocity, harmonic, string
// and rate in; amplitude (from 1) and rate out.
struct RuleCase {
    // Printed through SCOPED_TRACE when a row fails; the failing line itself is in expectCases and
    // is the same for every row.
    const char* what;
    void (*rule)(NoteOnContext&);
    int32_t key;
    double v;
    int32_t h;
    bool first;
    // Rows that test a floor start low enough for the rule to reach it: key 31 starts at 0.5 and
    // must end at 0.05, not lower.
    double rateBefore;
    // Because the amplitude starts from 1, this is the rule's whole gain factor, and 1.0 means
    // that the rule must leave the level alone.
    double amplitude;
    double rateAfter;
    // Last and with a default, so that only the rows whose rule looks at the frequency need to
    // give one.
    double frequency = 1000.0;
};

constexpr bool kFirst = true;
constexpr bool kSecond = false;

// Linear weight from 0 at v = a to 1 at v = a + w, clamped on both sides. With a = 64 and w = 24,
// v 76 gives 0.5 and v 88 gives 1. The width w must not be 0.
double ramp(double v, double a, double w) { return std::clamp((v - a) / w, 0.0, 1.0); }

// Runs tables of rule cases on the partial set up by the base fixture. Both suite names below are
// aliases of this one class, so a change here reaches the level and decay tests as well as the
// band tests.
class RuleTable : public CorrectionRulesTest {
protected:
    // Sets up the partial anew for each row, calls the rule once and compares level and rate. Only
    // these two values are checked, so a rule that also writes voice fields needs its own
    // assertions, as for keys 61, 22 and 70.
    void expectCases(const std::vector<RuleCase>& cases) {
        for (const RuleCase& c : cases) {
            SCOPED_TRACE(c.what);
            partial(c.key, c.v, c.h, c.first, c.frequency, c.rateBefore);
            c.rule(*ctx);
            // The tolerance is relative because the amplitude is a float and the expected values
            // span a wide range: a gain of 47.1 dB is a factor of about 226, where a fixed 2e-6
            // would be finer than float spacing.
            EXPECT_NEAR(amplitude(), c.amplitude, 2e-6 * std::fabs(c.amplitude));
            // The rate is held in double, so a small absolute tolerance is enough.
            EXPECT_NEAR(rate(), c.rateAfter, 1e-9);
        }
    }
};
using LevelDecayRulesTest = RuleTable;
using BandRulesTest = RuleTable;

TEST_F(LevelDecayRulesTest, GainAndDecayCorrections) {
    // Several rows share a velocity weight. Key 99 at v 80 gives 0.5 * (3.6 + 8.7 * 0.5) = 3.975
    // dB, up on one string and down on the other, so the strings end 7.95 dB apart. The key 54 and
    // 79 rule acts fully at v 16, by half at v 28 and not at all at v 1 or v 32. Key 22 expects
    // gainFromDbCoarse, so its row is tied to that conversion and not to gainFromDb.
    expectCases(
        {
            {"key 92 first string at 5.2 at every velocity", key92FundamentalTakesFixedRates, 92, 10.0, 1, kFirst, 3.0, 1.0, 5.2},
            {"second string", key92FundamentalTakesFixedRates, 92, 64.0, 1, kSecond, 3.0, 1.0, 2.7 - 0.95 * 0.5},
            {"second harmonic untouched", key92FundamentalTakesFixedRates, 92, 64.0, 2, kFirst, 3.0, 1.0, 3.0},
            {"key 99 first string louder", key99FundamentalStringsSetApart, 99, 80.0, 1, kFirst, 1.0, gainFromDb(0.5 * (3.6 + 8.7 * 0.5)), 1.0},
            {"second string softer", key99FundamentalStringsSetApart, 99, 80.0, 1, kSecond, 1.0, gainFromDb(-0.5 * (3.6 + 8.7 * 0.5)), 1.0},
            {"key 101 at v 44", key101SecondHarmonicDipsAndDecaysFaster, 101, 44.0, 2, kFirst, 1.0, gainFromDb(-9.0), 4.2},
            {"floor 0.5", key93SecondHarmonicDecaysSlower, 93, 40.0, 2, kFirst, 1.0, 1.0, 0.5},
            {"key 31 floor", loudKey31SecondHarmonicSlowerThirdFaster, 31, 127.0, 2, kFirst, 0.5, 1.0, 0.05},
            {"v 80 outside the gate", loudKey31SecondHarmonicSlowerThirdFaster, 31, 80.0, 2, kFirst, 0.5, 1.0, 0.5},
            {"sustain up", key36FundamentalDecaysSlowerWithSustain, 36, 64.0, 1, kFirst, 1.0, 1.0, 1.63},
            {"key 63", key63FourthHarmonicLouderAndFaster, 63, 64.0, 4, kSecond, 1.0, 1.5, 3.0},
            {"v 1 does nothing", softKeys54And79HarmonicLevels, 79, 1.0, 2, kFirst, 1.0, 1.0, 1.0},
            {"v 32 does nothing", softKeys54And79HarmonicLevels, 79, 32.0, 2, kFirst, 1.0, 1.0, 1.0},
            {"key 79 h 2 at v 16", softKeys54And79HarmonicLevels, 79, 16.0, 2, kFirst, 1.0, gainFromDb(-6.0), 1.0},
            {"key 54 h 6 at v 28", softKeys54And79HarmonicLevels, 54, 28.0, 6, kFirst, 1.0, gainFromDb(5.0 * 0.5), 1.0},
            {"key 54 h 5 unlisted", softKeys54And79HarmonicLevels, 54, 16.0, 5, kFirst, 1.0, 1.0, 1.0},
            {"key 80 floor 0.25", key80FirstTwoHarmonicsDecaySlower, 80, 64.0, 2, kFirst, 1.0, 1.0, 0.25},
            {"key 22 slower, not below 0.05", loudKey22FourthHarmonicDecaysSlower, 22, 127.0, 4, kFirst, 0.2, gainFromDbCoarse(2.15), 0.05},
            {"key 21 third harmonic", loudKey21ThirdHarmonicQuieterAndFaster, 21, 72.0, 3, kFirst, 1.0, gainFromDb(-5.7 * 0.5), 1.075},
            {"key 56", loudKey56SecondHarmonicLouder, 56, 84.0, 2, kFirst, 1.0, std::pow(10.0, 1.8 / 20.0), 1.0},
        });
}

TEST_F(LevelDecayRulesTest, SustainPedalSlowsKey36Fundamental) {
    // Set before partial(), so that the setup already sees the pedal down. The table above covers
    // the pedal-up case, where the same rule raises the rate from 1.0 to 1.63; here it must lower
    // 0.5 to the floor.
    engine->sustainState = 1.0f;
    partial(36, 64.0, 1, kFirst, 65.4, 0.5);
    key36FundamentalDecaysSlowerWithSustain(*ctx);
    EXPECT_NEAR(rate(), 0.05, 1e-12);
}

TEST_F(LevelDecayRulesTest, Key93FundamentalMovesToTheSecondString) {
    partial(93, 92.0, 1, kFirst, 1500.0, 2.0);
    // Written after partial(), which replaces whatever weight the setup left. At weight 1 the rate
    // rises by 3, from 2 to 5; at weight 0.5 further down it rises by 1.5, to 3.5.
    ctx->key93Weight = 1.0;
    key93FundamentalMovesToSecondString(*ctx);
    EXPECT_FLOAT_EQ(amplitude(), 0.75f);
    EXPECT_NEAR(rate(), 5.0, 1e-12);
    // Moves on to the other string without giving key or velocity again, so the note stays the
    // same. The first string lost level (0.75); this one must gain it (1.5 at half weight).
    setPartial(1, kSecond, 1500.0, 2.0);
    ctx->key93Weight = 0.5;
    key93FundamentalMovesToSecondString(*ctx);
    EXPECT_FLOAT_EQ(amplitude(), 1.5f);
    EXPECT_NEAR(rate(), 3.5, 1e-12);
}

TEST_F(LevelDecayRulesTest, VelocityWindowCorrections) {
    // The key 66 rule is pinned at both ends of its window, v 32 and v 88, where it must have no
    // effect. Inside, the level terms add up in the exponent: at v 48, 0.44 - 0.09 - 0.11 = 0.24,
    // a factor of about 1.27. Key 64 combines the same way in level and rate, ending at 1 + 0.085
    // - 0.24 = 0.845.
    expectCases(
        {
            {"v 32 does nothing", key66MiddleVelocityLevels, 66, 32.0, 2, kFirst, 1.0, 1.0, 1.0},
            {"v 88 does nothing", key66MiddleVelocityLevels, 66, 88.0, 2, kFirst, 1.0, 1.0, 1.0},
            {"key 66 h 2 at v 48", key66MiddleVelocityLevels, 66, 48.0, 2, kFirst, 1.0, std::exp(0.44 - 0.09 - 0.11), 1.0},
            {"key 40 h 4 at v 80", key40FourthHarmonicDecaysFasterAtMiddleVelocity, 40, 80.0, 4, kFirst, 1.0, 1.0, 1.5},
            {"key 37 floor", key36SeventhAndKey37SixthHarmonicRates, 37, 64.0, 6, kFirst, 0.3, 1.0, 0.05},
            {"key 64 fundamental at v 56", key64MiddleVelocityLevelsAndRates, 64, 56.0, 1, kFirst, 1.0, std::exp(0.16 - 0.175),
             1.0 + 0.085 - 0.24},
            {"key 36 second harmonic at v 56", key36SecondHarmonicLouderAndFasterAtMiddleVelocity, 36, 56.0, 2, kFirst, 1.0, std::exp(0.1), 1.0 + 0.52 - 0.045},
            {"key 49 at v 16", softKeys48And49FourthHarmonicQuieter, 49, 16.0, 4, kFirst, 1.0, gainFromDb(-5.0), 1.0},
        });

    // Checked outside the table because this rule also sets two damper fields of the voice. The
    // rate ends at 1 + 0.232 - 0.33 = 0.902.
    partial(61, 64.0, 1, kFirst, 277.0, 1.0);
    key61MiddleVelocityLevelsAndDamping(*ctx);
    EXPECT_NEAR(rate(), 1.0 + 0.232 - 0.33, 1e-12);
    EXPECT_EQ(ctx->voice.damperRateA, 1.0f);
    EXPECT_NEAR(ctx->voice.key61DamperDepth, 0.29, 1e-7);
}

TEST_F(LevelDecayRulesTest, PivotedCorrections) {
    const double d68 = 11.2;  // key 101 at v = 80: m = 1, T(80) = 47.1 dB
    // A rate change D comes with the level factor exp(pivot * D), so for a decay exp(-rate * t)
    // the level at t = pivot moves only by the dB gain. Key 101 at v 56 has half weight: D = 5.6
    // and 10.45 dB. Where the floor acts, D is the change that remains after it: key 71 goes from
    // 0.3 to 0.05, so the exponent uses -0.25. The last two rows fix the upper limit: 7999 Hz is
    // corrected, 8000 Hz is not.
    expectCases(
        {
            {"key 101 at v 80", key101ThirdHarmonicLouderAndFaster, 101, 80.0, 3, kFirst, 1.0, std::exp(0.04 * d68) * gainFromDb(47.1),
             1.0 + d68},
            {"v 56 takes 20.9 dB", key101ThirdHarmonicLouderAndFaster, 101, 56.0, 3, kFirst, 1.0,
             std::exp(0.04 * 11.2 * 0.5) * gainFromDb(0.5 * 20.9), 1.0 + 11.2 * 0.5},
            {"key 67 third harmonic", loudKey67ThirdHarmonicDecaysFaster, 67, 88.0, 3, kFirst, 1.0, std::exp(0.055 * 1.48), 2.48},
            {"key 34 fifth harmonic", loudKey34FifthHarmonicDecaysFaster, 34, 80.0, 5, kFirst, 1.0, std::exp(0.14 * 0.64), 1.64},
            {"key 71 h 6 never below 0.05", loudKey71HarmonicsFourToSixRates, 71, 127.0, 6, kFirst, 0.3,
             std::exp(0.04 * -0.25) * gainFromDb(16.7 - 17.8), 0.05},
            {"key 64 h 7 never below 0.05", loudKey64SixthAndSeventhHarmonicRates, 64, 120.0, 7, kSecond, 0.1,
             std::exp(0.04 * -0.05) * gainFromDb(1.7 - 2.4), 0.05},
            {"skipped at 8000 Hz", key67UpperHarmonicsDecayFasterAtMiddleVelocity, 67, 64.0, 5, kFirst, 1.0, 1.0, 1.0, 8000.0},
            {"key 67 at v 64", key67UpperHarmonicsDecayFasterAtMiddleVelocity, 67, 64.0, 5, kFirst, 1.0, std::exp(0.04 * 3.68), 4.68, 7999.0},
        });
}

TEST_F(LevelDecayRulesTest, TableRules) {
    // Key 101 combines a level curve with a fading weight: -4.4 dB at v 40, the same value at half
    // weight (-2.2 dB) at v 52, and nothing at v 64. For key 76 the rate follows the tables too,
    // but at harmonic 8 and v 96 only the level moves.
    expectCases(
        {
            {"key 76 h 8 at v 96", loudKey76UpperHarmonicsFromTables, 76, 96.0, 8, kFirst, 1.0, gainFromDb(6.0), 1.0},
            {"key 76 h 5 at v 127", loudKey76UpperHarmonicsFromTables, 76, 127.0, 5, kSecond, 1.0, gainFromDb(5.61103), 4.94093},
            {"h 13 untouched", loudKey76UpperHarmonicsFromTables, 76, 127.0, 13, kFirst, 1.0, 1.0, 1.0},
            {"key 101 at v 40", softKey101FundamentalFollowsLevelCurve, 101, 40.0, 1, kFirst, 1.0, gainFromDb(-4.4), 1.0},
            {"v 52 keeps the last value, weighted", softKey101FundamentalFollowsLevelCurve, 101, 52.0, 1, kFirst, 1.0, gainFromDb(-4.4 * 0.5), 1.0},
            {"nothing at v 64", softKey101FundamentalFollowsLevelCurve, 101, 64.0, 1, kFirst, 1.0, 1.0, 1.0},
        });
}

// A loud key 22's fourth harmonic also makes the damped key decay slower.
TEST_F(LevelDecayRulesTest, Key22ExtraDecay) {
    partial(22, 82.0, 4, kFirst, 120.0, 1.0);
    loudKey22FourthHarmonicDecaysSlower(*ctx);
    // The expected factor is only about 4.2e-6 above 1. The tolerance of 1e-7 is just wider than
    // float rounding near 1, yet narrow enough that a factor left at 1 fails.
    EXPECT_NEAR(ctx->voice.extraDecay, std::exp(0.4 * 0.5 / 48000.0), 1e-7);
    partial(22, 76.0, 4, kFirst, 120.0, 1.0);
    loudKey22FourthHarmonicDecaysSlower(*ctx);
    // Exactly 1, meaning no extra slowing, although the v 82 case just before left a larger value:
    // the factor must not carry over from one setup to the next.
    EXPECT_EQ(ctx->voice.extraDecay, 1.0f);
}

// The whole group changes key 107's third harmonic once, after the rate that the late
// rules start from has been saved.
TEST_F(LevelDecayRulesTest, GroupRunsEachRuleOnceAfterSavingTheRate) {
    partial(107, 64.0, 3, kFirst, 3000.0, 1.0);
    applySecondCorrectionGroup(*ctx);
    // Shows the order: had the rate been saved after the third harmonic's rule, this would be 11
    // and not 1.
    EXPECT_EQ(ctx->savedDecayRate, 1.0);
    EXPECT_EQ(rate(), 11.0);
}

TEST_F(BandRulesTest, BandEdges) {
    // v 88 is the top of the ramp, (88 - 64) / 24 = 1, so the row at 2000 Hz expects the full 5 dB
    // and a rate of 1.65.
    const double m = ramp(88.0, 64.0, 24.0);
    // The band includes its lower edge and excludes its upper one. The key 56 rule treats the
    // second harmonic apart from the band: at 370 Hz it is still cut by 4 dB, while a partial at
    // 3000 Hz gains 7 dB and decays faster.
    expectCases(
        {
            {"below the band", key49BandLouderAndFaster, 49, 88.0, 9, kFirst, 1.0, 1.0, 1.0, 1999.99},
            {"2000 Hz is in the band", key49BandLouderAndFaster, 49, 88.0, 9, kFirst, 1.0, gainFromDb(5.0 * m), 1.0 + 0.65 * m,
             2000.0},
            {"8000 Hz is not", key49BandLouderAndFaster, 49, 88.0, 9, kFirst, 1.0, 1.0, 1.0, 8000.0},
            {"second harmonic at any frequency", loudKey56SecondHarmonicCutBandLouder, 56, 88.0, 2, kFirst, 1.0, gainFromDb(-4.0), 1.0, 370.0},
            {"band partials", loudKey56SecondHarmonicCutBandLouder, 56, 88.0, 9, kFirst, 1.0, gainFromDb(7.0), 1.8, 3000.0},
            {"v 64 outside the gate", loudKey56SecondHarmonicCutBandLouder, 56, 64.0, 2, kFirst, 1.0, 1.0, 1.0, 370.0},
        });
}

TEST_F(BandRulesTest, VelocityTables) {
    // These rows use a pivot of 0.04, with D the rate change after the floor: keys 52 and 85 fall
    // from 1 to 0.05, so D is -0.95. v 127 must read the last column and not run past it. The
    // gates differ by rule: v 64 is too soft for the loud rule, v 80 too loud for the soft one.
    expectCases(
        {
            {"key 64 at v 127 takes the last column", loudBandLevelsAndRates, 64, 127.0, 6, kFirst, 1.0,
             std::exp(0.04 * 1.93) * gainFromDb(-0.66), 2.93, 2000.0},
            {"key 52 never below 0.05", loudBandLevelsAndRates, 52, 80.0, 6, kFirst, 1.0, std::exp(0.04 * -0.95) * gainFromDb(4.22),
             0.05, 2000.0},
            {"v 64 outside the gate", loudBandLevelsAndRates, 52, 64.0, 6, kFirst, 1.0, 1.0, 1.0, 2000.0},
            {"unlisted key", loudBandLevelsAndRates, 53, 100.0, 6, kFirst, 1.0, 1.0, 1.0, 2000.0},
            {"key 78 at v 48", softKeys75And78BandLevelsAndRates, 78, 48.0, 3, kFirst, 1.0, std::exp(0.04 * 3.44) * gainFromDb(-3.16), 4.44,
             3000.0},
            {"key 85 at v 48, never below 0.05", softKeys85And86BandDecaysSlower, 85, 48.0, 2, kFirst, 1.0,
             std::exp(-0.04 * 0.95) * gainFromDb(-4.47), 0.05, 5000.0},
            {"key 72 at v 56", softKeys69And72BandLevelsAndRates, 72, 56.0, 4, kSecond, 1.0,
             std::exp(0.04 * 2.955) * gainFromDb(0.66), 3.955, 2100.0},
            {"v 80 outside the gate", softKeys69And72BandLevelsAndRates, 72, 80.0, 4, kSecond, 1.0, 1.0, 1.0, 2100.0},
        });
}

TEST_F(BandRulesTest, Formulas) {
    // Two different rules act on key 61, and only the second carries the pivot factor: exp(0.04 *
    // 1.1) beside 6.18 dB. Key 70 is sampled at both ends of its velocity curve, where D falls
    // from 2.74 at v 40 to 0.2 at v 112.
    expectCases(
        {
            {"key 61 h 8 at v 96", key61BandLouderAndFaster, 61, 96.0, 8, kFirst, 1.0, gainFromDb(13.0), 3.5, 2200.0},
            {"key 60 at v 64", key60BandDecaysFasterAtMiddleVelocity, 60, 64.0, 9, kFirst, 1.0, std::exp(0.04 * 2.45), 3.45, 2400.0},
            {"key 61 at v 80", loudKey61BandPeaksAt80And112, 61, 80.0, 9, kFirst, 1.0, std::exp(0.04 * 1.1) * gainFromDb(6.18), 2.1,
             2500.0},
            {"key 70 at v 112", key70BandVelocityCurve, 70, 112.0, 5, kFirst, 1.0, std::exp(0.04 * 0.2) * gainFromDb(2.18), 1.2,
             2400.0},
            {"key 70 at v 40", key70BandVelocityCurve, 70, 40.0, 5, kFirst, 1.0, std::exp(0.04 * 2.74), 3.74, 2400.0},
            {"key 84 at v 80", loudKey84BandQuieterAndFaster, 84, 80.0, 2, kFirst, 1.0, std::exp(0.04 * 0.46) * gainFromDb(-4.6),
             1.46, 2200.0},
            {"key 85 never below 0.05", loudKeys85And86BandDecaysSlower, 85, 96.0, 2, kFirst, 0.3, std::exp(-0.04 * 0.25) * gainFromDb(2.4),
             0.05, 2400.0},
        });
}

// The band partials of a loud key 70 from 4 kHz, at most 32 of them.
TEST_F(BandRulesTest, Key70BandList) {
    // Just under the 4 kHz edge, so nothing may be listed.
    partial(70, 96.0, 1, kFirst, 3999.0);
    loudKey70BandPartialsForOnsetCut(*ctx);
    EXPECT_EQ(ctx->voice.key70BandCount, 0);
    for (int h = 1; h <= 40; ++h) {
        // Gives 40 different partials, harmonics 1 to 20 on each string, all between 4050 and 6000
        // Hz. Staying on one note lets the list grow from call to call.
        setPartial(h % 20 + 1, h <= 20, 4000.0 + 50.0 * h);
        loudKey70BandPartialsForOnsetCut(*ctx);
    }
    // All 40 partials qualify, so the last 8 must be dropped: the list is treated as holding 32
    // entries, and more would write past it.
    EXPECT_EQ(ctx->voice.key70BandCount, 32);
    EXPECT_NEAR(ctx->voice.key70BandDepth, 0.48, 1e-7);
    partial(70, 80.0, 1, kFirst, 5000.0);
    loudKey70BandPartialsForOnsetCut(*ctx);
    // At v 80 even a 5000 Hz partial is not listed, and the 32 entries of the louder note must be
    // gone.
    EXPECT_EQ(ctx->voice.key70BandCount, 0);
}

} // namespace
} // namespace kiro
