// The first correction group, rule by rule on single partials: decay offsets and their
// floors, gains, the decay-model overrides, the extra decay term, the band pivots and
// the lists and sets the group fills for the renderer.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/dsp_math.h"
#include "voice/note_on_stages.h"
#include "voice/key67_curve_tables.h"
#include "voice/second_correction_rules.h"
#include "correction_rules_fixture.h"

namespace kiro {
namespace {

using FirstCorrectionGroupTest = CorrectionRulesTest;

double ramp(double v, double a, double w) { return std::clamp((v - a) / w, 0.0, 1.0); }

// The treble decay offset at key 108, v = 16: o = -7, and the floor keeps 45 % of the
// rate (harmonic 17 has no treble-table entry, 1000 Hz lies below the band).
TEST_F(FirstCorrectionGroupTest, TrebleOffsetKeepsAShareOfTheRate) {
    struct Case {
        double before, after;
    };
    for (const Case& c : {Case{10.0, 4.5}, Case{20.0, 13.0}}) {
        partial(108, 16.0, 17, true, 1000.0, c.before);
        applyFirstCorrectionGroup(*ctx);
        EXPECT_NEAR(rate(), c.after, 1e-12);
        EXPECT_EQ(amplitude(), 1.0f);
    }
}

// The loud harmonic entry of key 78 (second harmonic, v > 80) against a key and harmonic
// it does not list.
TEST_F(FirstCorrectionGroupTest, LoudHarmonicEntryOnlyForListedPartials) {
    partial(78, 84.0, 2, true, 1000.0, 1.0);
    applyFirstCorrectionGroup(*ctx);
    EXPECT_NEAR(amplitude(), std::pow(10.0, 0.5 * 2.49 / 20.0), 1e-6);
    EXPECT_NEAR(rate(), 1.0 + 0.5 * 1.987, 1e-12);

    partial(78, 80.0, 2, true, 1000.0, 1.0);  // v = 80 is outside the gate
    applyFirstCorrectionGroup(*ctx);
    EXPECT_EQ(amplitude(), 1.0f);
    EXPECT_EQ(rate(), 1.0);

    partial(78, 84.0, 3, true, 1000.0, 1.0);
    applyFirstCorrectionGroup(*ctx);
    EXPECT_EQ(amplitude(), 1.0f);
    EXPECT_EQ(rate(), 1.0);
}

// Both fundamentals of a loud key 60 enter the per-entry decay list with the
// factor that takes the added decay off again after 1.12 s; a third entry is refused.
TEST_F(FirstCorrectionGroupTest, Key60FundamentalsFillThePerEntryDecayList) {
    const double v = 84.0;
    const double o = -0.2085002 + (-0.1200486 + 0.2085002) * ramp(v, 16.0, 111.0);  // middle-key offset
    const double d = 0.64 * ramp(v, 80.0, 8.0);
    partial(60, v, 1, true, 261.6, 2.0);
    applyFirstCorrectionGroup(*ctx);
    EXPECT_NEAR(rate(), std::max(0.35 * 2.0, 2.0 + o) + d, 1e-12);
    setPartial(1, false, 262.0, 2.0);
    applyFirstCorrectionGroup(*ctx);
    const Voice& voice = ctx->voice;
    ASSERT_EQ(voice.perEntryDecayCount, 2);
    EXPECT_EQ(voice.perEntryDecayPartials[0], 0);
    EXPECT_EQ(voice.perEntryDecayPartials[1], kFirstStringPartials);
    EXPECT_EQ(voice.perEntryDecayCountdown, 53760);
    EXPECT_NEAR(voice.perEntryDecayFactors[1], std::exp(d / 48000.0), 1e-7);

    ctx->partialIndex = 5;  // a third qualifying pass
    applyFirstCorrectionGroup(*ctx);
    EXPECT_EQ(voice.perEntryDecayCount, 2);
    EXPECT_EQ(voice.perEntryDecayPartials[1], kFirstStringPartials);
}

// The eighth harmonic of key 62 follows its dB curve at every velocity.
TEST_F(FirstCorrectionGroupTest, Key62EighthHarmonicCurve) {
    struct Case {
        double v, db;
    };
    for (const Case& c : {Case{1.0, 0.0}, Case{24.0, 15.7}, Case{80.0, 38.0}, Case{127.0, 31.0}}) {
        SCOPED_TRACE(c.v);
        partial(62, c.v, 8, true);
        applyFirstCorrectionGroup(*ctx);
        EXPECT_NEAR(amplitude(), gainFromDb(c.db), 1e-5 * gainFromDb(c.db));
    }
}

// The first group and the second group both act on the second harmonic of key 41: 0.74
// twice, and the rate rises by 0.42 twice.
TEST_F(FirstCorrectionGroupTest, Key41SecondHarmonicIsCorrectedByBothGroups) {
    partial(41, 70.0, 2, false, 1000.0, 1.0);
    applyFirstCorrectionGroup(*ctx);
    key41SecondHarmonicQuieterAndFaster(*ctx);
    EXPECT_FLOAT_EQ(amplitude(), 0.74f * 0.74f);
    EXPECT_NEAR(rate(), 1.84, 1e-12);
}

// Key 36's decay model at v = 64 takes row 64 of key 36 exactly on the first string; the second
// string adds its offset and both scale by the mix value y.
TEST_F(FirstCorrectionGroupTest, Key36FundamentalDecayModel) {
    const double z = 32.0 / 88.0;
    const double y = 0.01885291 * (0.3031157 + (0.4772314 - 0.3031157) * z);
    partial(36, 64.0, 1, true, 65.4, 7.0);
    applyFirstCorrectionGroup(*ctx);
    EXPECT_NEAR(rate(), 3.4, 1e-6);
    EXPECT_NEAR(amplitude(), 1.3513513513513513 / (y + 1.0), 1e-6);

    partial(36, 64.0, 1, false, 65.4, 7.0);
    applyFirstCorrectionGroup(*ctx);
    EXPECT_NEAR(rate(), 0.2063636 + 0.07319918 + (0.01944999 - 0.07319918) * z, 1e-6);
    EXPECT_NEAR(amplitude(), (y / 0.26) / (y + 1.0), 1e-6);
}

// The second string of key 63's fundamental rings in opposite phase, 0.065 Hz
// higher, with its own rate.
TEST_F(FirstCorrectionGroupTest, Key63SecondStringIsInvertedAndShifted) {
    const double z = 16.0 / 88.0;  // v = 48: the soft-note tilt of key 63 is off
    const double y = 0.44 * (0.01863478 + (0.01626445 - 0.01863478) * z);
    partial(63, 48.0, 1, false, 311.0, 3.0);
    applyFirstCorrectionGroup(*ctx);
    EXPECT_NEAR(ctx->partialFrequency, 311.065, 1e-9);
    EXPECT_NEAR(rate(), 0.1 + 0.06 * z, 1e-9);
    EXPECT_NEAR(amplitude(), -(y / 0.26) / (y + 1.0), 1e-6);

    partial(63, 48.0, 1, true, 311.0, 3.0);
    applyFirstCorrectionGroup(*ctx);
    EXPECT_EQ(ctx->partialFrequency, 311.0);
    EXPECT_NEAR(rate(), 2.35 + 0.15 * z - 0.2, 1e-9);
    EXPECT_GT(amplitude(), 0.0f);
}

// The group sets the extra decay of every partial: 3.45 s(64, 16) for key 79's fourth
// harmonic, 0 elsewhere.
TEST_F(FirstCorrectionGroupTest, ExtraDecayTerm) {
    partial(79, 72.0, 4, true);
    applyFirstCorrectionGroup(*ctx);
    EXPECT_NEAR(ctx->partialExtraDecayRate, 3.45 * 0.5, 1e-12);
    partial(79, 72.0, 3, true);
    ctx->partialExtraDecayRate = 9.0;
    applyFirstCorrectionGroup(*ctx);
    EXPECT_EQ(ctx->partialExtraDecayRate, 0.0);
}

// The fade of key 100's second harmonic lowers it by e dB over its frames, and
// both strings are listed.
TEST_F(FirstCorrectionGroupTest, Key100FadeAndList) {
    const double v = 96.0;
    partial(100, v, 2, true, 5355.0, 5.0);
    applyFirstCorrectionGroup(*ctx);
    EXPECT_EQ(ctx->voice.key100FadeIndex, -1);
    setPartial(2, false, 5478.0, 5.0);
    applyFirstCorrectionGroup(*ctx);
    const Voice& voice = ctx->voice;
    EXPECT_EQ(voice.key100FadeIndex, kFirstStringPartials + 1);
    EXPECT_EQ(voice.key100FadeStart, 9600);
    EXPECT_EQ(voice.key100FadeEnd, 13919);  // int(48000 x 0.29) truncates 13919.99...
    const double fadeDb = 6.0 * 0.5 + 2.0;
    EXPECT_NEAR(std::pow(double(voice.key100FadeFactor), 13919 - 9600), std::pow(10.0, -fadeDb / 20.0), 1e-3);
    ASSERT_EQ(voice.key100PartialCount, 2);
    EXPECT_EQ(voice.key100PartialList[0], 1);
    EXPECT_EQ(voice.key100PartialList[1], kFirstStringPartials + 1);
}

// The bass band pivot (key 50: gk 6.01 dB, Dk -4.5) acts only on partials from 2 kHz up to but not
// including 8 kHz, and never takes the rate below 0.05.
TEST_F(FirstCorrectionGroupTest, BandPivotIsFlooredAndLimitedToTheBand) {
    for (double f : {1999.9, 2000.0, 7999.9, 8000.0}) {
        SCOPED_TRACE(f);
        const bool inBand = f >= 2000.0 && f < 8000.0;
        partial(50, 127.0, 20, true, f, 1.0);
        applyFirstCorrectionGroup(*ctx);
        EXPECT_NEAR(rate(), inBand ? 0.05 : 1.0, 1e-12);
        EXPECT_NEAR(amplitude(), inBand ? gainFromDb(6.01) * std::exp(0.04 * (0.05 - 1.0)) : 1.0, 1e-6);
    }
}

// A loud key 34 draws its second harmonic to 116.5 Hz (second string 0.208 Hz
// higher) and its rate to 0.39.
TEST_F(FirstCorrectionGroupTest, Key34SecondHarmonicIsDrawnToItsTarget) {
    partial(34, 100.0, 2, false, 117.3, 2.0);
    applyFirstCorrectionGroup(*ctx);
    EXPECT_NEAR(ctx->partialFrequency, 116.708, 1e-9);
    EXPECT_NEAR(rate(), 0.39, 1e-12);
    EXPECT_NEAR(amplitude(), 1.6538461538461537 * 1.35, 1e-6);
}

// A pivoted correction of key 96's second harmonic; its gain depends on no
// table, whatever the treble rules do to the rate.
TEST_F(FirstCorrectionGroupTest, Key96PivotedGain) {
    partial(96, 88.0, 2, true, 1000.0, 3.0);
    applyFirstCorrectionGroup(*ctx);
    EXPECT_NEAR(amplitude(), gainFromDb(4.3) * std::exp(0.04 * 5.5), 1e-5);
    partial(96, 64.0, 2, true, 1000.0, 3.0);
    applyFirstCorrectionGroup(*ctx);
    EXPECT_EQ(amplitude(), 1.0f);
}

// Key 67's fifth harmonic: the curve set and tone switch on with the first
// string, both strings are listed, the rate rises by 2.2 s and the level falls 2 dB.
TEST_F(FirstCorrectionGroupTest, Key67Sets) {
    const double v = 96.0;
    const double o = 0.1670495 + (-0.1807459 - 0.1670495) * ramp(v, 16.0, 111.0);  // middle-key offset
    partial(67, v, 5, true, 1960.0, 1.0);
    applyFirstCorrectionGroup(*ctx);
    const Voice& voice = ctx->voice;
    EXPECT_NEAR(rate(), std::max(0.1, std::max(0.35, 1.0 + o) + 2.2), 1e-12);
    EXPECT_NEAR(amplitude(), gainFromDb(-2.0), 1e-6);
    EXPECT_EQ(voice.curveSetFrame, 0);
    EXPECT_EQ(voice.key67ToneFrame, 0);
    EXPECT_EQ(voice.key67ToneRow, 0);
    EXPECT_EQ(voice.key67ToneDepth, 1.0f);
    EXPECT_NEAR(voice.key67ToneRotRe, std::cos(kTwoPi * 3198.0 / 48000.0), 1e-15);
    EXPECT_NEAR(voice.key67ToneRotIm, std::sin(kTwoPi * 3198.0 / 48000.0), 1e-15);
    EXPECT_EQ(voice.curveSetGains[0], 1.0f);                        // every curve starts at 0 dB
    EXPECT_NEAR(voice.curveSetGains[20], gainFromDb(-8.0), 1e-6);   // row 96 ends at -8 dB
    EXPECT_EQ(voice.key67PartialCurves[0][0], 0.0f);
    EXPECT_EQ(voice.key67PartialIndices[0][0], 4);

    setPartial(6, false, 1990.0, 1.0);  // below the upper band
    applyFirstCorrectionGroup(*ctx);
    EXPECT_EQ(voice.key67PartialIndices[1][1], kFirstStringPartials + 5);
    EXPECT_EQ(voice.key67PartialCurves[1][3], 0.0f);  // curves are written on the first string only
    EXPECT_EQ(amplitude(), 1.0f);
    EXPECT_NEAR(rate(), std::max(0.1, std::max(0.35, 1.0 + o) - 1.45), 1e-12);

    partial(67, 80.0, 5, true);  // v = 80 is outside the gate
    applyFirstCorrectionGroup(*ctx);
    EXPECT_EQ(ctx->voice.curveSetFrame, -1);
    EXPECT_EQ(ctx->voice.key67PartialIndices[0][0], -1);
}

// The key-67 tables keep their given rows and ranges.
TEST(Key67CurveTables, KeepTheGivenRows) {
    EXPECT_EQ(kKey67CurveDb.db[0][1], -0.7251993f);
    EXPECT_EQ(kKey67CurveDb.db[0][20], -8.0f);
    EXPECT_EQ(kKey67CurveDb.db[1][20], -8.0f);
    EXPECT_EQ(kKey67CurveDb.db[2][20], -6.537827f);
    for (const auto& row : kKey67CurveDb.db) {
        EXPECT_EQ(row[0], 0.0f);
        for (float x : row) {
            EXPECT_LE(x, 0.0f);
            EXPECT_GE(x, -8.0f);
        }
    }
    EXPECT_EQ(kKey67PartialCurveDb.db[0][1][0], -0.3139397f);
    EXPECT_EQ(kKey67PartialCurveDb.db[0][1][1], -0.2145097f);
    EXPECT_EQ(kKey67PartialCurveDb.db[0][2][0], -0.5514254f);
    EXPECT_EQ(kKey67PartialCurveDb.db[0][2][1], -0.3893346f);
    for (int i = 0; i < kKey67PartialCurvePoints; ++i) {
        EXPECT_EQ(kKey67PartialCurveDb.db[2][i][0] == 24.0f, i >= 14) << i;
    }
    float lowest = 0.0f;
    float highest = 0.0f;
    for (const auto& row : kKey67PartialCurveDb.db) {
        EXPECT_EQ(row[0][0], 0.0f);
        EXPECT_EQ(row[0][1], 0.0f);
        for (const auto& point : row) {
            for (float x : point) {
                lowest = std::min(lowest, x);
                highest = std::max(highest, x);
            }
        }
    }
    EXPECT_EQ(lowest, -4.480815f);
    EXPECT_EQ(highest, 24.0f);
}

} // namespace
} // namespace kiro
