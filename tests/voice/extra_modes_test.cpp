// The extra modes of keys 21 to 36, 104 and 108.
#include <cmath>

#include <gtest/gtest.h>

#include "stage_test_support.h"
#include "voice/lookup_routines.h"

namespace kiro::test {
namespace {

class ExtraModesTest : public StageTest {
protected:
    double frequencyOf(const ExtraMode& m) const {
        return std::atan2(double(m.poleSin), double(m.poleCos)) * engine->sampleRate / kTwoPi;
    }
    double decayOf(const ExtraMode& m) const {
        return -std::log(std::hypot(double(m.poleCos), double(m.poleSin))) * engine->sampleRate;
    }
    // The record's frequency, decay rate and start phasor.
    void expectMode(const ExtraMode& m, double frequency, double decay, double re, double im) const {
        EXPECT_NEAR(frequencyOf(m), frequency, 1e-3 * frequency);
        EXPECT_NEAR(decayOf(m), decay, 0.02 * decay + 0.05);
        EXPECT_NEAR(m.re, re, 1e-6);
        EXPECT_NEAR(m.im, im, 1e-6);
    }
};

TEST_F(ExtraModesTest, Key21SoftSetKeepsItsMeasuredModes) {
    setExtraModes(note(21, 96));  // only the soft set: weight 1, velocityWeight 1
    const Voice& v = voice();
    ASSERT_GE(v.extraModeCount, 3);
    const double rows[3][6] = {
        {2422.485, 5.157745, -0.0005828124, -0.001308182, 0.001262077, -0.0002946219},
        {2115.637, 1.590701, -0.0004436942, 0.001215877, -0.0002999537, 0.0004432122},
        {4220.508, 2.826717, 6.502337e-06, 8.218825e-06, 3.240426e-05, 0.0001012777},
    };
    for (int m = 0; m < 3; ++m) {
        const ExtraMode& mode = v.extraModes[m];
        const double w = kTwoPi * rows[m][0] / 48000.0;
        const double r = std::exp(-rows[m][1] / 48000.0);
        EXPECT_NEAR(mode.poleCos, r * std::cos(w), 1e-6);
        EXPECT_NEAR(mode.poleSin, r * std::sin(w), 1e-6);
        for (int g = 0; g < 4; ++g) EXPECT_NEAR(mode.gains[g], rows[m][2 + g], 1e-9) << m << " " << g;
        EXPECT_EQ(mode.re, 1.0f);
        EXPECT_EQ(mode.im, 0.0f);
    }
    EXPECT_EQ(v.extraModeSplit, 18);
    EXPECT_EQ(v.extraModeDamping, 1.0f);
    EXPECT_EQ(v.key34SplitPartial, -1);

    // At v 127 the loud set alone; between them both sets.
    setExtraModes(note(21, 127));
    EXPECT_EQ(voice().extraModeCount, 8);
    setExtraModes(note(21, 110));
    EXPECT_EQ(voice().extraModeCount, 16);
    // At 8 kHz the cut is 3600 Hz: the 4220.508 Hz mode is left out.
    engine->sampleRate = 8000.0;
    setExtraModes(note(21, 96));
    for (int m = 0; m < voice().extraModeCount; ++m) EXPECT_LT(frequencyOf(voice().extraModes[m]), 3600.0) << m;
    EXPECT_NEAR(voice().extraModes[0].gains[0], -0.0005828124, 1e-9);
}

TEST_F(ExtraModesTest, Key36HighModesSwitchAndLateModes) {
    // v 112: high-mode row 112 (x = 0), both sets of the low and late modes.
    setExtraModes(note(36, 112));
    const Voice& v = voice();
    const double b = (112.0 - 96.0) / 31.0;
    const double common = (0.0249 * b + 0.00555) * std::pow(10.0, -12.0 / 20.0);
    ASSERT_EQ(v.extraModeCount, 8 + 4 + 4);
    const ExtraMode& high = v.extraModes[8 + 1];  // 5760 Hz
    expectMode(high, 5760.0, 7.8, 1.0, 0.0);
    EXPECT_NEAR(high.gains[0], 0.288 * common, 1e-8);  // the soft factor is 1 from v 96
    EXPECT_NEAR(high.gains[1], 0.0, 1e-12);
    const double gB = 0.288 * common * std::exp2(-14.0 / 6.020599913);
    EXPECT_NEAR(high.gains[2], gB * std::cos(0.35), 1e-8);
    EXPECT_NEAR(high.gains[3], gB * std::sin(0.35), 1e-8);
    EXPECT_EQ(v.extraModeSwitchIndex, 9);
    EXPECT_EQ(v.extraModeSwitchCountdown, 7680);
    EXPECT_NEAR(v.extraModeSwitchFactor, std::exp(4.8 / 48000.0), 1e-7);
    EXPECT_EQ(v.extraModeSplit, 12);
    // Late modes: 2.45 per second up to 1580 Hz, 1.65 above.
    expectMode(v.extraModes[12], 1573.943, 2.45, 1.0, 0.0);
    expectMode(v.extraModes[13], 1589.42, 1.65, 1.0, 0.0);
    const double level = velocityWeight(112.0) * (1.0 - b);
    EXPECT_NEAR(v.extraModes[12].gains[0], 1.08 * level * 0.0018983, 1e-8);
    EXPECT_NEAR(v.extraModes[12].gains[2], 0.77 * level * 0.0026412, 1e-8);

    // At 8 kHz all four high modes are above the cut: no switch mode.
    engine->sampleRate = 8000.0;
    setExtraModes(note(36, 112));
    EXPECT_EQ(voice().extraModeCount, 8 + 4);
    EXPECT_EQ(voice().extraModeSwitchIndex, -1);
    EXPECT_EQ(voice().extraModeSplit, 8);
}

TEST_F(ExtraModesTest, StrongModesAndKey30Sensitivity) {
    // Key 25 at v 104: row 104 exactly (x = 0), full linear weight.
    setExtraModes(note(25, 104));
    const int first = voice().extraModeCount - 2;
    const ExtraMode& m = voice().extraModes[first];
    expectMode(m, 1076.66, 0.9040127, 1.0, 0.0);
    EXPECT_NEAR(m.gains[0], 0.002644989, 1e-8);
    EXPECT_NEAR(m.gains[2], 0.007356498 * std::cos(-0.774731), 1e-8);
    EXPECT_NEAR(m.gains[3], 0.007356498 * std::sin(-0.774731), 1e-8);
    // At v 84 the linear weight is one half of row 88.
    setExtraModes(note(25, 84));
    EXPECT_NEAR(voice().extraModes[voice().extraModeCount - 1].gains[0], 0.5 * 0.002619576, 1e-8);

    // Key 30's damper-sensitive mode is its 1421.191 Hz mode.
    setExtraModes(note(30, 127));
    const int32_t sensitive = voice().extraModeSensitiveIndex;
    ASSERT_GE(sensitive, 0);
    EXPECT_NEAR(frequencyOf(voice().extraModes[sensitive]), 1421.191, 1.0);
    EXPECT_NEAR(voice().extraModeSensitivity, 1.34, 1e-6);
    // Keys 25 to 30 reach the full list at v 110 (16 low modes and 2 strong modes).
    setExtraModes(note(28, 110));
    EXPECT_EQ(voice().extraModeCount, 18);
}

TEST_F(ExtraModesTest, Key27TimedModes) {
    setExtraModes(note(27, 104));
    const Voice& v = voice();
    EXPECT_EQ(v.extraModeTimerCountdowns[0], 42240);  // 0.88 s
    EXPECT_EQ(v.extraModeTimerCountdowns[1], 29568);  // 0.616 s
    EXPECT_NEAR(v.extraModeTimerFactors[0], std::exp((2.402 - 0.46) / 48000.0), 1e-7);
    EXPECT_NEAR(v.extraModeTimerFactors[1], std::exp((2.621 - 0.8) / 48000.0), 1e-7);
    ASSERT_EQ(v.extraModeTimerIndices[1], v.extraModeCount - 1);
    expectMode(v.extraModes[v.extraModeTimerIndices[0]], 1095.0, 2.402, 1.0, 0.0);
    EXPECT_NEAR(v.extraModes[v.extraModeTimerIndices[1]].gains[0], 0.012506, 1e-8);
}

TEST_F(ExtraModesTest, Key108PairsAndKey104BodyModes) {
    setExtraModes(note(108, 127));
    const Voice& v = voice();
    ASSERT_EQ(v.extraModeCount, 6);
    // The beating pair: mode 0 into output D, mode 1 into output E, theta degrees apart
    // at 40 ms.
    const double beat = (-55.05 + 8.33) / 104.4;
    expectMode(v.extraModes[0], 6887.0, 12.35, 1.0, 0.0);
    EXPECT_NEAR(v.extraModes[0].gains[0], 0.00028327, 1e-9);
    EXPECT_EQ(v.extraModes[0].gains[2], 0.0f);
    const double psi = kTwoPi * (-8.33 / 360.0 - 0.04 * beat);
    EXPECT_NEAR(v.extraModes[1].re, std::cos(psi), 1e-6);
    EXPECT_NEAR(v.extraModes[1].im, std::sin(psi), 1e-6);
    EXPECT_NEAR(v.extraModes[1].gains[2], 0.00059254, 1e-9);
    // The two pairs near 975 and 945 Hz, split after the first.
    expectMode(v.extraModes[2], 975.0, 42.0, 0.0, -1.0);
    EXPECT_NEAR(v.extraModes[2].gains[0], std::exp(7 * 0.03) * 0.01629 * 1.15, 1e-8);
    EXPECT_NEAR(v.extraModes[3].gains[2], std::exp(2 * 0.03) * 0.01469 * 1.15 * std::cos(-0.287), 1e-8);
    EXPECT_EQ(v.extraModeSplit, 4);
    EXPECT_EQ(v.extraModeSwitchIndex, 4);
    EXPECT_EQ(v.extraModeSwitchCountdown, 21600);
    EXPECT_NEAR(v.extraModeSwitchFactor, std::exp(-2.8 / 48000.0), 1e-7);
    expectMode(v.extraModes[4], 945.0, 0.27, 0.0, -1.0);
    EXPECT_NEAR(v.extraModes[5].gains[2], std::exp(0.2 * 0.74 - 1.05) * 0.01469 * 0.024 * 1.15, 1e-9);

    // At 8 kHz key 108 keeps only the pairs near 975 and 945 Hz.
    engine->sampleRate = 8000.0;
    setExtraModes(note(108, 127));
    EXPECT_EQ(voice().extraModeCount, 4);
    engine->sampleRate = 48000.0;

    setExtraModes(note(104, 127));
    ASSERT_EQ(voice().extraModeCount, 4);
    const double c = 1.0 / 0.8085;
    expectMode(voice().extraModes[0], 71.0, 4.1, 1.0, 0.0);
    expectMode(voice().extraModes[1], 71.0, 1.0 / 0.009 + 4.1, -1.0, 0.0);
    EXPECT_NEAR(voice().extraModes[0].gains[0], c * -0.00105965, 1e-9);
    EXPECT_NEAR(voice().extraModes[0].gains[1], c * 0.0034574, 1e-9);
    EXPECT_NEAR(voice().extraModes[3].gains[3], -c * 0.00262925, 1e-9);  // 108 Hz, fast partner, -q(2, 1)
}

// Only keys 21 to 36 (above v 40), 104 (above 80) and 108 (above 72) get modes; every
// other voice stays the default record.
TEST_F(ExtraModesTest, OtherKeysAndSoftNotesHaveNoModes) {
    for (int32_t key = 21; key <= 108; ++key) {
        for (double v : kGateVelocities) {
            const bool gets = (key <= 36 && v > 40) || (key == 104 && v > 80) || (key == 108 && v > 72);
            if (gets) continue;
            setExtraModes(note(key, v));
            ASSERT_TRUE(voiceIsDefault()) << "key " << key << " v " << v;
        }
    }
}

// Over all keys, velocities and rates: at most 18 finite modes, each decaying (also after
// a switch or a timer multiplies its rotation) and below 0.45 fs.
TEST_F(ExtraModesTest, EveryModeIsFiniteAndDecays) {
    for (double fs : {8000.0, 22050.0, 44100.0, 96000.0, 384000.0}) {
        engine->sampleRate = fs;
        for (int32_t key : {21, 24, 25, 27, 28, 30, 34, 35, 36, 104, 108}) {
            for (double v = 0; v <= 127.0; v += 0.5) {
                SCOPED_TRACE(testing::Message() << "fs " << fs << " key " << key << " v " << v);
                setExtraModes(note(key, v));
                const Voice& voi = voice();
                ASSERT_LE(voi.extraModeCount, 18);
                for (int m = 0; m < voi.extraModeCount; ++m) {
                    const ExtraMode& mode = voi.extraModes[m];
                    for (float x : {mode.re, mode.im, mode.poleCos, mode.poleSin, mode.gains[0], mode.gains[1],
                                    mode.gains[2], mode.gains[3]})
                        ASSERT_TRUE(std::isfinite(x)) << m;
                    double factor = 1.0;
                    if (m == voi.extraModeSwitchIndex) factor = std::max(1.0, double(voi.extraModeSwitchFactor));
                    for (int t = 0; t < 2; ++t)
                        if (m == voi.extraModeTimerIndices[t]) factor = voi.extraModeTimerFactors[t];
                    const float c = mode.poleCos * static_cast<float>(factor);
                    const float s = mode.poleSin * static_cast<float>(factor);
                    ASSERT_LT(double(c) * c + double(s) * s, 1.0) << m;
                    ASSERT_LT(frequencyOf(mode), 0.45 * fs) << m;
                }
            }
        }
    }
}

} // namespace
} // namespace kiro::test
