// The timed decay and onset ramp rules of the second correction group on single partials:
// spot values of the list entries, countdowns and factors, the gates, full lists, and the
// limits that keep a timed lowering from taking a partial's rate below the floor.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/dsp_math.h"
#include "voice/second_correction_rules.h"
#include "correction_rules_fixture.h"

namespace kiro {
namespace {

class TimedDecayRulesTest : public CorrectionRulesTest {
protected:
    // The rate change a single-precision factor stands for (to about 3e-3 Np/s).
    static double lowering(float factor) { return std::log(static_cast<double>(factor)) * 48000.0; }
};

TEST_F(TimedDecayRulesTest, Key97FundamentalStartsFastAndSettles) {
    partial(97, 64.0, 1, true, 1000.0, 1.0);
    key97FundamentalStartsFast(*ctx);
    const Voice& v = ctx->voice;
    EXPECT_NEAR(rate(), 3.1, 1e-12);
    EXPECT_NEAR(amplitude(), 1.25f, 1e-6);
    ASSERT_EQ(v.delayedDecayCount, 1);
    EXPECT_EQ(v.delayedDecayPartials[0], 0);
    EXPECT_EQ(v.delayedDecayCountdown, 26400);
    EXPECT_NEAR(lowering(v.delayedDecayFactor), 2.1, 5e-3);

    partial(97, 64.0, 2, true, 1000.0, 1.0);  // another harmonic: untouched
    key97FundamentalStartsFast(*ctx);
    EXPECT_EQ(ctx->voice.delayedDecayCount, 0);
    EXPECT_EQ(rate(), 1.0);
    EXPECT_EQ(amplitude(), 1.0f);
}

TEST_F(TimedDecayRulesTest, OnsetRampUndoesItsLevelChangeOverTheRamp) {
    partial(62, 127.0, 2, true);
    listedPartialOnsetRamps(*ctx);
    const Voice& v = ctx->voice;
    ASSERT_EQ(v.onsetRampCount, 1);
    EXPECT_EQ(v.onsetRampFrames, 6240);  // 0.13 s
    EXPECT_NEAR(amplitude(), gainFromDb(-3.2), 1e-6);
    EXPECT_NEAR(amplitude() * std::pow(static_cast<double>(v.onsetRampFactor), v.onsetRampFrames), 1.0, 1e-3);

    partial(62, 80.0, 2, true);  // gate: v > 80
    listedPartialOnsetRamps(*ctx);
    EXPECT_EQ(ctx->voice.onsetRampCount, 0);
    EXPECT_EQ(amplitude(), 1.0f);
}

TEST_F(TimedDecayRulesTest, FullListsStopTheRulesThatTestThemInTheirGate) {
    partial(102, 127.0, 1, true, 1000.0, 5.0);
    ctx->voice.twoStepDecayCount = 2;
    louderKey102FundamentalSlowerAtFirst(*ctx);
    EXPECT_EQ(rate(), 5.0);
    EXPECT_EQ(amplitude(), 1.0f);
    EXPECT_EQ(ctx->voice.twoStepDecayCount, 2);

    // Loud key 57's fading boost only skips its list step; the level boost remains.
    partial(57, 96.0, 2, true);
    ctx->voice.twoStepDecayCount = 3;
    loudKey57SecondHarmonicBoostFades(*ctx);
    EXPECT_NEAR(amplitude(), gainFromDb(1.2), 1e-6);
    EXPECT_EQ(ctx->voice.twoStepFirstCountdown, 0);
}

TEST_F(TimedDecayRulesTest, Key89ThirdHarmonicChangesTwiceAndNeverGrows) {
    partial(89, 127.0, 3, true, 1000.0, 10.0);
    key89ThirdHarmonicSlowerForAWhile(*ctx);
    const Voice& v = ctx->voice;
    ASSERT_EQ(v.twoStepDecayCount, 1);
    EXPECT_NEAR(v.twoStepFirstCountdown, 20880, 1);   // t1 = 0.435 s
    EXPECT_NEAR(v.twoStepSecondCountdown, 16080, 1);  // 0.77 - t1
    EXPECT_NEAR(lowering(v.twoStepFirstFactor), 4.85, 5e-3);
    EXPECT_NEAR(lowering(v.twoStepSecondFactor), -4.85, 5e-3);

    // A slow partial is lowered only down to the floor rate, and raised back by as much.
    partial(89, 127.0, 3, true, 1000.0, 1.0);
    key89ThirdHarmonicSlowerForAWhile(*ctx);
    EXPECT_NEAR(lowering(ctx->voice.twoStepFirstFactor), 0.95, 5e-3);
    EXPECT_NEAR(lowering(ctx->voice.twoStepSecondFactor), -0.95, 5e-3);
}

TEST_F(TimedDecayRulesTest, Key65LateSlowdownStopsAtTheFloor) {
    partial(65, 127.0, 3, true, 1000.0, 3.0);
    loudKeys63To65HarmonicFastForAWhile(*ctx);
    const Voice& v = ctx->voice;
    EXPECT_NEAR(rate(), 7.0, 1e-12);  // D = 4
    EXPECT_NEAR(lowering(v.twoStepFirstFactor), 3.3, 5e-3);
    ASSERT_EQ(v.perEntryDecayCount, 1);
    EXPECT_NEAR(lowering(v.perEntryDecayFactors[0]), 0.98, 5e-3);
    EXPECT_EQ(v.perEntryDecayCountdown, 44160);

    partial(65, 127.0, 3, true, 1000.0, 0.05);
    loudKeys63To65HarmonicFastForAWhile(*ctx);
    EXPECT_NEAR(lowering(ctx->voice.perEntryDecayFactors[0]), 0.7, 5e-3);  // 0.05 + 0.7 - 0.05
}

TEST_F(TimedDecayRulesTest, SharedFactorKeepsTheSmallerWhenTheListHeldAnEntry) {
    partial(104, 127.0, 1, true, 1000.0, 3.0);
    ctx->voice.delayedDecayCount = 1;
    ctx->voice.delayedDecayFactor = 1.0f;
    loudKey104FundamentalSlowsTwice(*ctx);
    EXPECT_EQ(ctx->voice.delayedDecayCount, 2);
    EXPECT_EQ(ctx->voice.delayedDecayFactor, 1.0f);
    EXPECT_EQ(rate(), 3.0);
}

} // namespace
} // namespace kiro
