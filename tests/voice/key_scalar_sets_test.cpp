// The per-key scalar sets of a note: the early single-key values (raw velocity), the
// onset gain curve of the top keys and key 89, the resonator block, the mid-key gains
// and the single-key and listed-key levels.
#include <cmath>
#include <cstring>

#include "engine/dsp_math.h"
#include "note_on_stage_fixture.h"
#include "voice/key_scalar_tables.h"

namespace kiro {
namespace {

using KeyScalarSetsTest = NoteOnStageTest;

// The gate is strict: raw velocity 127 starts the filter at frame 0, while 96 itself, or the
// neighbouring key 54, leaves the frame at -1. Cut and boost are stored as distances from a gain
// of 1, so -8.5 dB becomes a cut of about 0.624 and 0.82 dB a boost of about 0.099.
TEST_F(KeyScalarSetsTest, Key55FilterStartsAboveRawVelocity96) {
    setEarlyKeySets(context(55, 1.0f, 127.0));
    EXPECT_EQ(voice().key55Frame, 0);
    EXPECT_NEAR(voice().key55FilterCoef, std::exp(-2.0 * kPi * 1400.0 / 48000.0), 1e-7);
    EXPECT_NEAR(voice().key55Cut, 1.0 - std::pow(10.0, -8.5 / 20.0), 1e-6);  // e = 1
    EXPECT_NEAR(voice().key55Boost, std::pow(10.0, 0.82 / 20.0) - 1.0, 1e-6);

    setEarlyKeySets(context(55, 96.0f / 127.0f, 96.0));
    EXPECT_EQ(voice().key55Frame, -1);
    setEarlyKeySets(context(54, 1.0f, 127.0));
    EXPECT_EQ(voice().key55Frame, -1);
}

// The rate falls by 1.75 per second for each key away from 36, on both sides, so keys 34 and 38
// get 3.5 and keys 32 and 40 reach 0. A rate of 0 gives a factor of exactly 1, which means no
// decay for the keys further out.
TEST_F(KeyScalarSetsTest, Key36DecayFadesOverFourKeys) {
    const struct {
        int32_t key;
        double rate;
    } cases[] = {{36, 7.0}, {34, 3.5}, {38, 3.5}, {32, 0.0}, {40, 0.0}, {21, 0.0}, {108, 0.0}};
    for (const auto& c : cases) {
        setEarlyKeySets(context(c.key, 0.5f, 64.0));
        EXPECT_NEAR(voice().key36Decay, std::exp(-c.rate / 48000.0), 1e-7) << "key " << c.key;
    }
}

// The start gain and the per-frame step over 0.015 fs frames cancel.
TEST_F(KeyScalarSetsTest, Key53RampUndoesItsStartGain) {
    setEarlyKeySets(context(53, 20.0f / 127.0f, 20.0));  // 2.6 x 0.75 dB
    const Voice& v = voice();
    EXPECT_EQ(v.key53Frame, 0);
    EXPECT_NEAR(v.key53StartGain, std::pow(10.0, -1.95 / 20.0), 1e-5);
    // The ramp lasts 720 frames at 48 kHz, so each step restores 1.95 / 720 dB. Raising a float to
    // the 720th power magnifies its rounding error, hence the wider tolerance.
    EXPECT_NEAR(std::pow(double(v.key53GainStep), 0.015 * 48000.0) * v.key53StartGain, 1.0, 1e-3);

    setEarlyKeySets(context(52, 20.0f / 127.0f, 20.0));
    EXPECT_EQ(voice().key53Frame, -1);
    EXPECT_EQ(voice().key53StartGain, 1.0f);
}

TEST_F(KeyScalarSetsTest, Key103AndKey78Values) {
    setEarlyKeySets(context(103, 1.0f, 127.0));
    // Dividing by 40 instead of 20 applies half the decibels: 4.5 dB acts as 2.25 dB, a gain of
    // about 1.296. The inverse is compared exactly, since it must come from the stored float gain.
    EXPECT_NEAR(voice().key103Gain, std::pow(10.0, 4.5 / 40.0), 1e-6);
    EXPECT_EQ(voice().key103GainInverse, 1.0f / voice().key103Gain);
    setEarlyKeySets(context(103, 24.0f / 127.0f, 24.0));
    EXPECT_NEAR(voice().key103Gain, std::pow(10.0, 2.25 / 40.0), 1e-6);

    setEarlyKeySets(context(78, 0.5f, 64.0));
    EXPECT_EQ(voice().key78Level, 0.76f);
    EXPECT_NEAR(voice().key78Decay, std::exp(-1.35 / 48000.0), 1e-7);
}

TEST_F(KeyScalarSetsTest, Key95CurveIsFlatAndLastsTwentyOneMilliseconds) {
    // 21 ms are 926.1 frames at 44.1 kHz and 1008 at 48 kHz; the expected length is one more than
    // the whole part in both cases. The engine is prepared before the context is built so that the
    // new rate applies.
    for (const auto& [fs, frames] : {std::pair{44100.0, 927}, std::pair{48000.0, 1009}}) {
        engine->prepare(fs);
        setOnsetGainCurve(context(95, 70.0));
        for (float g : voice().onsetGainCurve) EXPECT_EQ(g, 1.0f);
        EXPECT_EQ(voice().trebleCurveLength, frames);
        EXPECT_EQ(voice().trebleCurveGain, 1.0f);
    }
}

// The measured rows at their own velocities: the curve is their dB values as gains.
TEST_F(KeyScalarSetsTest, TopKeyCurvesFollowTheMeasuredRows) {
    const struct {
        int32_t key;
        double v;
        int row;
    } cases[] = {{96, 64.0, 2}, {100, 8.0, 0}, {100, 2.0, 0}, {108, 127.0, 4}};
    // Velocities 64, 8 and 127 sit on rows 2, 0 and 4, so no interpolation enters the comparison.
    // Velocity 2 lies below the first row and must clamp to it instead of extrapolating.
    for (const auto& c : cases) {
        setOnsetGainCurve(context(c.key, c.v));
        const OnsetCurveRow& db = kOnsetCurveDb[c.key - kOnsetCurveFirstKey][c.row];
        for (int b = 0; b < kOnsetCurvePoints; ++b)
            EXPECT_NEAR(voice().onsetGainCurve[b], std::pow(10.0, db[b] / 20.0), 1e-6 * (1.0 + voice().onsetGainCurve[b]))
                << "key " << c.key << " point " << b;
    }
    // The loop compares the curve with the table itself and would miss a changed table, so one
    // entry is also pinned to a literal. The voice still holds the last case, key 108, when its
    // end point is checked.
    EXPECT_NEAR(kOnsetCurveDb[96 - 95][2][1], -4.5192394f, 1e-6);
    EXPECT_EQ(voice().onsetGainCurve[20], 1.0f);
}

// Loud enough, key 89 gets the bump alone: 4 dB at its peak 4 ms after the onset.
TEST_F(KeyScalarSetsTest, Key89BumpAboveVelocity24) {
    setOnsetGainCurve(context(89, 64.0));
    const Voice& v = voice();
    EXPECT_EQ(v.trebleCurveGain, 1.0f);
    for (int b = 0; b < 20; ++b) {
        // Point b stands for b + 0.5 ms. The shape u x exp(1 - u) peaks with value 1 at u = 1,
        // which is 4 ms. Points 0 and 1 lie before 2 ms, so u clamps to 0 and their gain is 1;
        // point 3 has u = 0.75 and about 3.85 dB.
        const double u = std::max(0.0, (b + 0.5 - 2.0) * 0.5);
        EXPECT_NEAR(v.onsetGainCurve[b], std::pow(10.0, u * 4.0 * std::exp(1.0 - u) / 20.0), 1e-6) << b;
    }
    EXPECT_EQ(v.onsetGainCurve[20], 1.0f);
    EXPECT_EQ(v.trebleCurveLength, 1009);
}

// At v = 16 the bump is flat and the soft shaping alone acts, at full weight.
TEST_F(KeyScalarSetsTest, Key89SoftShapingAtVelocity16) {
    setOnsetGainCurve(context(89, 16.0));
    const Voice& v = voice();
    EXPECT_NEAR(v.trebleCurveGain, std::pow(10.0, -0.565851 / 20.0), 1e-6);
    for (int b = 0; b < 20; ++b) {
        const double o = b + 0.5;
        const double u = std::max(0.0, (o - 2.0) * 0.5);
        // The second term pulls the start down and the first lifts the part around 4 ms. At point
        // 0, k is -exp(-0.25) = -0.779, or about -9.3 dB; at point 3 it is 0.963 - 0.174 = 0.789,
        // or about +9.5 dB.
        const double k = u * std::exp(1.0 - u) - std::exp(-o / 2.0);
        EXPECT_NEAR(v.onsetGainCurve[b], std::pow(10.0, 12.0 * k / 20.0), 1e-5) << b;
    }
    EXPECT_EQ(v.onsetGainCurve[20], 1.0f);
}

TEST_F(KeyScalarSetsTest, OtherKeysHaveNoOnsetCurve) {
    for (int32_t key = 21; key <= 94; ++key) {
        if (key == 89) continue;
        setOnsetGainCurve(context(key, 100.0));
        const Voice fresh;
        // A byte comparison with a fresh voice is stricter than a tolerance: the curve must equal
        // its default exactly.
        EXPECT_EQ(std::memcmp(voice().onsetGainCurve, fresh.onsetGainCurve, sizeof fresh.onsetGainCurve), 0) << key;
        EXPECT_EQ(voice().trebleCurveLength, 0) << key;
        EXPECT_EQ(voice().trebleCurveGain, 1.0f) << key;
    }
}

TEST_F(KeyScalarSetsTest, Key21ResonatorWithThePedalUp) {
    setResonatorsAndKeyLevels(context(21, 72.0));
    const Voice& v = voice();
    // Key 21 keeps mode -1 although it has a resonator, so the mode alone does not tell whether
    // the block is in use; the count does.
    EXPECT_EQ(v.resonatorMode, -1);
    ASSERT_EQ(v.resonatorCount, 1);
    EXPECT_DOUBLE_EQ(v.resonatorDepth, 0.5);
    EXPECT_NEAR(v.resonatorSmoothing, 1.0 - std::exp(-2.0 * kPi * 17.0 / 48000.0), 1e-12);
    // The step is a rotation by one frame's phase, cosine and sine of 2 pi f / fs. The frequency
    // is a fixed 109.55 Hz, not a multiple taken from the context. The unused second resonator
    // keeps a real part of 1.
    EXPECT_NEAR(v.resonators[0].stepRe, std::cos(2.0 * kPi * 109.55 / 48000.0), 1e-12);
    EXPECT_NEAR(v.resonators[0].stepIm, std::sin(2.0 * kPi * 109.55 / 48000.0), 1e-12);
    EXPECT_EQ(v.resonators[1].stepRe, 1.0);
}

TEST_F(KeyScalarSetsTest, ResonatorModesCountsDepthsAndHarmonics) {
    const struct {
        int32_t key;
        double v;
        int32_t mode;
        int32_t count;
        double depth;
        double harmonics[4];
    } cases[] = {
        {48, 60.0, 4, 4, 1.0, {1, 2, 3, 6}},
        {43, 40.0, 0, 3, 0.5, {2, 3, 4}},
        {46, 40.0, 8, 3, 0.6, {1, 2, 6}},
        {73, 88.4, 12, 2, 0.5, {2, 3}},      // n = 88
        {74, 72.0, 11, 1, 0.5, {3}},
        {76, 40.0, 11, 1, 1.0, {3}},
        {65, 90.0, 11, 1, 0.375, {3}},
        {79, 84.0, 3, 1, 0.5, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The reference is kept because the expected frequencies are multiples of the fundamental
        // held in this context. Harmonics beyond the count are zero-filled in the table and never
        // read.
        NoteOnContext& x = context(c.key, c.v);
        setResonatorsAndKeyLevels(x);
        const Voice& v = voice();
        EXPECT_EQ(v.resonatorMode, c.mode);
        ASSERT_EQ(v.resonatorCount, c.count);
        EXPECT_NEAR(v.resonatorDepth, c.depth, 1e-12);
        for (int i = 0; i < c.count; ++i) {
            const double w = 2.0 * kPi * x.fundamental * c.harmonics[i] / 48000.0;
            EXPECT_NEAR(v.resonators[i].stepRe, std::cos(w), 1e-12) << i;
            EXPECT_NEAR(v.resonators[i].stepIm, std::sin(w), 1e-12) << i;
        }
    }
}

// Any sustain at all, or a key off the list, leaves the block in its default state.
TEST_F(KeyScalarSetsTest, NoResonatorsWithThePedalOrOffTheList) {
    const Voice fresh;
    // Key 48 at this velocity gets four resonators with the pedal up, so the tiny sustain value is
    // the only reason for an empty block here.
    engine->sustainValue = 0.01f;
    setResonatorsAndKeyLevels(context(48, 60.0));
    EXPECT_EQ(std::memcmp(voice().resonators, fresh.resonators, sizeof fresh.resonators), 0);
    EXPECT_EQ(voice().resonatorCount, 0);
    EXPECT_EQ(voice().resonatorMode, -1);
    // The pedal must go back to 0 before the key loop, or the sustain gate would hide a missing
    // key check.
    engine->sustainValue = 0.0f;
    for (int32_t key : {22, 47, 49, 66, 75, 80, 108}) {
        setResonatorsAndKeyLevels(context(key, 60.0));
        EXPECT_EQ(voice().resonatorCount, 0) << key;
        EXPECT_EQ(std::memcmp(voice().resonators, fresh.resonators, sizeof fresh.resonators), 0) << key;
    }
}

TEST_F(KeyScalarSetsTest, MidKeyGainsOfTheMeasuredKeys) {
    // Key 53 at v = 56: half-way between its rows at 48 and 64, full fade.
    setResonatorsAndKeyLevels(context(53, 56.0));
    const double row48[4] = {-2.828251, -1.806341, 1.25183, 2.079826};
    const double row64[4] = {-2.702242, -1.983992, 1.123899, 1.792424};
    EXPECT_EQ(voice().midGainCurveFrame, 0);
    // exp2(dB / 6.0206) is the same gain as 10^(dB / 20). For the first point the mean of the two
    // rows is -2.765 dB, a gain of about 0.727.
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(voice().midGainCurve[j], std::exp2(0.5 * (row48[j] + row64[j]) / 6.0206), 1e-6) << j;
    EXPECT_EQ(voice().midGainCurve[4], 1.0f);

    // Key 69 at 127: its last row.
    setResonatorsAndKeyLevels(context(69, 127.0));
    const double row127[4] = {-2.322057, 0.207434, -2.518795, -2.204224};
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(voice().midGainCurve[j], std::exp2(row127[j] / 6.0206), 1e-6) << j;

    // Half the fade at v = 52.
    setResonatorsAndKeyLevels(context(53, 52.0));
    // v = 52 is a quarter of the way from 48 to 64, giving -2.797 dB. The fade runs from 0 at 48
    // to 1 at 56, so half of that is applied, about -1.398 dB. Interpolation and fade both act on
    // decibels, before the conversion to a gain.
    const double row52 = 0.75 * row48[0] + 0.25 * row64[0];
    EXPECT_NEAR(voice().midGainCurve[0], std::exp2(0.5 * row52 / 6.0206), 1e-6);
}

TEST_F(KeyScalarSetsTest, MidKeyGainsGate) {
    for (int32_t key : {52, 58, 62, 66, 70}) {
        setResonatorsAndKeyLevels(context(key, 100.0));
        EXPECT_EQ(voice().midGainCurveFrame, -1) << key;
        EXPECT_EQ(voice().midGainCurve[0], 1.0f) << key;
    }
    // At 48 the fade weight would be 0, and the stage leaves the curve off instead of running one
    // with gains of 1.
    setResonatorsAndKeyLevels(context(60, 48.0));
    EXPECT_EQ(voice().midGainCurveFrame, -1);
}

TEST_F(KeyScalarSetsTest, SingleKeyLevels) {
    setResonatorsAndKeyLevels(context(104, 100.0));
    EXPECT_FLOAT_EQ(voice().key104Level, 0.5f);
    setResonatorsAndKeyLevels(context(74, 48.0));
    EXPECT_FLOAT_EQ(voice().key74Level, 0.125f);
    // The levels of one key follow separate rules: at v = 40 A and B are already up while C is
    // still 0.
    setResonatorsAndKeyLevels(context(76, 40.0));
    EXPECT_FLOAT_EQ(voice().key76LevelA, 0.5f);
    EXPECT_FLOAT_EQ(voice().key76LevelB, 0.435f);
    EXPECT_FLOAT_EQ(voice().key76LevelC, 0.0f);
    setResonatorsAndKeyLevels(context(75, 116.0));
    EXPECT_FLOAT_EQ(voice().key75LevelA, 1.0f);
    EXPECT_FLOAT_EQ(voice().key75LevelB, 0.21f);
    setResonatorsAndKeyLevels(context(77, 120.0));
    EXPECT_FLOAT_EQ(voice().key77LevelA, 0.53f);
    EXPECT_FLOAT_EQ(voice().key77LevelB, 0.08f);
}

TEST_F(KeyScalarSetsTest, ListedKeyOnsetLevel) {
    setResonatorsAndKeyLevels(context(99, 127.0));
    // The gain is stored as its difference from 1, so 0 means no change and a cut is negative: 8.9
    // dB gives 1.786, and -1.6 dB gives about -0.168. The 672 frames are 14 ms at 48 kHz.
    EXPECT_NEAR(voice().listedKeyGain, std::pow(10.0, 8.9 / 20.0) - 1.0, 1e-5);
    EXPECT_NEAR(voice().listedKeyGain, 1.7861, 1e-4);
    EXPECT_EQ(voice().listedKeyFrames, 672);
    setResonatorsAndKeyLevels(context(64, 76.0));
    EXPECT_NEAR(voice().listedKeyGain, std::pow(10.0, -1.6 / 20.0) - 1.0, 1e-6);

    // Key 99 at v = 64 shows that a listed key also needs enough velocity; the other two pairs are
    // loud but not on the list.
    for (const auto& [key, v] : {std::pair{99, 64.0}, std::pair{98, 127.0}, std::pair{21, 127.0}}) {
        setResonatorsAndKeyLevels(context(key, v));
        EXPECT_EQ(voice().listedKeyFrames, 0) << key;
        EXPECT_EQ(voice().listedKeyGain, 0.0f) << key;
    }
}

} // namespace
} // namespace kiro
