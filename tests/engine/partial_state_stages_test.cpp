// The changes of partial states before the partial bank: the treble-extra decay window,
// the delayed decay and fade changes, and the key-60 age counter.
#include <cmath>
#include <cstring>
#include <functional>

#include "partial_stage_test_support.h"

namespace kiro {
namespace {

using PartialStateStagesTest = PartialStageTest;

// Compares partial k's rotation with the snapshot in before, so f is the total change since that
// snapshot and not the change of the last call. The working pair and the base pair must both carry
// the factor: a stage that scaled only one of them fails here.
void expectRotationScaled(const Voice& before, const Voice& after, int k, double f) {
    EXPECT_NEAR(after.rotRe[k], before.rotRe[k] * f, 1e-7) << "partial " << k;
    EXPECT_NEAR(after.rotIm[k], before.rotIm[k] * f, 1e-7) << "partial " << k;
    EXPECT_NEAR(after.rotReBase[k], before.rotReBase[k] * f, 1e-7) << "partial " << k;
    EXPECT_NEAR(after.rotImBase[k], before.rotImBase[k] * f, 1e-7) << "partial " << k;
}

TEST_F(PartialStateStagesTest, TrebleExtraWindowSpeedsUpTheDecayForHalfASecond) {
    Voice& v = play(103);
    v.trebleExtraCountdown = 1;
    v.trebleExtraFirst = 2;
    // The end is exclusive: the window covers partials 2, 3 and 4, and the checks on 1 and 5 guard
    // both borders.
    v.trebleExtraEnd = 5;
    const Voice before = v;
    runTrebleExtraWindow(v, *pass);
    EXPECT_EQ(v.trebleExtraWindowOpen, 1);
    // The same countdown serves twice: when it runs out it opens the window, and it is then
    // reloaded with the window's own length, about 24960 frames at 48 kHz.
    EXPECT_EQ(v.trebleExtraCountdown, static_cast<int32_t>(0.52 * kRate));
    for (int k = 2; k < 5; ++k) {
        expectRotationScaled(before, v, k, std::exp(-2.3 / kRate));
    }
    EXPECT_EQ(v.rotRe[1], before.rotRe[1]);
    EXPECT_EQ(v.rotRe[5], before.rotRe[5]);

    // The window closes after 0.52 s and the partials return to their own decay.
    for (int32_t i = 0; i < static_cast<int32_t>(0.52 * kRate); ++i) {
        // One call for each frame of the reloaded countdown, so the last call of this loop is the
        // one that closes the window.
        runTrebleExtraWindow(v, *pass);
    }
    EXPECT_EQ(v.trebleExtraWindowOpen, 0);
    EXPECT_EQ(v.trebleExtraCountdown, 0);
    for (int k = 2; k < 5; ++k) {
        expectRotationScaled(before, v, k, 1.0);
    }
}

// Each delayed decay change: a countdown of 1 fires in the first frame, 0 never fires.
struct DelayedDecayCase {
    const char* name;
    std::function<void(Voice&, int32_t countdown)> arm;
    // In the cases with two list entries this is the second one, so a stage that handled only the
    // first entry would fail. The partial after it is in none of the lists and must stay
    // unchanged.
    int partial;
    double factor;
};

TEST_F(PartialStateStagesTest, DelayedDecayChangesFireWhenTheirCountdownEnds) {
    const DelayedDecayCase cases[] = {
        {"per entry",
         [](Voice& v, int32_t n) {
             v.perEntryDecayCountdown = n;
             v.perEntryDecayCount = 2;
             v.perEntryDecayPartials[0] = 3;
             v.perEntryDecayPartials[1] = 7;
             v.perEntryDecayFactors[0] = 0.9f;
             v.perEntryDecayFactors[1] = 0.8f;
         },
         7, 0.8},
        {"delayed",
         [](Voice& v, int32_t n) {
             v.delayedDecayCountdown = n;
             v.delayedDecayCount = 1;
             v.delayedDecayPartials[0] = 4;
             v.delayedDecayFactor = 0.95f;
         },
         4, 0.95},
        {"two-step",
         [](Voice& v, int32_t n) {
             v.twoStepFirstCountdown = n;
             v.twoStepDecayCount = 2;
             v.twoStepDecayPartials[0] = 1;
             v.twoStepDecayPartials[1] = 6;
             v.twoStepFirstFactor = 0.97f;
         },
         6, 0.97},
        {"kick",
         [](Voice& v, int32_t n) {
             v.kickDecayFrame = n;
             v.kickPartial = 9;
             v.kickDecayFactor = 0.99f;
         },
         9, 0.99},
    };
    for (const DelayedDecayCase& c : cases) {
        SCOPED_TRACE(c.name);
        Voice& v = play(50);
        c.arm(v, 0);
        Voice before = v;
        runDelayedPartialChanges(v, *pass);
        // The byte comparison takes in the countdowns too, so a stage that counted on below 0
        // would show up even without touching a partial.
        EXPECT_EQ(std::memcmp(&before, &v, sizeof(Voice)), 0) << "a countdown of 0 changed the voice";

        c.arm(v, 1);
        before = v;
        runDelayedPartialChanges(v, *pass);
        expectRotationScaled(before, v, c.partial, c.factor);
        EXPECT_EQ(v.rotRe[c.partial + 1], before.rotRe[c.partial + 1]);
        runDelayedPartialChanges(v, *pass);
        // Still compared with the snapshot from before the first call: firing again would give
        // 0.64 instead of 0.8 in the per-entry case.
        expectRotationScaled(before, v, c.partial, c.factor);  // it fires once
    }
}

TEST_F(PartialStateStagesTest, TwoStepDecayFiresASecondTimeAfterItsSecondDelay) {
    Voice& v = play(50);
    v.twoStepFirstCountdown = 1;
    v.twoStepDecayCount = 1;
    v.twoStepDecayPartials[0] = 2;
    v.twoStepFirstFactor = 0.9f;
    // The first call applies 0.9 and moves this 3 into twoStepFirstCountdown, leaving 0 here.
    // Calls two and three only count down to 1, and call four applies 0.5, for a total of 0.9 x
    // 0.5 = 0.45.
    v.twoStepSecondCountdown = 3;
    v.twoStepSecondFactor = 0.5f;
    const Voice before = v;
    runDelayedPartialChanges(v, *pass);
    EXPECT_EQ(v.twoStepFirstCountdown, 3);
    EXPECT_EQ(v.twoStepSecondCountdown, 0);
    runDelayedPartialChanges(v, *pass);
    runDelayedPartialChanges(v, *pass);
    expectRotationScaled(before, v, 2, 0.9);
    runDelayedPartialChanges(v, *pass);
    expectRotationScaled(before, v, 2, 0.45);
}

TEST_F(PartialStateStagesTest, MixFadesAndTheKickFadeIn) {
    Voice& v = play(50);
    v.onsetRampFrames = 2;
    v.onsetRampCount = 1;
    v.onsetRampPartials[0] = 3;
    v.onsetRampFactor = 0.5f;
    v.key100FadeIndex = 5;
    v.key100FadeStart = 1;
    v.key100FadeEnd = 3;
    v.key100FadeFactor = 0.5f;
    v.kickPartial = 8;
    // kickRampFrame is not set here: the counts below rely on play having left it at 0 for this
    // key.
    v.kickFadeStart = 2;
    v.kickFadeEnd = 6;
    v.kickFadeWeights[0] = 1.0f;
    v.kickFadeWeights[1] = 2.0f;
    v.kickFadeWeights[2] = 3.0f;
    const Voice before = v;
    for (int i = 0; i < 4; ++i) {
        runDelayedPartialChanges(v, *pass);
    }
    // The onset ramp ran two frames; the key-100 fade ran once the counter passed 1 (2, 3).
    EXPECT_FLOAT_EQ(v.mixA[3], before.mixA[3] * 0.25f);
    EXPECT_FLOAT_EQ(v.mixC[3], before.mixC[3] * 0.25f);
    EXPECT_FLOAT_EQ(v.mixB[5], before.mixB[5] * 0.25f);
    // Four calls were made, yet the counter stands at key100FadeEnd: it stops there.
    EXPECT_EQ(v.key100FadeFrame, 3);
    // Kick counter 4: u = (4 - 2) / 4, smoothstep 0.5.
    EXPECT_FLOAT_EQ(v.mixA[8], 0.5f);
    EXPECT_FLOAT_EQ(v.mixB[8], 1.0f);
    EXPECT_FLOAT_EQ(v.mixC[8], 1.5f);
    // Two more calls bring the counter to 6, the end of the fade, where the full weight of 3 is
    // reached.
    runDelayedPartialChanges(v, *pass);
    runDelayedPartialChanges(v, *pass);
    EXPECT_FLOAT_EQ(v.mixC[8], 3.0f);
}

TEST_F(PartialStateStagesTest, Key60CounterRunsForTwoSecondsOnKey60Only) {
    Voice& v60 = play(60);
    Voice& v61 = play(61);
    // All the optional stages are off, so the age counter alone must keep this gate open for key
    // 60.
    EXPECT_TRUE(usesPartialStateStages(v60));
    // Two frames short of the end but three calls: 95998, 95999, 96000, and the third call must
    // not pass 96000.
    v60.key60AgeFrames = framesAt(2.0) - 2;
    advanceKey60Counter(v60, *pass);
    advanceKey60Counter(v60, *pass);
    advanceKey60Counter(v60, *pass);
    EXPECT_EQ(v60.key60AgeFrames, framesAt(2.0));
    advanceKey60Counter(v61, *pass);
    EXPECT_EQ(v61.key60AgeFrames, 0);
}

} // namespace
} // namespace kiro
