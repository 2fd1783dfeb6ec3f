// gainEnvelope5, the onset gain of keys 21, 96 and 103, and gainEnvelope8.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "stage_test_support.h"

namespace kiro::test {
namespace {

// Checks the gain envelopes and the onset gain that setGainEnvelopes writes into a voice for a
// given key and velocity. The tests build a note, run that stage and read break frames, slopes and
// start gains back from the voice. The envelopes hold slopes rather than levels, so levelsAtBreaks
// adds them up again and the result is compared with decibel rows turned into gains by fromDb.
// Velocities up to 32 must leave the voice in its default state, and the expected decibels at 40
// are half of the full ones.
class GainEnvelopesTest : public StageTest {
protected:
    // The gain an envelope reaches at each break: the start gain plus the slopes over
    // the frames between the breaks.
    template <typename Envelope>
    std::vector<double> levelsAtBreaks(const Envelope& e, double start, int firstBreak) {
        std::vector<double> levels;
        double gain = start;
        // With firstBreak -1 the ramp starts at frame 0 and slope i leads to break i. With 0 the
        // start gain already belongs to break 0, so slope i - 1 leads to break i and the result
        // has one entry fewer than kBreaks.
        int32_t frame = firstBreak < 0 ? 0 : e.breakFrames[firstBreak];
        for (int i = firstBreak + 1; i < Envelope::kBreaks; ++i) {
            const int slope = firstBreak < 0 ? i : i - 1;
            gain += double(e.slopes[slope]) * (e.breakFrames[i] - frame);
            frame = e.breakFrames[i];
            levels.push_back(gain);
        }
        return levels;
    }
};

double fromDb(double db) { return std::pow(10.0, db / 20.0); }

TEST_F(GainEnvelopesTest, Envelope5BreaksDependOnTheFundamental) {
    // Key 21 (27.5 Hz) takes the longer offset, key 60 the shorter; the fifth break is
    // at 1.08 s for both.
    setGainEnvelopes(note(21, 100));
    // The first four breaks lie at 0.02, 0.15, 0.4 and 0.8 s plus an offset of 4096/44100 s, which
    // is about 4458 frames at 48 kHz: 960 + 4458 = 5418. The fifth has no offset: 1.08 x 48000 =
    // 51840.
    const int32_t low[5] = {5418, 11658, 23658, 42858, 51840};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(voice().gainEnvelope5.breakFrames[i], low[i]) << i;
    setGainEnvelopes(note(60, 100));
    EXPECT_EQ(voice().gainEnvelope5.breakFrames[0], std::lround(48000.0 * (0.02 + 2048.0 / 44100.0)));
    EXPECT_EQ(voice().gainEnvelope5.breakFrames[3], std::lround(48000.0 * (0.8 + 2048.0 / 44100.0)));
    EXPECT_EQ(voice().gainEnvelope5.breakFrames[4], 51840);
    EXPECT_EQ(voice().gainEnvelope5.frame, 0);
    EXPECT_EQ(voice().gainEnvelope5.segment, 0);
    EXPECT_EQ(voice().gainEnvelope5.gain, 1.0f);
}

TEST_F(GainEnvelopesTest, Envelope5LevelsFromTheMeasuredRows) {
    struct Case {
        int32_t key;
        double v;
        double db[4];
        double scale;
    };
    const Case cases[] = {
        {21, 127, {2.16, 1.11977, 0.18525, 0.49649}, 1.0},
        {21, 48, {1.95625, 1.43021, 1.27723, 1.71837}, 1.0},
        {21, 40, {1.95625, 1.43021, 1.27723, 1.71837}, 0.5},  // half of the row-48 dB
        {94, 48, {0.89062, -6, -6, -5.36801}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " v " << c.v);
        setGainEnvelopes(note(c.key, c.v));
        const std::vector<double> levels = levelsAtBreaks(voice().gainEnvelope5, 1.0, -1);
        // The scale acts on the decibels, not on the gain: at v = 40 key 21 reaches 2.16 dB's
        // neighbour row at half strength, 1.95625 x 0.5 = 0.978 dB, a gain of about 1.119.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(levels[i], fromDb(c.db[i] * c.scale), 2e-4) << i;
        EXPECT_NEAR(levels[4], 1.0, 2e-4);  // back to 1 at 1.08 s
    }
}

TEST_F(GainEnvelopesTest, OnsetGainOfKeys21_96And103) {
    setGainEnvelopes(note(21, 80));
    EXPECT_NEAR(voice().onsetGain, fromDb(7.0), 1e-5);
    EXPECT_EQ(voice().onsetCountdown, 3120);
    EXPECT_EQ(voice().onsetGainRampFrames, 2112);
    // The step is negative here, about -0.000587 per frame, because the gain starts at 2.239 and
    // must land on 1 after exactly 2112 steps.
    EXPECT_NEAR(voice().onsetGainStep, (1.0 - fromDb(7.0)) / 2112.0, 1e-9);

    setGainEnvelopes(note(96, 127));
    EXPECT_NEAR(voice().onsetGain, fromDb(-2.525317), 1e-6);
    setGainEnvelopes(note(103, 40));  // half of -7 dB
    EXPECT_NEAR(voice().onsetGain, fromDb(-3.5), 1e-6);
    setGainEnvelopes(note(96, 72));  // halfway between the rows 64 and 80
    EXPECT_NEAR(voice().onsetGain, fromDb((-2.963796 - 3.415414) / 2), 1e-6);

    // Key 22 is next to a listed key, so this shows that the onset gain does not spread to
    // neighbours.
    setGainEnvelopes(note(22, 80));
    EXPECT_EQ(voice().onsetCountdown, 0);
    EXPECT_EQ(voice().onsetGain, 1.0f);
}

TEST_F(GainEnvelopesTest, Envelope8LevelsFromTheMeasuredRows) {
    struct Case {
        int32_t key;
        double v;
        double db[8];
    };
    // The v = 84 row is the midpoint of the rows at 80 and 88, taken in decibels: (-0.143 + 3.697)
    // / 2 = 1.777.
    const Case cases[] = {
        {36, 48, {-2.190, 0.103, 0.627, -0.153, -1.350, -0.998, -1.424, -2.507}},
        {62, 80, {-0.143, 0.443, 0.908, -0.161, -1.903, -4.681, -4.681, -4.681}},
        {62, 88, {3.697, 3.721, 3.781, 3.914, 3.412, 1.600, 1.600, 1.600}},  // reaches row 96 at 88
        {62, 96, {3.697, 3.721, 3.781, 3.914, 3.412, 1.600, 1.600, 1.600}},
        {62, 84, {1.777, 2.082, 2.3445, 1.8765, 0.7545, -1.5405, -1.5405, -1.5405}},
        {103, 127, {0, 0, -2.688, 1.563, 7.174, 2.398, 4.709, 3.036}},
    };
    const double times[8] = {0.01, 0.055, 0.15, 0.32, 0.55, 0.85, 1.25, 1.65};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " v " << c.v);
        setGainEnvelopes(note(c.key, c.v));
        const GainEnvelope8& e = voice().gainEnvelope8;
        EXPECT_EQ(e.frame, 0);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(e.breakFrames[i], std::lround(times[i] * 48000.0)) << i;
        EXPECT_NEAR(e.gain, fromDb(c.db[0]), 1e-5);
        // This envelope starts with the gain of its first break, so the sum begins there and
        // levels[i - 1] belongs to break i.
        const std::vector<double> levels = levelsAtBreaks(e, e.gain, 0);
        for (int i = 1; i < 8; ++i) EXPECT_NEAR(levels[i - 1], fromDb(c.db[i]), 2e-4) << i;
    }
}

