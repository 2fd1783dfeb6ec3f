// The stages on a voice's partial sums, on real notes with single stages switched on
// field by field: spot values of the stages' formulas, their gates and their ends, and
// an invariant sweep with every stage on.
#include <cmath>
#include <cstring>
#include <vector>

#include "partial_stage_test_support.h"

namespace kiro {
namespace {

using PartialSumStagesTest = PartialStageTest;

// Both values are exact in float and differ from each other, so untouched sums can be compared
// with == and swapped sums are noticed.
constexpr float kA = 0.25f;
constexpr float kB = -0.5f;

// Expects the frame's sums to be (kA, kB) plus w times the listed partials' contributions.
void expectSums(const VoiceFrame& frame, const Voice& v, std::initializer_list<int> partials, double w) {
    // The contributions are read from the voice after the stages have run, so this check suits
    // only stages that leave the partial states and mix weights alone.
    double a = kA;
    double b = kB;
    for (int k : partials) {
        a += w * PartialStageTest::contributionA(v, k);
        b += w * PartialStageTest::contributionB(v, k);
    }
    // The tolerance is absolute near zero and grows with the sum, since the stages add in float
    // and the expectation is built in double.
    EXPECT_NEAR(frame.partialSumA, a, 1e-6 * (1.0 + std::fabs(a)));
    EXPECT_NEAR(frame.partialSumB, b, 1e-6 * (1.0 + std::fabs(b)));
}

TEST_F(PartialSumStagesTest, AVoiceWithNoStageOnIsLeftAlone) {
    Voice& v = play(50);
    ASSERT_EQ(partialSumStageMask(v, *pass), 0u);
    ASSERT_FALSE(usesPartialStateStages(v));
    const Voice before = v;
    const VoiceFrame frame = sumStages(v, kA, kB);
    EXPECT_EQ(frame.partialSumA, kA);
    EXPECT_EQ(frame.partialSumB, kB);
    // 1 is the neutral value of the three frame factors; a stage that is off must not leave
    // anything else in them.
    EXPECT_EQ(frame.gainProduct, 1.0f);
    EXPECT_EQ(frame.releaseFade, 1.0f);
    EXPECT_EQ(frame.key61FundamentalCurve, 1.0f);
    // Not even a frame counter may move while the mask is 0.
    EXPECT_EQ(std::memcmp(&before, &v, sizeof(Voice)), 0);
}

TEST_F(PartialSumStagesTest, Key93CurveAddsItsValueTimesThePartials) {
    for (const float value : {0.0f, 1.0f}) {
        Voice& v = play(93);
        v.key93PartialFirst = 1;
        v.key93PartialSecond = 4;
        // With all the points equal, the curve reads the same value wherever the frame falls
        // between them, so the test does not depend on the time points.
        std::fill(std::begin(v.key93SetValues), std::end(v.key93SetValues), value);
        // The stage is gated by its partial index and not by its curve: the mask is set for the
        // value 0 too, where nothing is added to the sums.
        ASSERT_NE(partialSumStageMask(v, *pass), 0u);
        v.key93CurveFrame = framesAt(0.5);
        expectSums(sumStages(v, kA, kB), v, {1, 4}, value);
    }
}

TEST_F(PartialSumStagesTest, APartialIndexOfMinusOneSkipsOnlyThatPartial) {
    Voice& v = play(62);
    v.key62PartialFirst = 2;
    v.key62PartialSecond = -1;
    v.key62CurveGains[2] = 0.5f;
    // A different gain at the next point, so that reading one point too far would show.
    v.key62CurveGains[3] = 0.9f;
    v.key62CurveFrame = framesAt(0.27);  // position (0.27 - 0.07) x 10 = 2
    expectSums(sumStages(v, kA, kB), v, {2}, 0.5);
}

TEST_F(PartialSumStagesTest, Key61FundamentalCurveFollowsItsTimePoints) {
    Voice& v = play(61);
    v.fundamentalCurveOffset = v.partialCount1;
    v.decayAgeFrames = framesAt(0.3);  // segment 0.26 to 0.46, fraction 0.2
    const VoiceFrame frame = sumStages(v, kA, kB);
    // (0.3 - 0.26) / 0.2 = 0.2 of the way from 0.832 to 0.716 gives 0.8088.
    const double w = 0.832 + 0.2 * (0.716 - 0.832);
    EXPECT_NEAR(frame.key61FundamentalCurve, w, 1e-4);
    EXPECT_EQ(v.fundamentalCurveSegment, 1);
    // The sums already hold both partials at full weight, so the stage adds w - 1, here -0.1912
    // times each, to bring them down to w.
    expectSums(frame, v, {0, v.partialCount1}, w - 1.0);

    // Other keys give the curve to no one.
    Voice& v64 = play(64);
    v64.fundamentalCurveOffset = v64.partialCount1;
    EXPECT_EQ(sumStages(v64, kA, kB).key61FundamentalCurve, 1.0f);
}

TEST_F(PartialSumStagesTest, MarkedPartialsAddTheirGainAndEnd) {
    Voice& v = play(50);
    v.markCount = 1;
    v.markPartialIndex[0] = 3;
    v.markGain[0] = 1.5f;
    // A step of 1 holds the gain steady, so the added weight is exactly 1.5 - 1 = 0.5.
    v.markGainStep[0] = 1.0f;
    expectSums(sumStages(v, kA, kB), v, {3}, 0.5);

    // Keys 68 and 69 end the stage at 1.18 s while the key is held.
    Voice& v68 = play(68);
    v68.markCount = 2;
    // One frame past the end, so a single call must clear markCount, which takes the stage out of
    // later frames.
    v68.key68CurveTimer = framesAt(1.18) + 1;
    sumStages(v68, kA, kB);
    EXPECT_EQ(v68.markCount, 0);

    // Every key ends it 0.16 s after release.
    v.keyHeld = 0;
    // The release time of the marks is read from this counter on key 50 too, despite its name. It
    // starts one frame early, so the single call below reaches the end.
    v.key36EnergyFrame = framesAt(0.16) - 1;
    sumStages(v, kA, kB);
    EXPECT_EQ(v.markCount, 0);
}

TEST_F(PartialSumStagesTest, PairedPartialWaitsForItsFirstPointAndEndsAtItsLast) {
    Voice& v = play(70);  // time points 0.22 to 2.2 s
    v.pairedPartialFirst = 1;
    v.pairedPartialSecond = v.partialCount1 + 1;
    v.pairedPartialGains[0] = 0.0f;
    v.pairedPartialGains[1] = 1.0f;
    // Before 0.22 s the stage adds nothing but must still count its frames, or it would never
    // reach its first point.
    expectSums(sumStages(v, kA, kB), v, {}, 0.0);
    EXPECT_EQ(v.pairedCurveFrame, 1);

    // (0.32 - 0.22) / 0.2 = 0.5, halfway from gain 0 to gain 1. Here the curve value itself is the
    // weight added, not the value minus 1.
    v.pairedCurveFrame = framesAt(0.32);  // halfway between 0.22 and 0.42
    expectSums(sumStages(v, kA, kB), v, {1, v.partialCount1 + 1}, 0.5);

    v.pairedCurveFrame = framesAt(2.2) + 1;
    expectSums(sumStages(v, kA, kB), v, {}, 0.0);
    // Index -1 is the off state, so the stage drops out by itself after its last point.
    EXPECT_EQ(v.pairedPartialFirst, -1);
}

TEST_F(PartialSumStagesTest, Key108CurveReadsItsLastPointAtTheEnd) {
    Voice& v = play(108);
    v.key108Count = 1;
    v.key108Partials[0] = 0;
    std::fill(std::begin(v.key108Curve), std::end(v.key108Curve), 1.0f);
    // The points at 1 change nothing and only the last one does: the added weight is 2 - 1 = 1,
    // and a read of an earlier point or between two points would give less.
    v.key108Curve[29] = 2.0f;
    v.key108Frame = framesAt(0.45) + 1;  // stopped: 450 ms is point 29
    expectSums(sumStages(v, kA, kB), v, {0}, 1.0);
}

TEST_F(PartialSumStagesTest, Key68PairRunsItsLastSegmentToTheCounterEnd) {
    Voice& v = play(68);
    v.key68PairPartials[0] = 2;
    v.key68PairPartials[1] = -1;
    // The segment is set by hand to match the frame set below. 1.796 s lies halfway through it, so
    // the weight is 0.2 + 0.5 x (0.6 - 0.2) = 0.4.
    v.key68PairSegment = 9;
    v.key68PairCurve[9] = 0.2f;
    v.key68PairCurve[10] = 0.6f;
    v.key68PairFrame = framesAt(1.796);
    expectSums(sumStages(v, kA, kB), v, {2}, 0.4);
}

TEST_F(PartialSumStagesTest, PairBoostFadeKeepsTheEnergyAfterRelease) {
    Voice& v = play(40);
    v.pairBoostCounter = 0;
    v.secondStringOffset = v.partialCount1;
    EXPECT_EQ(sumStages(v, kA, kB).releaseFade, 1.0f);

    v.keyHeld = 0;
    // The ratio is the square root of shaped over plain energy, sqrt(4 / 1) = 2. As e falls from 1
    // to 0, releaseFade moves from 1 towards that ratio, so it is 1.5 at e = 0.5.
    v.pairBoostEnergyPlain = 1.0;
    v.pairBoostEnergyShaped = 4.0;
    EXPECT_FLOAT_EQ(sumStages(v, kA, kB).releaseFade, 1.0f);  // e = 1 in the first released frame
    EXPECT_FLOAT_EQ(v.pairBoostRatio, 2.0f);
    v.pairBoostReleaseFrames = framesAt(0.11);  // e = 0.5
    EXPECT_NEAR(sumStages(v, kA, kB).releaseFade, 1.5f, 1e-3);
}

TEST_F(PartialSumStagesTest, Key37CurveGivesTheStartGain) {
    Voice& v = play(37);
    v.key37Frame = 0;
    v.key37Curve[0] = 0.7f;
    v.key37Curve[1] = 0.9f;
    // This stage works through the frame's gain factor: frame 0 reads the first point unchanged,
    // and the midpoint of 0.7 and 0.9 gives 0.8.
    EXPECT_FLOAT_EQ(sumStages(v, kA, kB).gainProduct, 0.7f);
    v.key37Frame = framesAt(0.0245);  // halfway between 0.009 and 0.04
    EXPECT_NEAR(sumStages(v, kA, kB).gainProduct, 0.8f, 1e-3);
}

// Switches every stage on with moderate values, on the partials the note has.
void switchOnEveryStage(Voice& v) {
    const int32_t p1 = v.partialCount1;
    // The highest partial the note uses, kept at 0 or above should both counts be 0.
    const int32_t last = std::max(v.partialCount1 + v.partialCount2 - 1, 0);
    // High notes may have few partials, so wanted indices are capped at the last one and can
    // coincide there.
    auto partial = [&](int32_t k) { return std::min(k, last); };
    // Short countdowns, so that these changes fire within the first few frames of the render.
    v.trebleExtraCountdown = 2;
    v.trebleExtraFirst = 0;
    v.trebleExtraEnd = last + 1;
    v.perEntryDecayCountdown = 3;
    v.perEntryDecayCount = 1;
    v.perEntryDecayFactors[0] = 0.999f;
    v.onsetRampFrames = 50;
    v.onsetRampCount = 1;
    v.onsetRampFactor = 0.999f;
    v.markCount = 2;
    v.markPartialIndex[1] = partial(2);
    v.markTimer = 0;
    // One mark follows its curve and the other fades, so both kinds run in the same note.
    v.markFollowsCurve[0] = 1;
    v.markFades[1] = 1;
    for (int j = 0; j < 2; ++j) {
        v.markGain[j] = 1.2f;
        v.markGainStep[j] = 0.9999f;
        for (float& c : v.markCurves[j]) c = 1.3f;
    }
    v.key68CurveTimer = 0;
    std::fill(std::begin(v.key68Curve), std::end(v.key68Curve), 1.1f);
    v.key67Count = 1;
    v.key67Smoothing = 0.01f;
    v.timedSetCount = 1;
    v.timedSetHarmonics[0] = 2;
    for (auto& row : v.timedSetCurves) std::fill(std::begin(row), std::end(row), 0.3f);
    v.releaseSetCount = 1;
    v.releaseSetHarmonics[0] = 1;
    v.releaseSetSmoothing = 0.01f;
    v.releaseSetWeight = 1.0f;
    v.heldSetCount = 2;
    v.heldSetHarmonics[1] = 5;
    v.heldSetPartials[1] = partial(3);
    v.heldSetSmoothing = 0.01f;
    v.heldSetWeight = 1.0f;
    v.key34SplitPartial = partial(1);
    v.key34SplitWeight = 0.1f;
    v.fundamentalCurveOffset = partial(p1);
    v.key61Decay = 0.9999f;
    v.key69SwellWeight = 1.0f;
    v.key64RampWeight = 1.0f;
    v.key41PartialCount = 1;
    v.key41DampRate = 1.0f;
    v.key93PartialFirst = 0;
    v.key64PartialFirst = 0;
    std::fill(std::begin(v.key64SetGains), std::end(v.key64SetGains), 0.5f);
    v.partialPairsWeight = 1.0f;
    v.partialPairs[0][0] = 0;
    v.partialPairs[1][1] = partial(p1);
    v.partialPairs[2][0] = partial(1);
    v.key80PairDepth = 0.5f;
    v.key81PairDepth = 0.5f;
    v.key87PairDepth = 0.5f;
    v.coefSetCount = 2;
    v.coefSets.partialMap[0][0] = 1;
    v.coefSets.partialMap[1][0] = partial(p1 + 1);
    for (auto& row : v.coefSets.gainCurves) std::fill(std::begin(row), std::end(row), 0.2f);
    v.key67PartialIndices[0][0] = 0;
    v.key62PartialFirst = 0;
    v.key56Frame = 0;
    v.key56PartialCount = p1;
    v.pairBoostCounter = 0;
    v.pairBoostSmoothing = 0.999;
    v.secondStringOffset = p1;
    for (auto& row : v.pairBoostGains) row[0] = row[1] = 0.3f;
    v.boostCounter = 0;
    for (auto& row : v.boostGains) row[0] = row[1] = row[2] = 0.2f;
    v.key37Frame = 0;
    v.key37PartialCount = p1;
    v.key37ReleaseFrames = 0;
    v.key37State = 0;
    v.key37LiftDecay = 0.99999f;
    std::fill(std::begin(v.key37Curve), std::end(v.key37Curve), 1.0f);
    std::fill(std::begin(v.key37ModeGains), std::end(v.key37ModeGains), 1.1f);
    std::fill(std::begin(v.key37LevelAtEngage), std::end(v.key37LevelAtEngage), 0.9f);
    for (auto& row : v.key37PairGains) row[0] = row[1] = 0.2f;
    v.loudPairPartials[0][0] = 0;
    // Filling the last slot as well as the first makes the stage walk its whole table.
    v.loudPairPartials[7][1] = partial(4);
    v.key54FastDecay = 0.999f;
    v.key54Decay = 0.999f;
    v.key54Frames = 10;
    v.key56PairPartials[0][0] = 0;
    v.bassPairPartials[0][0] = 1;
    // This table holds the partial index plus one, with 0 for an unused entry, where the other
    // pair tables use -1. So the 1 above means partial 0, and the + 1 here has to come after the
    // cap.
    v.bassPairPartials[11][1] = partial(p1) + 1;
    v.midPairPartials[0] = 0;
    v.key61SixthPartials[0] = partial(5);
    v.key61FastDecay = 0.999f;
    v.key82PairPartials[0] = 0;
    v.key68PairPartials[0] = 1;
    v.pairedPartialFirst = 0;
    v.pairedPartialAngle1 = 1.0f;
    v.pairedPartialAngle2 = 2.0f;
    v.key89Partial = 0;
    v.key89Depth = 0.5f;
    v.key89ThirdDepth = 0.5f;
    v.key102ShapedCount = 1;
    v.key102FirstDepth = 0.5f;
    v.key102SecondDepth = 0.5f;
    v.key100PartialCount = 1;
    v.key36RotCount = 1;
    v.key79Count = 1;
    v.key79Depth = 0.5f;
    v.key108Count = 1;
    std::fill(std::begin(v.key108Curve), std::end(v.key108Curve), 1.2f);
    std::fill(std::begin(v.key108LateCurve), std::end(v.key108LateCurve), 0.9f);
    v.trebleEnvelopeRateA = 0.001f;
    v.trebleEnvelopeSin = 0.1f;
    // Matches the sine above: cos - 1 is about -0.1 x 0.1 / 2 = -0.005, so the two describe one
    // small rotation.
    v.trebleEnvelopeCosMinusOne = -0.005f;
    v.trebleEnvelopeRateB = 0.001f;
    v.trebleEnvelopeA = -0.2f;
    v.trebleEnvelopeB = 0.1f;
    v.trebleEnvelopeC = -0.1f;
}

TEST_F(PartialSumStagesTest, EveryKeyWithEveryStageOnStaysFinite) {
    constexpr int kBlock = 128;
    std::vector<float> left(kBlock);
    std::vector<float> right(kBlock);
    for (int key = 21; key <= 108; ++key) {
        // Clears the voices of the key before, so the output and the search below concern this key
        // alone.
        engine->reset();
        switchOnEveryStage(play(key, 0.8f));
        Voice* v = nullptr;
        for (Voice& candidate : engine->voices) {
            if (candidate.key == key) v = &candidate;
        }
        // play only records a failure when no voice is found and returns voices[0]; this assertion
        // stops the test in that case.
        ASSERT_NE(v, nullptr);
        // 0.27 s held, then released.
        for (int block = 0; block < 200 && v->key >= 0; ++block) {
            // Block 100 starts at frame 12800. The release is set on the voice directly and not
            // through a note-off, and the outer loop ends early once the voice gives up its key.
            if (block == 100) v->keyHeld = 0;
            engine->renderBlock(left.data(), right.data(), kBlock);
            for (int i = 0; i < kBlock; ++i) {
                ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << "key " << key << " block " << block;
            }
        }
        for (int k = 0; k < kVoicePartials; ++k) {
            // A rotation of length 1 or more would keep its partial from ever decaying, which half
            // a second of finite output could hide. Every slot is checked, including those the
            // note does not use.
            ASSERT_LT(std::hypot(v->rotRe[k], v->rotIm[k]), 1.0f) << "key " << key << " partial " << k;
        }
    }
}

} // namespace
} // namespace kiro
