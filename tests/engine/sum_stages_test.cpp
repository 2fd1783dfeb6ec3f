// The stages on a voice's partial sums around the frame gain (groups S and F): each one
// switched on alone on a real note and compared with its formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/voice_stages.h"
#include "frame_stage_test_support.h"

namespace kiro {
namespace {

using SumStagesTest = FrameStageTest;

constexpr double kTol = 2e-6;

// Key 48 at a soft middle velocity uses none of these stages: sums and voice stay exactly
// as they are.
TEST_F(SumStagesTest, KeyWithoutStagesLeavesSumsAndVoiceUnchanged) {
    const auto before = std::make_unique<Voice>();
    copyVoice(*before, *voice);
    for (int i = 0; i < 2000; ++i) {
        VoiceFrame frame = frameWith(0.3f, -0.7f, 0.9f);
        runSums(frame);
        voice->channelA = 0.11f;
        voice->channelB = -0.4f;
        runChannelStages(*engine, *voice, *pass, frame);
        ASSERT_EQ(frame.partialSumA, 0.3f);
        ASSERT_EQ(frame.partialSumB, -0.7f);
        ASSERT_EQ(voice->channelA, 0.11f);
        ASSERT_EQ(voice->channelB, -0.4f);
    }
    voice->channelA = before->channelA;
    voice->channelB = before->channelB;
    EXPECT_EQ(std::memcmp(before.get(), voice, sizeof(Voice)), 0);
}

// S1: key 103 moves A towards key103GainInverse and B towards key103Gain in a window
// that is full from 50 ms and gone at 0.3 s.
TEST_F(SumStagesTest, Key103WindowScalesSums) {
    startNote(103, 0.6f);
    voice->key103GainInverse = 0.5f;
    voice->key103Gain = 2.0f;
    struct Case { double t; double w; };
    for (const Case c : {Case{0.0, 0.0}, Case{0.03, 0.2}, Case{0.1, 1.0}, Case{0.29, 0.1538461538}}) {
        voice->key103Frame = framesAt(c.t);
        VoiceFrame frame = frameWith(1.0f, 1.0f);
        runSums(frame);
        const double t = framesAt(c.t) / kRate;
        const double w = std::clamp(std::min((t - 0.025) * 40.0, (0.3 - t) * 15.38461538), 0.0, 1.0);
        EXPECT_NEAR(w, c.w, 1e-3);
        EXPECT_NEAR(frame.partialSumA, 1.0 - 0.5 * w, kTol) << c.t;
        EXPECT_NEAR(frame.partialSumB, 1.0 + 1.0 * w, kTol) << c.t;
        EXPECT_EQ(voice->key103Frame, framesAt(c.t) + 1);
    }
    voice->key103Frame = framesAt(0.3);
    VoiceFrame frame = frameWith(1.0f, 1.0f);
    runSums(frame);
    EXPECT_EQ(frame.partialSumA, 1.0f);
    EXPECT_EQ(voice->key103Frame, framesAt(0.3));
}

// S2: each pair follows its five-point curve; key 71 bends the first pair by its own
// curve, whose level falls at 40 per second after the release.
TEST_F(SumStagesTest, GroupGainPairsFollowTheirCurves) {
    voice->groupGainPartials[0][0] = 0;
    voice->groupGainPartials[0][1] = 10;
    voice->groupGainPartials[1][0] = 3;
    voice->groupGainPartials[1][1] = -1;  // skipped
    for (int i = 0; i < 15; ++i) voice->groupGainsA[i] = 1.0f + 0.1f * i;
    voice->key76AgeFrames = framesAt(0.3432);  // on point 2
    VoiceFrame frame = frameWith(0.0f, 0.0f);
    runSums(frame);
    const double t = framesAt(0.3432) / kRate;
    const double f = (t - 0.1832) / (0.3432 - 0.1832);
    const double v0 = (1.1 + 0.1 * f) - 1.0;
    const double v1 = (1.6 + 0.1 * f) - 1.0;
    EXPECT_NEAR(frame.partialSumA, v0 * (contributionA(0) + contributionA(10)) + v1 * contributionA(3), 1e-5);
    EXPECT_NEAR(frame.partialSumB, v0 * (contributionB(0) + contributionB(10)) + v1 * contributionB(3), 1e-5);
    EXPECT_EQ(voice->key76AgeFrames, framesAt(0.3432) + 1);

    // Key 71, released: the bend's level falls by 40 / fs per frame.
    startNote(71, 0.6f);
    voice->groupGainPartials[0][0] = 2;
    for (int i = 0; i < 5; ++i) voice->groupGainsA[i] = 1.0f;
    for (int i = 0; i < 15; ++i) voice->groupGainsB[i] = 1.5f;
    voice->keyHeld = 0;
    voice->key71CurveLevel = 0.5f;
    voice->key76AgeFrames = framesAt(1.0);
    frame = frameWith(0.0f, 0.0f);
    runSums(frame);
    const double level = 0.5 - 40.0 / kRate;
    EXPECT_NEAR(voice->key71CurveLevel, level, 1e-7);
    EXPECT_NEAR(frame.partialSumA, 0.5 * level * contributionA(2), 1e-6);
}

// S3 to S8 at a spot time each: the weight of the stage's partials from its formula.
TEST_F(SumStagesTest, PartialPairStagesAddTheirWeights) {
    // S3 at 0.2 s: window a is full, b and d5 are zero, d9 is zero too.
    voice->key85Partials[0] = 1;
    voice->key85Partials[1] = 12;
    voice->key85DepthA = 0.5f;
    voice->key85DepthB = 0.0f;
    voice->pairDipFrame = framesAt(0.2);
    VoiceFrame frame = frameWith(0.0f, 0.0f);
    runSums(frame);
    EXPECT_NEAR(frame.partialSumA, -0.5 * (contributionA(1) + contributionA(12)), 1e-6);
    EXPECT_NEAR(frame.partialSumB, -0.5 * (contributionB(1) + contributionB(12)), 1e-6);
    voice->key85Partials[0] = -1;

    // S4 at 0.4 s on the key-60 counter: weight 0.22 d g x depth, d = (0.48 - 0.4) x 7.14.
    voice->key60Partials[0] = 2;
    voice->key60Depth = 0.8f;
    voice->key60AgeFrames = framesAt(0.4);
    frame = frameWith(0.0f, 0.0f);
    runSums(frame);
    const double u = framesAt(0.4) / kRate;
    EXPECT_NEAR(frame.partialSumA, 0.22 * (0.48 - u) * 7.142857143 * 0.8 * contributionA(2), 1e-6);
    EXPECT_EQ(voice->key60AgeFrames, framesAt(0.4));  // counted elsewhere
    voice->key60Partials[0] = -1;

    // S7 at 0.45 s: halfway between points 1 and 2 of the key-84 curve, level 1.
    voice->key84Partials[0] = 4;
    for (int i = 0; i < 26; ++i) voice->key84Gains[i] = 1.0f + 0.2f * i;
    voice->key84CurveFrame = 21600;  // 0.45 s
    frame = frameWith(0.0f, 0.0f);
    runSums(frame);
    EXPECT_NEAR(frame.partialSumA, 0.2 * 1.0 * contributionA(4), 1e-6);  // pos = 1: gain 1.2
    voice->key84Partials[0] = -1;

    // S8 at 0.1 s: a = (0.1 - 0.055) x 8.33, each listed partial cut by a x depth.
    voice->key70BandCount = 2;
    voice->key70BandPartials[0] = 5;
    voice->key70BandPartials[1] = 6;
    voice->key70BandDepth = 0.5f;
    voice->onsetCutFrame = 4800;
    frame = frameWith(0.0f, 0.0f);
    runSums(frame);
    EXPECT_NEAR(frame.partialSumA, -0.375 * 0.5 * (contributionA(5) + contributionA(6)), 1e-6);
    EXPECT_EQ(voice->onsetCutFrame, 4801);
}

// S5: the third gain scales both sums, the first and second act on their harmonic pairs
// relative to it; the first pair's share follows the fundamental curve of the frame.
TEST_F(SumStagesTest, Key61CurveScalesSumsAndPairs) {
    startNote(61, 0.9f);
    // Only the first string's pairs: note-on also stores the second string's.
    voice->key61Partials[0][0] = 0;
    voice->key61Partials[1][0] = 1;
    voice->key61Partials[0][1] = -1;
    voice->key61Partials[1][1] = -1;
    for (int s = 0; s < 15; ++s) {
        voice->key61Gains[s][0] = 1.5f;
        voice->key61Gains[s][1] = 0.5f;
        voice->key61Gains[s][2] = 0.8f;
    }
    voice->key61CurveFrame = framesAt(0.5);
    VoiceFrame frame = frameWith(1.0f, 2.0f);
    frame.key61FundamentalCurve = 0.5f;
    runPreGainSumStages(*engine, *voice, *pass, frame);
    EXPECT_NEAR(frame.partialSumA, 0.8 + 0.7 * 0.5 * contributionA(0) - 0.3 * contributionA(1), 1e-6);
    EXPECT_NEAR(frame.partialSumB, 1.6 + 0.7 * 0.5 * contributionB(0) - 0.3 * contributionB(1), 1e-6);
    EXPECT_EQ(voice->key61CurveSegment, 9);  // 0.44 < 0.5 <= 0.57
}

// S6: the first pair is raised by p and twisted by q, the second raised by u x depth.
TEST_F(SumStagesTest, Key62TwistAtFullWeight) {
    voice->key62Partials[0][0] = 3;
    voice->key62Partials[1][0] = 7;
    voice->key62Depths[0] = 0.5f;
    voice->key62Depths[1] = 0.25f;
    voice->key62Weight = 1.0f;
    voice->key62TwistFrame = framesAt(0.02);  // u = 1
    VoiceFrame frame = frameWith(0.0f, 0.0f);
    runSums(frame);
    const int k = 3;
    const double p = 0.5;
    const double q = 1.5;
    const double re = voice->stateRe[k], im = voice->stateIm[k];
    const double ma = voice->mixA[k], mb = voice->mixB[k], mc = voice->mixC[k];
    const double a = im * ma * (p - 0.22 * q) + 0.25 * contributionA(7);
    const double b = (mc * re + mb * im) * p + q * (re * (0.98 * mc + 0.63 * mb - mc) + im * (0.98 * mb - 0.63 * mc - mb)) +
                     0.25 * contributionB(7);
    EXPECT_NEAR(frame.partialSumA, a, 1e-6);
    EXPECT_NEAR(frame.partialSumB, b, 1e-6);
}

// F1: key 104, the onset cut of the rotation list, the two-step list on its curve, whose
// last point returns to 1 as the stage ends, and the two fixed curves of the sums.
TEST_F(SumStagesTest, Key104Stages) {
    startNote(104, 0.9f);
    voice->rotationListCount = 1;
    voice->rotationListPartials[0] = 2;
    voice->twoStepDecayCount = 1;
    voice->twoStepDecayPartials[0] = 5;
    voice->key104Gains[0] = 2.0f;
    voice->key104Gains[1] = 0.5f;
    voice->key104Gains[2] = 3.0f;
    voice->key104Level = 0.0f;
    struct Case { double t; double gain; };  // gain of the two-step list at t
    for (const Case c : {Case{0.0, 2.0}, Case{0.0416, 0.5}, Case{0.1016, 3.0}, Case{0.1308, 2.0}, Case{0.159, 1.0}}) {
        voice->keyStageFrame = framesAt(c.t);
        VoiceFrame frame = frameWith(0.0f, 0.0f, 0.5f);
        runSums(frame);
        const double t = framesAt(c.t) / kRate;
        const double cut = std::clamp((0.065 - t) * 22.22222222, 0.0, 1.0) * 0.5 * 0.58;
        EXPECT_NEAR(frame.partialSumA, -cut * contributionA(2) + (c.gain - 1.0) * 0.5 * contributionA(5), 2e-3) << c.t;
        EXPECT_EQ(voice->keyStageFrame, framesAt(c.t) + 1);
    }
    // Both sums on their curves: at 0.036 s the a-gain 1.63 and the b-gain 1.24.
    voice->key104Level = 0.5f;
    voice->twoStepDecayCount = 0;
    voice->rotationListCount = 0;
    voice->keyStageFrame = 1728;  // exactly 0.036 s
    VoiceFrame frame = frameWith(1.0f, 1.0f);
    runSums(frame);
    EXPECT_NEAR(frame.partialSumA, 1.315, 1e-6);
    EXPECT_NEAR(frame.partialSumB, 1.12, 1e-6);
}

// F2 and F3 on a curve point (t = 0.0625 s): the rotation-list partial reweighted by the
// rows' values there.
TEST_F(SumStagesTest, Key105And108RotationList) {
    startNote(105, 0.9f);
    voice->rotationListCount = 1;
    voice->rotationListPartials[0] = 4;
    voice->keyStageFrame = 3000;  // 0.0625 s
    VoiceFrame frame = frameWith(0.0f, 0.0f, 0.5f);
    runSums(frame);
    const double q = 1.0, p = 1.819;
    const double wa = (0.55 * q - 1.0) * 0.5, wc = ((-0.642 + 1.0) * p - 1.0) * 0.5, ws = 0.934 * p * 0.5;
    const int k = 4;
    EXPECT_NEAR(frame.partialSumA, wa * contributionA(k), 1e-6);
    EXPECT_NEAR(frame.partialSumB,
                wc * contributionB(k) + ws * (double(voice->mixB[k]) * voice->stateRe[k] - double(voice->mixC[k]) * voice->stateIm[k]),
                1e-6);

    startNote(108, 0.9f);
    voice->rotationListCount = 1;
    voice->rotationListPartials[0] = 4;
    voice->keyStageFrame = 3000;
    frame = frameWith(0.0f, 0.0f, 2.0f);
    runSums(frame);
    EXPECT_NEAR(frame.partialSumA, (0.742 - 1.0) * 2.0 * contributionA(4), 1e-6);
    EXPECT_NEAR(frame.partialSumB, (1.348 - 1.0) * 2.0 * contributionB(4), 1e-6);
}

// F4, F5 and F8: countdown gains of both sums, each switching itself off at 0.
TEST_F(SumStagesTest, CountdownGains) {
    voice->onsetTiltFrames = 10;
    voice->onsetTiltStep = 0.01f;
    VoiceFrame frame = frameWith(1.0f, 2.0f);
    runSums(frame);
    EXPECT_NEAR(frame.partialSumA, 0.9, 1e-6);
    EXPECT_NEAR(frame.partialSumB, 1.8, 1e-6);
    EXPECT_EQ(voice->onsetTiltFrames, 9);
    voice->onsetTiltFrames = 0;

    // F5: nothing while |20 x| >= 1; the largest factor at n = 0.05 fs.
    voice->key24BumpDepth = 0.29f;
    for (const int32_t n : {7000, 4800, 2400, 1}) {
        voice->key24BumpFrames = n;
        frame = frameWith(1.0f, 1.0f);
        runSums(frame);
        const double x = n / kRate - 0.05;
        const double y = std::fabs(20.0 * x) < 1.0 ? 1.0 - 400.0 * x * x : 0.0;
        EXPECT_NEAR(frame.partialSumA, 1.0 + y * y * 0.29, 1e-6) << n;
        EXPECT_EQ(voice->key24BumpFrames, n - 1);
    }
    EXPECT_NEAR(1.0 + 0.29, 1.29, 0.0);
    voice->key24BumpFrames = 0;

    // F8: full gain until the last 4 ms, then linear to the last frame.
    voice->listedKeyGain = 0.5f;
    for (const int32_t n : {1000, 96}) {
        voice->listedKeyFrames = n;
        frame = frameWith(1.0f, 1.0f);
        runSums(frame);
        EXPECT_NEAR(frame.partialSumA, std::min(250.0 * n / kRate, 1.0) * 0.5 + 1.0, 1e-6);
    }
    // Off after the countdown.
    voice->listedKeyFrames = 0;
    frame = frameWith(1.0f, 1.0f);
    runSums(frame);
    EXPECT_EQ(frame.partialSumA, 1.0f);
}

// F6 and F7: the rings add a rotating oscillator that rises as its envelope falls; a
// reference in double precision over the whole countdown.
TEST_F(SumStagesTest, RingsFollowTheirReference) {
    voice->ring5649Frames = framesAt(0.8);
    voice->ring5649State[0] = 1.0;
    voice->ring5649State[1] = 0.0;
    voice->ring5649Rot[0] = std::cos(0.7);
    voice->ring5649Rot[1] = std::sin(0.7);
    voice->ring5649Envelope = 1.0;
    voice->ring5649EnvelopeCoef = std::exp(-1.0 / (0.001 * kRate));
    for (int j = 0; j < 4; ++j) {
        voice->ring5649Mix[j][0] = 0.1 * (j + 1);
        voice->ring5649Mix[j][1] = -0.05 * j;
        voice->ring5649Mix[j][2] = 0.02;
    }
    const double points[4] = {0.03, 0.06, 0.14, 0.27};
    double re = 1.0, im = 0.0, amp = 1.0;
    for (int32_t n = framesAt(0.8); n > 0; --n) {
        VoiceFrame frame = frameWith(0.0f, 0.0f);
        runSums(frame);
        const double t = (framesAt(0.8) - n) / kRate;
        const int s = t < points[1] ? 0 : (t < points[2] ? 1 : 2);
        const double f = std::clamp((t - points[s]) / (points[s + 1] - points[s]), 0.0, 1.0);
        const auto at = [&](int c) { return voice->ring5649Mix[s][c] + (voice->ring5649Mix[s + 1][c] - voice->ring5649Mix[s][c]) * f; };
        ASSERT_NEAR(frame.partialSumA, at(0) * im * (1.0 - amp), 1e-6) << n;
        ASSERT_NEAR(frame.partialSumB, (at(2) * re + at(1) * im) * (1.0 - amp), 1e-6) << n;
        const double r = re;
        re = std::cos(0.7) * r - std::sin(0.7) * im;
        im = std::sin(0.7) * r + std::cos(0.7) * im;
        amp *= voice->ring5649EnvelopeCoef;
    }
    EXPECT_EQ(voice->ring5649Frames, 0);
}

// F9: key 77, the mid/side mix scaled by the gain curve; F10 counts the key-61 held age;
// F11 swells both sums late.
TEST_F(SumStagesTest, Key77MixAndLateSwell) {
    startNote(77, 0.6f);
    voice->key77PartialFirst = -1;
    voice->key77LevelA = 0.5f;
    voice->key77LevelB = 0.25f;
    voice->keyStageFrame = framesAt(0.39);  // gain point 0.78, window b = 1
    VoiceFrame frame = frameWith(1.0f, 0.5f);
    runSums(frame);
    const double t = framesAt(0.39) / kRate;
    const double s = 0.78 + (0.62 - 0.78) * ((t - 0.39) / 0.15);
    const double mid = 0.75, side = 0.25;
    EXPECT_NEAR(frame.partialSumA, s * (1.0 + mid * 0.25 - side * 0.5), 1e-6);
    EXPECT_NEAR(frame.partialSumB, s * (0.5 + mid * 0.25 + side * 0.5), 1e-6);

    // The harmonic pair on a point of its curve (0.296 s: the third gain), mix weights off.
    voice->key77PartialFirst = 1;
    voice->key77PartialSecond = 20;
    for (int i = 0; i < 7; ++i) voice->key77SetGains[i] = 0.1f * i;
    voice->key77LevelA = 0.0f;
    voice->key77LevelB = 0.0f;
    voice->keyStageFrame = 14208;  // 0.296 s
    frame = frameWith(0.0f, 0.0f);
    runSums(frame);
    const double gain = 0.86 + (0.78 - 0.86) * ((0.296 - 0.24) / 0.15);  // the gain curve scales the sums
    EXPECT_NEAR(frame.partialSumA, gain * 0.2 * (contributionA(1) + contributionA(20)), 1e-6);

    startNote(61, 0.6f);
    voice->keyHeld = 1;
    const int32_t age = voice->key61AgeFrames;
    voice->damperRateA = 1.0f;
    voice->key61DamperDepth = 0.5f;
    voice->decayAgeFrames = framesAt(2.3);  // both ramps full
    frame = frameWith(1.0f, 1.0f);
    runSums(frame);
    EXPECT_EQ(voice->key61AgeFrames, age + 1);
    EXPECT_NEAR(frame.partialSumA, 1.0 + 0.5 + 0.26, 1e-6);
}

} // namespace
} // namespace kiro