// At a very low rate break frames coincide; every slope stays finite.
TEST_F(GainEnvelopesTest, CoincidingBreaksKeepSlopesFinite) {
    // Setting the rate directly makes breaks share a frame: 0.01 and 0.055 s both round to frame
    // 0, and 0.15 and 0.32 s both to frame 1. A slope divided by such a distance would divide by
    // zero.
    engine->sampleRate = 4.0;
    setGainEnvelopes(note(103, 100));
    for (float s : voice().gainEnvelope5.slopes) EXPECT_TRUE(std::isfinite(s));
    for (float s : voice().gainEnvelope8.slopes) EXPECT_TRUE(std::isfinite(s));
    // The usual 2112 frames are 0.044 s, which rounds to 0 at this rate. The length must stay at
    // least 1 because the step is divided by it.
    EXPECT_EQ(voice().onsetGainRampFrames, 1);
    EXPECT_TRUE(std::isfinite(voice().onsetGainStep));
}

// Soft notes keep every envelope off; keys outside the lists get gainEnvelope5 only.
TEST_F(GainEnvelopesTest, GatesByVelocityAndKey) {
    for (int32_t key = 21; key <= 108; ++key) {
        for (double v : {1.0, 20.0, 32.0}) {
            setGainEnvelopes(note(key, v));
            ASSERT_TRUE(voiceIsDefault()) << "key " << key << " v " << v;
        }
        const bool listed8 = key == 36 || (key >= 55 && key <= 57) || key == 61 || key == 62 || (key >= 64 && key <= 69) ||
                             key == 103;
        const bool onset = key == 21 || key == 96 || key == 103;
        // 33 is the first whole velocity above the gate, so an envelope that is on shows frame 0
        // and one that is off keeps -1.
        setGainEnvelopes(note(key, 33));
        EXPECT_EQ(voice().gainEnvelope5.frame, 0) << key;
        EXPECT_EQ(voice().gainEnvelope8.frame, listed8 ? 0 : -1) << key;
        EXPECT_EQ(voice().onsetCountdown, onset ? 3120 : 0) << key;
        if (!listed8 && !onset) {
            // Resetting the one envelope these keys may have lets the whole-voice comparison prove
            // that the stage wrote nothing else.
            std::construct_at(&engine->voices[0].gainEnvelope5);
            EXPECT_TRUE(voiceIsDefault()) << key;
        }
    }
}

} // namespace
} // namespace kiro::test
