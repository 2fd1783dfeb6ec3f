// The crossfeed, the gain product of the channel pair and the stages on the output
// pair: each switched on alone on a voice and compared with its formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/voice_stages.h"
#include "frame_stage_test_support.h"

namespace kiro {
namespace {

class PairStagesTest : public FrameStageTest {
protected:
    void SetUp() override {
        FrameStageTest::SetUp();
        // A default record: every gate of these stages off.
        const Voice fresh;
        copyVoice(*voice, fresh);
        voice->key = 48;
        voice->keyHeld = 1;
    }

    // The renderer's steps from the channels to the output pair: crossfeed and gain
    // product, the pair, its stages, the voice gain and the late stages.
    VoiceFrame runPair(float d, float e, float g0 = 1.0f, float releaseFade = 1.0f) {
        voice->channelA = d;
        voice->channelB = e;
        VoiceFrame frame;
        frame.gainProduct = g0;
        frame.releaseFade = releaseFade;
        runCrossfeedAndGainStages(*engine, *voice, *pass, frame);
        frame.left = (frame.crossfeed + voice->channelA) * frame.gainProduct;
        frame.right = (voice->channelB - frame.crossfeed) * frame.gainProduct;
        runPairStages(*engine, *voice, *pass, frame);
        frame.left *= voice->voiceGain;
        frame.right *= voice->voiceGain;
        runLateGainStages(*engine, *voice, *pass, frame);
        return frame;
    }
};

// No gate on: L = D G0 X, R = E G0 X, times the voice gain.
TEST_F(PairStagesTest, WithoutStagesThePairIsTheChannelsTimesTheirGains) {
    voice->voiceGain = 0.5f;
    const VoiceFrame frame = runPair(0.3f, -0.6f, 0.8f, 0.25f);
    EXPECT_FLOAT_EQ(frame.left, 0.3f * 0.8f * 0.25f * 0.5f);
    EXPECT_FLOAT_EQ(frame.right, -0.6f * 0.8f * 0.25f * 0.5f);
}

// X1 narrows key 74 by its level; X2 replaces X1 and X3 replaces both.
TEST_F(PairStagesTest, CrossfeedRules) {
    voice->key = 74;
    voice->key74Level = 0.25f;
    VoiceFrame frame = runPair(1.0f, 0.0f);
    EXPECT_NEAR(frame.left, 7.0 / 8.0, 1e-7);
    EXPECT_NEAR(frame.right, 1.0 / 8.0, 1e-7);

    voice->key69WidthFrames = 100;  // 6.25 n / fs < 1
    voice->key69WidthDepth = 1.0f;
    frame = runPair(1.0f, 0.0f);
    EXPECT_NEAR(frame.crossfeed, -0.5 * 6.25 * 100 / kRate, 1e-7);
    EXPECT_EQ(voice->key69WidthFrames, 99);

    voice->key72WidthFrames = 48000;
    voice->key72DampRate = 0.44f;
    frame = runPair(1.0f, 0.0f);
    EXPECT_NEAR(frame.crossfeed, 0.44 * 0.5, 1e-7);
    EXPECT_NEAR(frame.left - frame.right, 1.0 + 0.44, 1e-6);
}

// P1 to P9: each factor of the gain product at a spot time.
TEST_F(PairStagesTest, GainProductFactors) {
    // P2: the onset gain before this frame's step.
    voice->onsetCountdown = 10;
    voice->onsetGain = 0.5f;
    voice->onsetGainStep = 0.05f;
    voice->onsetGainRampFrames = 10;
    EXPECT_FLOAT_EQ(runPair(1.0f, 1.0f).left, 0.5f);
    EXPECT_FLOAT_EQ(voice->onsetGain, 0.55f);
    EXPECT_EQ(voice->onsetCountdown, 9);
    voice->onsetCountdown = 0;

    // P3: weighted gain, stops multiplying in the frame after its fifth segment ends.
    GainEnvelope5& env = voice->gainEnvelope5;
    env.frame = 9;
    env.segment = 4;
    env.gain = 0.6f;
    env.slopes[4] = 0.1f;
    env.breakFrames[4] = 10;
    voice->envelopeDepth = 0.5f;
    EXPECT_FLOAT_EQ(runPair(1.0f, 1.0f).left, 0.8f);
    EXPECT_EQ(env.frame, -1);
    EXPECT_FLOAT_EQ(runPair(1.0f, 1.0f).left, 1.0f);

    // P6: the current gain, which moves from the start position on and then holds.
    GainEnvelope8& env8 = voice->gainEnvelope8;
    env8.frame = 0;
    env8.gain = 0.5f;
    for (int j = 0; j < 8; ++j) env8.breakFrames[j] = j + 1;
    for (int j = 0; j < 7; ++j) env8.slopes[j] = 0.01f;
    EXPECT_FLOAT_EQ(runPair(1.0f, 1.0f).left, 0.5f);  // c = 0 < start: no step
    EXPECT_FLOAT_EQ(runPair(1.0f, 1.0f).left, 0.5f);
    EXPECT_FLOAT_EQ(runPair(1.0f, 1.0f).left, 0.51f);
    env8.frame = -1;

    // P7: the long curve at 0.52 s (key 48: from 0.12 s), deviation fully faded in.
    voice->longCurveCounter = framesAt(0.52);
    for (int i = 0; i < 40; ++i) voice->longCurve[i] = 1.0f + 0.01f * i;
    EXPECT_NEAR(runPair(1.0f, 1.0f).left, 1.04, 1e-5);
    voice->longCurveCounter = -1;

    // P8: the start gain, stepping from 20 ms, ending at 35 ms; X multiplies before it.
    voice->key53Frame = framesAt(0.02);
    voice->key53StartGain = 0.5f;
    voice->key53GainStep = 0.9f;
    EXPECT_FLOAT_EQ(runPair(1.0f, 1.0f, 1.0f, 0.5f).left, 0.25f);
    EXPECT_FLOAT_EQ(voice->key53StartGain, 0.45f);
    voice->key53Frame = framesAt(0.035) - 1;
    runPair(1.0f, 1.0f);
    EXPECT_EQ(voice->key53Frame, -1);

    // P9: on a stored segment.
    voice->gainCurve12Counter = framesAt(0.1);
    voice->gainCurve12Segment = 1;
    for (int i = 0; i < 12; ++i) voice->gainCurve12[i] = 1.0f + 0.1f * i;
    EXPECT_NEAR(runPair(1.0f, 1.0f).left, 1.15, 1e-5);
    voice->gainCurve12Counter = -1;

    // P1: two velocity rows blended, smoothed with the output-gain coefficient.
    voice->key69ReleaseFrames = framesAt(0.1);
    for (int j = 0; j < 5; ++j) {
        voice->key69ReleaseGainsA[j] = 0.5f;
        voice->key69ReleaseGainsB[j] = 0.7f;
    }
    voice->key69ReleaseFraction = 0.5f;
    const float smoothed = 1.0f + (0.6f - 1.0f) * engine->outputGainCoef;
    EXPECT_NEAR(runPair(1.0f, 1.0f).left, smoothed, 1e-6);

    // P4, P5: counters only.
    voice->key69ReleaseFrames = -1;
    voice->damperRateB = 1.0f;
    voice->lateDecayRate = 1.0f;
    EXPECT_FLOAT_EQ(runPair(1.0f, 1.0f).left, 1.0f);
    EXPECT_EQ(voice->damperRateBAgeFrames, 1);
    EXPECT_EQ(voice->lateDecayAgeFrames, 1);
}

// Q1 to Q3: onset stages on the pair.
TEST_F(PairStagesTest, OnsetStages) {
    // Q2 in its dip (t < 7 ms): -3 dB x weight.
    voice->onsetPulseCounter = 0;
    voice->onsetPulseWeight = 1.0;
    voice->onsetPulseDb = 6.0;
    EXPECT_NEAR(runPair(1.0f, 1.0f).left, std::exp2(-3.0 * 0.16609640235192505), 1e-6);
    // ...and on its pulse (t = 15 ms).
    voice->onsetPulseCounter = framesAt(0.015);
    EXPECT_NEAR(runPair(1.0f, 1.0f).left, std::exp2(6.0 * 0.16609640235192505), 1e-5);
    voice->onsetPulseCounter = framesAt(0.02) - 1;
    runPair(1.0f, 1.0f);
    EXPECT_EQ(voice->onsetPulseCounter, -1);

    // Q3 for key 48 after 0.8 s: depth + offset dB, the counter stops.
    voice->onsetShapeCounter = framesAt(0.8);
    voice->onsetShapeDepthDb = -6.0;
    voice->onsetShapeOffsetDb = 2.0;
    EXPECT_NEAR(runPair(1.0f, 1.0f).left, std::exp2(-4.0 * 0.16609640235192505), 1e-6);
    EXPECT_EQ(voice->onsetShapeCounter, framesAt(0.8));
    voice->onsetShapeCounter = -1;

    // Q1 at t = 0: the low-pass follows by 1 - coefficient, the high part is cut and the
    // level lifted.
    voice->key55Frame = 0;
    voice->key55FilterCoef = 0.75f;
    voice->key55Cut = 0.5f;
    voice->key55Boost = 1.0f;
    const VoiceFrame frame = runPair(1.0f, -1.0f);
    EXPECT_NEAR(voice->onsetDipLowL, 0.25, 1e-7);
    EXPECT_NEAR(frame.left, (1.0 - 0.75 * 0.5) * 2.0, 1e-6);
    EXPECT_NEAR(frame.right, (-1.0 + 0.75 * 0.5) * 2.0, 1e-6);
}

// Q4: the level curve in dB; after release it slides to its value 75 ms earlier, and
// nothing changes in the first released frame.
TEST_F(PairStagesTest, LevelCurveAndItsReleaseSlide) {
    for (int j = 0; j < 25; ++j) voice->levelCurveDb[j] = -1.0f * j;
    voice->levelCurveCounter = framesAt(0.15);  // point 4: -4 dB
    EXPECT_NEAR(runPair(1.0f, 1.0f).left, std::exp2(-4.0 * 0.1660964047520824), 1e-6);
    voice->keyHeld = 0;
    voice->levelCurveCounter = framesAt(0.25);  // point 5: -5 dB; 75 ms earlier -4.25
    voice->levelCurveReleaseCounter = 0;
    EXPECT_NEAR(runPair(1.0f, 1.0f).left, std::exp2(-5.0 * 0.1660964047520824), 1e-6);
    EXPECT_EQ(voice->levelCurveCounter, framesAt(0.25));
    voice->levelCurveReleaseCounter = framesAt(0.12) + 1;
    EXPECT_NEAR(runPair(1.0f, 1.0f).left, std::exp2(-4.25 * 0.1660964047520824), 1e-6);
    EXPECT_EQ(voice->levelCurveReleaseCounter, framesAt(0.12) + 1);
    // The end: held, it switches off at the last point plus 75 ms.
    voice->keyHeld = 1;
    voice->levelCurveCounter = framesAt(1.975) - 1;
    runPair(1.0f, 1.0f);
    EXPECT_EQ(voice->levelCurveCounter, -1);
}

// Q5 to Q8: gain curves over fixed points; Q7 for keys 82 and 95 ramps to exactly 1 at
// 1 s and ends.
TEST_F(PairStagesTest, GainCurves) {
    voice->gainCurve6Counter = framesAt(0.24);  // halfway between points 1 and 2
    for (int i = 0; i < 6; ++i) voice->gainCurve6[i] = 1.0f + 0.1f * i;
    EXPECT_NEAR(runPair(1.0f, 1.0f).left, 1.15, 1e-5);
    voice->gainCurve6Counter = -1;

    voice->gainCurve10Counter = framesAt(2.0);  // past the end: last value
    for (int i = 0; i < 10; ++i) voice->gainCurve10[i] = 2.0f - 0.1f * i;
    EXPECT_NEAR(runPair(1.0f, 1.0f).left, 1.1, 1e-6);
    EXPECT_EQ(voice->gainCurve10Counter, framesAt(2.0));
    voice->gainCurve10Counter = -1;

    voice->gainCurve7Counter = framesAt(0.7);  // halfway between points 2 and 3
    for (int i = 0; i < 7; ++i) voice->gainCurve7[i] = 1.0f - 0.1f * i;
    EXPECT_NEAR(runPair(1.0f, 1.0f).left, 0.75, 1e-5);
    EXPECT_NEAR(voice->gainCurve7Current, 0.75, 1e-5);
    voice->gainCurve7Counter = -1;

    for (const int key : {82, 95}) {
        voice->key = key;
        voice->gainCurve9Counter = framesAt(0.85);
        for (int i = 0; i < 9; ++i) voice->gainCurve9[i] = 0.5f;
        for (int i = 0; i < framesAt(0.15); ++i) runPair(1.0f, 1.0f);
        EXPECT_EQ(voice->gainCurve9Counter, framesAt(1.0));
        EXPECT_NEAR(voice->gainCurve9Current, 1.0f, 1e-4);
        EXPECT_EQ(runPair(1.0f, 1.0f).left, 1.0f);
        EXPECT_EQ(voice->gainCurve9Current, 1.0f);
        EXPECT_EQ(voice->gainCurve9Counter, -1);
    }
    // Released, the current value stays and still multiplies.
    voice->key = 48;
    voice->gainCurve9Counter = framesAt(0.4);
    voice->gainCurve9Current = 0.7f;
    voice->keyHeld = 0;
    EXPECT_FLOAT_EQ(runPair(1.0f, 1.0f).left, 0.7f);
    EXPECT_EQ(voice->gainCurve9Counter, framesAt(0.4));
}

// Q9 and Q12 change only L - R; Q10 and Q11 act after the voice gain.
TEST_F(PairStagesTest, WidthAndLateOnsetStages) {
    voice->sideBoostCounter = 0;
    voice->sideBoostDb = 6.0;
    VoiceFrame frame = runPair(1.0f, 0.5f);
    const double g = std::exp2(6.0 * 0.16609640235192505);
    EXPECT_NEAR(frame.left + frame.right, 1.5, 1e-6);
    EXPECT_NEAR(frame.left - frame.right, 0.5 * g, 1e-6);
    voice->sideBoostCounter = framesAt(0.04);
    runPair(1.0f, 0.5f);
    EXPECT_EQ(voice->sideBoostCounter, -1);

    voice->midGainCurveFrame = framesAt(0.45);
    voice->midGainCurveSegment = 2;
    for (int i = 0; i < 5; ++i) voice->midGainCurve[i] = 1.0f + 0.5f * i;
    frame = runPair(1.0f, 0.5f);
    EXPECT_NEAR(frame.left + frame.right, 1.5, 1e-6);
    EXPECT_NEAR(frame.left - frame.right, 0.5 * 2.0, 1e-6);
    voice->midGainCurveFrame = framesAt(1.5);
    frame = runPair(1.0f, 0.5f);
    EXPECT_EQ(voice->midGainCurveFrame, -1);
    EXPECT_EQ(frame.left, 1.0f);

    voice->voiceGain = 2.0f;
    voice->onsetLevelCounter = framesAt(0.0275);  // halfway through its release
    voice->onsetLevelDb = 6.0;
    voice->onsetLevelTime = 0.015;
    voice->onsetLevel2Counter = 0;
    voice->onsetLevel2Db = -3.0;
    frame = runPair(1.0f, 1.0f);
    EXPECT_NEAR(frame.left, 2.0 * std::exp2((0.5 * 6.0 - 3.0) * 0.16609640235192505), 1e-5);
}

// The dB stages whose level holds through their onset keep their last gain on the
// engine (one for all voices): frames of voices with other levels, rendered one after
// the other, each take exactly exp2 of their own exponent.
TEST_F(PairStagesTest, HeldOnsetGainsAreTheirOwnExp2AcrossVoices) {
    constexpr double kDbExponent = 0.16609640235192505;
    struct Case {
        const char* name;
        void (*start)(Voice&, double db);  // switches the stage on at its onset with level db
        double (*exponent)(double db);     // its exponent of 2 there
        bool widens = false;               // the gain widens the pair (else it scales it)
    };
    const Case cases[] = {
        {"OnsetLevel", [](Voice& v, double db) { v.onsetLevelCounter = 0, v.onsetLevelDb = db, v.onsetLevelTime = 0.015; },
         [](double db) { return db * kDbExponent; }},
        {"OnsetLevel2", [](Voice& v, double db) { v.onsetLevel2Counter = 0, v.onsetLevel2Db = db; },
         [](double db) { return db * kDbExponent; }},
        {"OnsetPulseDip", [](Voice& v, double db) { v.onsetPulseCounter = 0, v.onsetPulseDb = 6.0, v.onsetPulseWeight = db; },
         [](double db) { return -3.0 * db * kDbExponent; }},
        {"OnsetShapeKey36", [](Voice& v, double db) { v.onsetShapeCounter = 0, v.onsetShapeDepthDb = db, v.onsetShapeOffsetDb = 0.5; },
         [](double db) { return (db + 0.5) * kDbExponent; }},
        {"SideBoost", [](Voice& v, double db) { v.sideBoostCounter = 0, v.sideBoostDb = db; },
         [](double db) { return db * kDbExponent; }, true},
    };
    for (const Case& c : cases) {
        for (const double db : {6.0, 6.0, -2.5, 6.0, -2.5, -2.5, 0.0}) {
            copyVoice(*voice, Voice{});
            voice->key = 36;
            voice->keyHeld = 1;
            c.start(*voice, db);
            const auto gain = static_cast<float>(std::exp2(c.exponent(db)));
            // The pair (1, 1) scaled, or (1, 0) widened: its left side moves by half the gain's step.
            const float expected = c.widens ? 1.0f + (gain - 1.0f) * 0.5f : gain;
            for (int frame = 0; frame < 3; ++frame) {
                EXPECT_EQ(std::bit_cast<uint32_t>(runPair(1.0f, c.widens ? 0.0f : 1.0f).left),
                          std::bit_cast<uint32_t>(expected))
                    << c.name << " " << db << " dB, frame " << frame;
            }
        }
    }
}

// The three groups through a whole pass at once give each frame's gains as the frames
// one by one do, bit for bit, and leave the voice as they leave it: the curves that run
// over a pass in registers among them, crossing their points and ending inside it, and
// the crossfeed terms.
TEST_F(PairStagesTest, PassOfFramesGivesEachFramesGains) {
    struct Case {
        const char* name;
        int key;
        bool held;
        double gainCurve9At;    // seconds, < 0: off
        double midGainCurveAt;  // seconds, < 0: off
        int32_t midGainCurveSegment;
        double levelCurveAt;  // seconds, < 0: off
        int32_t widthFrames = 0;  // key 69's narrowing countdown
        int32_t onsetCountdown = 0;  // the onset ramp's countdown (0: off), ramping over its last 60 frames
        int32_t ageFramesLeft = -1;  // frames the damper age counters count before their limits (< 0: off)
        bool startsOfFrames = false;  // the start values of the gain product given as null: 1 in every frame
        bool envelope5 = false;  // the five-segment envelope through its breaks to its end (fading after release)
        bool onlyGainProduct = false;  // the pair's and late groups left out (none of their stages runs)
        double heldCurvesAt = -1.0;  // seconds, the held curves 6, 10 and 7 (< 0: off)
        double longCurveAt = 0.5;  // seconds, the long curve (but off with the five-segment envelope)
        int32_t startsOneBut = -2;  // start values and release fades given, 1 in every frame but this one
                                    // (-1: in every frame; -2: values of their own)
        int32_t envelope8From = -1;  // the eight-segment envelope's counter (< 0: off)
        int32_t envelope8Segment = 0;
        double onsetLevelAt = -1.0;  // seconds, the late group's onset level (< 0: off)
        bool lateGroup = true;  // the late group left out where false (none of its stages runs)
    };
    const Case cases[] = {
        {"HeldCurveAcrossAPoint", 48, true, 0.3 - 0.001, -1.0, 0, -1.0},
        {"HeldCurveIntoItsFirstSegment", 48, true, 0.2 - 0.001, -1.0, 0, -1.0},
        {"ShortCurveAcrossAPoint", 95, true, 0.7 - 0.001, -1.0, 0, -1.0},
        {"HeldCurveEndsAt1.85s", 48, true, 1.85 - 0.001, -1.0, 0, -1.0},
        {"ShortCurveRisesAndEnds", 82, true, 0.85 - 0.001, -1.0, 0, -1.0},
        {"ShortCurveEndsAt1s", 95, true, 1.0 - 0.001, -1.0, 0, -1.0},
        {"CurveReleasedHoldsItsValue", 48, false, 0.4, -1.0, 0, -1.0},
        {"CurveBeforeItsFirstPoint", 48, true, 0.1, -1.0, 0, -1.0},
        {"WidthAcrossAPoint", 48, true, -1.0, 0.13 - 0.001, 0, -1.0},
        {"WidthFromTheStartSegment", 48, true, -1.0, 0.0, 0, -1.0},
        {"WidthEndsAt1.5s", 48, true, -1.0, 1.5 - 0.001, 3, -1.0},
        {"AllWithTheLevelCurve", 48, true, 0.7 - 0.001, 0.45 - 0.001, 1, 0.5},
        {"Key74Crossfeed", 74, true, -1.0, 0.5, 2, -1.0},
        {"NarrowingEndsInsideThePass", 69, true, -1.0, -1.0, 0, -1.0, 40},
        {"OnsetRampStartsRampingAndEnds", 48, true, -1.0, -1.0, 0, -1.0, 0, 100},
        {"AgeCountersStopAtTheirLimits", 48, true, -1.0, -1.0, 0, -1.0, 0, 0, 50},
        {"FramesOwnStartValues", 48, true, 0.3 - 0.001, 0.13 - 0.001, 0, 0.5, 0, 100, 50, true},
        {"LevelCurveFromItsStart", 48, true, -1.0, -1.0, 0, 0.0},
        {"LevelCurveEndsAfterItsLastPoint", 48, true, -1.0, -1.0, 0, 1.9 + 0.075 - 0.001},
        {"Key82LevelCurveAcrossPoints", 82, true, -1.0, -1.0, 0, 0.2 - 0.001},
        {"LevelCurveReleased", 48, false, -1.0, -1.0, 0, 0.5},
        {"Envelope5ThroughItsBreaks", 48, true, -1.0, -1.0, 0, -1.0, 0, 0, -1, false, true},
        {"Envelope5FadingAfterRelease", 48, false, -1.0, -1.0, 0, -1.0, 0, 0, -1, false, true},
        {"Envelope5WithAgeCountersAndStartsOfFrames", 48, true, -1.0, -1.0, 0, -1.0, 0, 0, 50, true, true},
        {"Envelope5BesideTheOnsetRamp", 48, true, -1.0, -1.0, 0, -1.0, 0, 100, 50, false, true},
        {"OnlyTheGainProduct", 48, true, -1.0, -1.0, 0, -1.0, 0, 0, 50, false, true, true},
        {"HeldCurvesFromTheirStart", 48, true, -1.0, -1.0, 0, -1.0, 0, 0, -1, false, false, false, 0.0},
        {"HeldCurvesAcrossPoints", 48, true, -1.0, -1.0, 0, -1.0, 0, 0, -1, false, false, false, 0.14 - 0.001},
        {"HeldCurvesStopAtTheirLastPoints", 48, true, -1.0, -1.0, 0, -1.0, 0, 0, -1, false, false, false, 1.21 - 0.001},
        {"HeldCurvesReleased", 48, false, -1.0, -1.0, 0, -1.0, 0, 0, -1, false, false, false, 0.5},
        {"LongCurveFadingIn", 36, true, -1.0, -1.0, 0, -1.0, 0, 0, -1, false, false, false, -1.0, 0.0},
        {"LongCurveStopsAt4.02s", 48, true, -1.0, -1.0, 0, -1.0, 0, 0, -1, false, false, false, -1.0, 4.02 - 0.001},
        {"Envelope5WithStartsOfOneGiven", 48, true, -1.0, -1.0, 0, -1.0, 0, 0, 50, false, true, false, -1.0, 0.5, -1},
        {"Envelope5WithOneStartNotOne", 48, true, -1.0, -1.0, 0, -1.0, 0, 0, 50, false, true, true, -1.0, 0.5, 77},
        {"Envelope8HoldsThenStepsThroughItsBreaksToItsEnd", 48, true, -1.0, -1.0, 0, -1.0, 0, 0, -1, false, false,
         false, -1.0, 0.5, -2, 0},
        {"Envelope8SegmentCatchingUpOverEqualBreaks", 48, true, -1.0, -1.0, 0, -1.0, 0, 0, -1, false, false, true,
         -1.0, 0.5, -2, 30, 1},
        {"Envelope8PastItsEndHolds", 48, true, -1.0, -1.0, 0, -1.0, 0, 0, -1, false, false, true, -1.0, 0.5, -2, 150, 6},
        {"OnsetLevelHoldsThenFalls", 48, true, -1.0, -1.0, 0, -1.0, 0, 0, -1, false, false, false, -1.0, 0.5, -2, -1, 0,
         0.019},
        {"OnsetLevelEndsInsideThePass", 48, true, -1.0, 0.2, 0, -1.0, 0, 0, -1, false, false, false, -1.0, 0.5, -2, -1,
         0, 0.0342},  // an odd count of frames
        // Every curve from one count, as from one note-on: they take the same frames' times.
        {"CurvesFromOneCountAcrossPoints", 48, true, 0.3 - 0.001, 0.3 - 0.001, 1, 0.3 - 0.001, 0, 0, -1, false, false,
         false, 0.3 - 0.001},
        {"PairGroupWithoutTheLateGroup", 48, true, 0.3 - 0.001, -1.0, 0, -1.0, 0, 0, -1, false, false, false, 0.14,
         0.5, -2, -1, 0, -1.0, false},
    };
    constexpr int32_t kFrames = 128;
    for (const Case& c : cases) {
        voice->key = c.key;
        voice->keyHeld = c.held ? 1 : 0;
        // A gain product stage, so that its group runs (the five-segment envelope where it runs).
        voice->longCurveCounter = c.envelope5 ? -1 : framesAt(c.longCurveAt);
        for (int i = 0; i < 40; ++i) voice->longCurve[i] = 1.0f - 0.01f * i;
        voice->gainCurve9Counter = c.gainCurve9At < 0.0 ? -1 : framesAt(c.gainCurve9At);
        voice->gainCurve9Current = 0.9f;
        for (int i = 0; i < 9; ++i) voice->gainCurve9[i] = 0.6f + 0.05f * i;
        voice->midGainCurveFrame = c.midGainCurveAt < 0.0 ? -1 : framesAt(c.midGainCurveAt);
        voice->midGainCurveSegment = c.midGainCurveSegment;
        for (int i = 0; i < 5; ++i) voice->midGainCurve[i] = 1.3f - 0.1f * i;
        voice->levelCurveCounter = c.levelCurveAt < 0.0 ? -1 : framesAt(c.levelCurveAt);
        for (int i = 0; i < 25; ++i) voice->levelCurveDb[i] = -3.0f + 0.2f * i;
        voice->onsetLevelCounter = c.onsetLevelAt < 0.0 ? -1 : framesAt(c.onsetLevelAt);
        voice->onsetLevelDb = 4.5;
        voice->onsetLevelTime = 0.02;  // still falling where it ends at 35 ms
        voice->voiceGain = 0.8f;
        voice->key74Level = 0.3f;
        voice->key69WidthFrames = c.widthFrames;
        voice->key69WidthDepth = 0.4f;
        voice->onsetCountdown = c.onsetCountdown;
        voice->onsetGainRampFrames = 60;
        voice->onsetGain = 0.25f;
        voice->onsetGainStep = 0.0125f;
        voice->damperRateB = c.ageFramesLeft < 0 ? 0.0f : 0.5f;
        voice->damperRateBAgeFrames = framesAt(1.0) - c.ageFramesLeft;
        voice->lateDecayRate = c.ageFramesLeft < 0 ? 0.0f : 0.5f;
        voice->lateDecayAgeFrames = framesAt(2.0) - c.ageFramesLeft - 20;
        const int32_t heldCurvesCounter = c.heldCurvesAt < 0.0 ? -1 : framesAt(c.heldCurvesAt);
        voice->gainCurve6Counter = heldCurvesCounter;
        voice->gainCurve10Counter = heldCurvesCounter;
        voice->gainCurve7Counter = heldCurvesCounter;
        voice->gainCurve7Current = 0.5f;
        for (int i = 0; i < 10; ++i) voice->gainCurve10[i] = 1.2f - 0.04f * i;
        for (int i = 0; i < 7; ++i) voice->gainCurve7[i] = 0.7f + 0.03f * i;
        for (int i = 0; i < 6; ++i) voice->gainCurve6[i] = 0.9f + 0.02f * i;
        GainEnvelope5& five = voice->gainEnvelope5;
        five.frame = c.envelope5 ? 10 : -1;
        five.segment = 0;
        const int32_t fiveBreaks[5] = {12, 12, 40, 90, 120};  // the second segment lasts one frame
        std::copy(fiveBreaks, fiveBreaks + 5, five.breakFrames);
        for (int j = 0; j < 5; ++j) five.slopes[j] = 0.003f * (j % 2 == 0 ? 1.0f : -1.7f);
        five.gain = 0.85f;
        voice->envelopeDepth = 0.7f;
        GainEnvelope8& eight = voice->gainEnvelope8;
        eight.frame = c.envelope8From;
        eight.segment = c.envelope8Segment;
        const int32_t eightBreaks[8] = {5, 20, 21, 21, 21, 60, 90, 120};  // three segments end together
        std::copy(eightBreaks, eightBreaks + 8, eight.breakFrames);
        for (int j = 0; j < 7; ++j) eight.slopes[j] = 0.002f * (j % 2 == 0 ? 1.0f : -1.3f);
        eight.gain = 0.9f;
        auto byFrames = std::make_unique<Voice>();
        copyVoice(*byFrames, *voice);

        float gainProduct[kFrames];
        float releaseFade[kFrames];
        for (int i = 0; i < kFrames; ++i) {
            const bool one = c.startsOfFrames || (c.startsOneBut > -2 && i != c.startsOneBut);
            gainProduct[i] = one ? 1.0f : 1.0f - 0.001f * i;
            releaseFade[i] = one ? 1.0f : 0.5f + 0.002f * i;
        }
        float own[kFrames];
        float other[kFrames];
        const PairGainGroups groups = {true, !c.onlyGainProduct, !c.onlyGainProduct && c.lateGroup};
        runPairGainStageFrames(*engine, *voice, *pass, groups, c.startsOfFrames ? nullptr : gainProduct,
                               c.startsOfFrames ? nullptr : releaseFade, own, other, kFrames);

        Voice* const wholePass = voice;
        voice = byFrames.get();
        for (int i = 0; i < kFrames; ++i) {
            const VoiceFrame frame = runPair(1.0f, 0.0f, gainProduct[i], releaseFade[i]);
            ASSERT_EQ(std::bit_cast<uint32_t>(own[i]), std::bit_cast<uint32_t>(frame.left)) << c.name << " " << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(other[i]), std::bit_cast<uint32_t>(frame.right)) << c.name << " " << i;
        }
        voice = wholePass;
        voice->channelA = 1.0f;  // as the frames leave them
        voice->channelB = 0.0f;
        EXPECT_EQ(std::memcmp(voice, byFrames.get(), sizeof(Voice)), 0) << c.name;
    }
}

// The envelopes' straight segments through a pass give the gains that adding the slope
// frame after frame gives, bit for bit, wherever the gain lies: across the edges of its
// binades up and down, from zero and below it, slopes halfway between two units of the
// gain (each sum then rounds to even), slopes too small to move it, denormal ones, with
// the five-segment envelope alone, the eight-segment one alone and both together.
TEST_F(PairStagesTest, StraightEnvelopeSegmentsStepAsFrameByFrame) {
    struct Case {
        const char* name;
        float gain;
        float slope;
    };
    const Case cases[] = {
        {"UpAcrossOne", 0.99f, 0.0004f},
        {"DownAcrossOne", 1.01f, -0.0004f},
        {"DownThroughManyBinades", 0.26f, -0.002f},
        {"UpAcrossTwo", 1.9f, 0.02f},
        {"FromOneExactlyDown", 1.0f, -0.001f},
        {"FromHalfExactlyUp", 0.5f, 0.003f},
        {"HalfAUnitEachFrame", 0.5f, 0x1p-25f},
        {"HalfAUnitEachFrameDown", 0.75f, -0x1p-25f},
        {"ThreeQuartersOfAUnit", 0.75f, 0x3p-26f},
        {"TooSmallToMove", 0.6f, 1e-9f},
        {"Denormal", 0.6f, 1e-40f},
        {"Holding", 0.7f, 0.0f},
        {"FromZero", 0.0f, 0.01f},
        {"FromBelowZero", -0.3f, 0.005f},
        {"NearTheSmallestNormal", 3e-38f, -1e-40f},
    };
    constexpr int32_t kFrames = 128;
    for (const Case& c : cases) {
        for (const int envelopes : {5, 8, 58}) {
            copyVoice(*voice, Voice{});
            voice->key = 48;
            voice->keyHeld = 1;
            voice->voiceGain = 1.0f;
            voice->envelopeDepth = 0.6f;
            GainEnvelope5& five = voice->gainEnvelope5;
            five.frame = envelopes == 8 ? -1 : 0;
            five.segment = 0;
            std::fill(five.breakFrames, five.breakFrames + 5, 1000);
            std::fill(five.slopes, five.slopes + 5, c.slope);
            five.gain = c.gain;
            GainEnvelope8& eight = voice->gainEnvelope8;
            eight.frame = envelopes == 5 ? -1 : 0;
            eight.segment = 0;
            std::fill(eight.breakFrames, eight.breakFrames + 8, 1000);
            eight.breakFrames[0] = 0;
            std::fill(eight.slopes, eight.slopes + 7, c.slope);
            eight.gain = c.gain;
            auto byFrames = std::make_unique<Voice>();
            copyVoice(*byFrames, *voice);

            float own[kFrames];
            float other[kFrames];
            runPairGainStageFrames(*engine, *voice, *pass, {true, false, false}, nullptr, nullptr, own, other, kFrames);
            Voice* const wholePass = voice;
            voice = byFrames.get();
            for (int32_t i = 0; i < kFrames; ++i) {
                const VoiceFrame frame = runPair(1.0f, 0.0f);
                ASSERT_EQ(std::bit_cast<uint32_t>(own[i]), std::bit_cast<uint32_t>(frame.left))
                    << c.name << " " << envelopes << " " << i;
            }
            voice = wholePass;
            voice->channelA = 1.0f;  // as the frames leave them
            voice->channelB = 0.0f;
            EXPECT_EQ(std::memcmp(voice, byFrames.get(), sizeof(Voice)), 0) << c.name << " " << envelopes;
        }
    }
}

} // namespace
} // namespace kiro
