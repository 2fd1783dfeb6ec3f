// Per-key onset sets (keys 24, 37, 56, 62, 66, 69, 72, 92), the late key sets (key 56's
// damper decay, the soft boost of keys 60 to 72) and the ringing resonators of keys 99
// and 101.
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "stage_test_support.h"

namespace kiro::test {
namespace {

// Runs the two key-specific note-on stages one at a time on a chosen key and velocity, then
// compares the voice fields they write with values worked out from measured decibel figures. The
// tests take the voice from note() as a default record, so whatever differs afterwards was written
// by the stage under test. Spot checks sit on table rows and between them, and a last sweep over
// all 88 keys confirms which keys and velocities write anything at all. Frame counts and rotation
// angles assume 48000 Hz unless a test changes the rate.
class OnsetKeySetsTest : public StageTest {};

// Amplitude decibels: 20 dB is a factor of 10 and -6 dB about 0.501.
double fromDb(double db) { return std::pow(10.0, db / 20.0); }

TEST_F(OnsetKeySetsTest, Key37SetsFromTheMeasuredRows) {
    const double pairs48[13][2] = {{0.145, 4.505},  {-0.101, 6.672}, {-0.199, 8.58},  {1.343, 10.631}, {0.168, 11.996},
                                   {2.974, 13.046}, {5.883, 14.984}, {5.827, 16.915}, {5.501, 18.923}, {5.197, 21.418},
                                   {4.874, 24.631}, {4.454, 28.181}, {4.083, 24.825}};
    const double curve127[9] = {2.300834, 3.582638, 2.35553, 0.1551535, -0.9823149, -1.436508, -3.286288, -4.628094, -2.404359};
    const double gains48[4] = {-0.4861043, -0.8341855, 4.613378, -2.06867};

    NoteOnContext& n = note(37, 48);
    setOnsetKeySets(n);
    EXPECT_EQ(voice().key37Frame, 0);
    EXPECT_EQ(voice().key37PartialCount, n.partialCount1);
    // Gains are stored as the ratio minus 1, so 0 means no change: 4.505 dB is a ratio of 1.680
    // and is stored as 0.680. The tolerance grows with the ratio, because 28.181 dB is already a
    // factor of about 25.6.
    for (int i = 0; i < 13; ++i)
        for (int p = 0; p < 2; ++p) EXPECT_NEAR(voice().key37PairGains[i][p], fromDb(pairs48[i][p]) - 1.0, 1e-4 * fromDb(pairs48[i][p]));
    for (int p = 0; p < 4; ++p) EXPECT_NEAR(voice().key37Gains[0][p], fromDb(gains48[p]) - 1.0, 1e-5);

    setOnsetKeySets(note(37, 127));
    // Unlike the gains above, the curve holds plain ratios, with no 1 taken off.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(voice().key37Curve[i], fromDb(curve127[i]), 1e-5) << i;
    // At v 40 half of the row-48 dB.
    setOnsetKeySets(note(37, 40));
    // Velocity 40 lies halfway between the gate at 32 and the row at 48, and the fade works on
    // decibels before conversion. 14.09 dB is a ratio of 5.06, stored as 4.06; halving the stored
    // 24.65 would give 12.3 instead.
    EXPECT_NEAR(voice().key37PairGains[11][1], fromDb(28.181 / 2) - 1.0, 1e-4);
}

TEST_F(OnsetKeySetsTest, Key56GainsToneAndRotation) {
    setOnsetKeySets(note(56, 48));
    EXPECT_EQ(voice().key56Frame, 0);
    EXPECT_NEAR(voice().key56Gains[0][0], fromDb(3.235433) - 1.0, 1e-5);
    EXPECT_NEAR(voice().key56Gains[3][2], fromDb(-6.0) - 1.0, 1e-5);
    // Below 64 no tone and no rotation.
    EXPECT_EQ(voice().key56RotRe, 1.0);
    EXPECT_EQ(voice().key56RotIm, 0.0);
    EXPECT_EQ(voice().key56ToneDepth, 0.0f);

    NoteOnContext& n = note(56, 100);
    setOnsetKeySets(n);
    EXPECT_EQ(voice().key56PartialCount, n.partialCount1);
    EXPECT_FLOAT_EQ(voice().key56ToneDepth, 1.0f);
    // Row and fraction say where the velocity falls in the table. The expected numbers fit rows at
    // 96, 112 and 127: 100 is 4/16 past the first, and 120 is 8/15 past the second.
    EXPECT_EQ(voice().key56Row, 1);
    EXPECT_FLOAT_EQ(voice().key56Fraction, 0.25f);
    // Rotation per frame for 207.5 Hz, about 0.0272 radians, or one turn in some 231 frames.
    EXPECT_DOUBLE_EQ(voice().key56RotRe, std::cos(kTwoPi * 207.5 / 48000.0));
    EXPECT_DOUBLE_EQ(voice().key56RotIm, std::sin(kTwoPi * 207.5 / 48000.0));

    // Velocity 96 falls on a row, so the gains must be the table's own figures with nothing mixed
    // in from a neighbour.
    setOnsetKeySets(note(56, 96));
    EXPECT_NEAR(voice().key56Gains[3][0], fromDb(-1.902953) - 1.0, 1e-5);
    EXPECT_NEAR(voice().key56Gains[1][1], fromDb(-0.065961) - 1.0, 1e-5);
    setOnsetKeySets(note(56, 72));
    EXPECT_EQ(voice().key56Row, 0);
    EXPECT_EQ(voice().key56Fraction, 0.0f);
    EXPECT_FLOAT_EQ(voice().key56ToneDepth, 0.5f);
    setOnsetKeySets(note(56, 120));
    EXPECT_EQ(voice().key56Row, 2);
    EXPECT_FLOAT_EQ(voice().key56Fraction, 8.0f / 15.0f);
}

TEST_F(OnsetKeySetsTest, WidthBumpTiltAndDip) {
    setOnsetKeySets(note(69, 84));
    // Lengths are stored in frames: 11520 is 0.24 s at 48000 Hz. For key 72 the length depends on
    // velocity, 0.8 s at 84 and 0.66 s at 127.
    EXPECT_EQ(voice().key69WidthFrames, 11520);
    EXPECT_FLOAT_EQ(voice().key69WidthDepth, 0.24f);
    setOnsetKeySets(note(72, 84));
    EXPECT_EQ(voice().key72WidthFrames, 38400);
    EXPECT_FLOAT_EQ(voice().key72DampRate, 0.22f);
    // The dip fades in over 12 velocity steps from 76, so 84 gives 8/12 of 0.51, or 0.34. This
    // gate lies below the 80 of the other sets.
    EXPECT_FLOAT_EQ(voice().attackDipDepth, 0.51f * 8.0f / 12.0f);
    setOnsetKeySets(note(72, 127));
    EXPECT_EQ(voice().key72WidthFrames, 31680);
    setOnsetKeySets(note(24, 88));
    EXPECT_EQ(voice().key24BumpFrames, 7680);
    EXPECT_FLOAT_EQ(voice().key24BumpDepth, 0.29f);

    struct Tilt {
        int32_t key;
        double v, q;
    };
    // A positive q starts the voice below its normal level and a negative one above it: key 66
    // starts at 1.17. Key 92 at velocity 84 is halfway through the fade from 80 to 88, so it gets
    // half of -0.47 and starts at 1.235.
    const Tilt tilts[] = {{62, 100, 0.19}, {62, 127, 0.12}, {66, 100, -0.17}, {92, 84, -0.47 * 0.5}};
    for (const Tilt& t : tilts) {
        setOnsetKeySets(note(t.key, t.v));
        EXPECT_EQ(voice().onsetTiltFrames, 2880) << t.key;
        // The voice starts at 1 - frames x step = 1 - q s(80, 8).
        EXPECT_NEAR(1.0 - voice().onsetTiltFrames * double(voice().onsetTiltStep), 1.0 - t.q, 1e-6) << t.key;
    }
    setOnsetKeySets(note(72, 60));
    EXPECT_EQ(voice().attackDipDepth, 0.0f);
}

TEST_F(OnsetKeySetsTest, Key56DecayAndSoftBoost) {
    const double fs = 48000.0;
    // The decay rate climbs from 0 at velocity 40 to 2 per second at 64 and stays there; 52 is
    // halfway and gives 1 per second. Dividing by the sample rate turns it into a factor per
    // frame.
    for (auto [v, expected] : {std::pair{40.0, 1.0}, {52.0, std::exp(-1.0 / fs)}, {64.0, std::exp(-2.0 / fs)}, {127.0, std::exp(-2.0 / fs)}}) {
        setLateKeySetsAndRingingResonators(note(56, v));
        EXPECT_FLOAT_EQ(voice().extraDecay, static_cast<float>(expected)) << v;
    }
    // The boost multiplies what the voice already carries: 2.25 dB at 16 and below.
    for (auto [v, db] : {std::pair{10.0, 2.25}, {16.0, 2.25}, {26.0, 1.125}, {36.0, 0.0}}) {
        NoteOnContext& n = note(66, v);
        // Starting from 2 instead of 1 tells multiplying apart from overwriting. At velocity 26,
        // halfway down the fade, 1.125 dB is a factor of 1.138, so the result is about 2.277.
        n.voice.trebleCurveGain = 2.0f;
        setLateKeySetsAndRingingResonators(n);
        EXPECT_NEAR(voice().trebleCurveGain, 2.0 * fromDb(db), 1e-6) << v;
    }
}

TEST_F(OnsetKeySetsTest, RingingResonatorsOfKeys99And101) {
    const double fs = 48000.0;
    setLateKeySetsAndRingingResonators(note(99, 96));
    const Voice& v = voice();
    // 5020 Hz at v 96: the row at 96 (x = 2, u = 0) at full weight.
    const double a0 = 0.00271729 * 0.60653;
    EXPECT_NEAR(v.ring5020Gains[0][0], a0 * std::cos(3.09537), 1e-10);
    EXPECT_NEAR(v.ring5020Gains[0][1], -a0 * std::sin(3.09537), 1e-10);
    EXPECT_NEAR(v.ring5020Gains[1][0], 0.00301163 * 0.60653 * std::cos(4.73295), 1e-10);
    // The ring's decay is built into its rotation: each frame turns the state by the 5020 Hz angle
    // and shrinks it with a time constant of 0.04 s.
    const double r5020 = std::exp(-1.0 / (0.04 * fs));
    EXPECT_NEAR(v.ring5020Rot[0], r5020 * std::cos(kTwoPi * 5020 / fs), 1e-12);
    EXPECT_NEAR(v.ring5020Rot[1], r5020 * std::sin(kTwoPi * 5020 / fs), 1e-12);
    EXPECT_NEAR(v.ring5020EnvelopeCoef, std::exp(-1.0 / 48.0), 1e-12);
    // 7200 frames are 0.15 s, nearly four time constants, by which point the ring is down to about
    // 2% of its start.
    EXPECT_EQ(v.ring5020Frames, 7200);
    EXPECT_EQ(v.ring5020State[0], 1.0);
    EXPECT_EQ(v.ring5020Envelope, 1.0);
    // 10230 Hz at v 96: column 96, every mix entry carries a power of 2.
    EXPECT_NEAR(v.ring10230State[0], 1.76121e-05, 1e-12);
    // The second part of the mix is r times as strong as the first, and n scales both so that
    // their squares add up to 2. Here r is 0.250 and n 1.372, and the loop below checks that sum
    // for every entry.
    const double r = fromDb(-12.04886);
    const double n = std::sqrt(2.0 / (r * r + 1.0));
    EXPECT_NEAR(v.ring10230Mix[0][0], n, 1e-12);
    EXPECT_NEAR(v.ring10230Mix[0][1], n * r * std::cos(1.64614), 1e-12);
    for (const auto& e : v.ring10230Mix) EXPECT_NEAR(e[0] * e[0] + e[1] * e[1] + e[2] * e[2], 2.0, 1e-12);
    EXPECT_EQ(v.ring10230Frames, 36000);
    EXPECT_NEAR(v.ring10230EnvelopeCoef, std::exp(-1.0 / (0.035 * fs)), 1e-12);

    // 5649 Hz of key 101 at v 56: the column at 56, -2 dB.
    setLateKeySetsAndRingingResonators(note(101, 56));
    // The 2 dB cut scales the starting state and leaves the mix alone: 0.000106643 x 0.794 is
    // about 0.0000847.
    EXPECT_NEAR(voice().ring5649State[0], 0.000106643 * fromDb(-2.0), 1e-12);
    const double r56 = fromDb(5.83763);
    const double n56 = std::sqrt(2.0 / (r56 * r56 + 1.0));
    EXPECT_NEAR(voice().ring5649Mix[1][2], n56 * r56 * std::sin(2.94338), 1e-12);
    const double rho = std::exp(-1.0 / (0.085 * fs));
    EXPECT_NEAR(voice().ring5649Rot[0], rho * std::cos(kTwoPi * 5649 / fs), 1e-12);
    EXPECT_NEAR(voice().ring5649EnvelopeCoef, std::exp(-1.0 / (0.012 * fs)), 1e-12);
    EXPECT_EQ(voice().ring5649Frames, 38400);
}

TEST_F(OnsetKeySetsTest, ResonatorsNeedTheirRates) {
    // 10230 Hz is still under half of 22050 Hz, yet its resonator must stay off, so the limit is
    // stricter than half the sample rate. The same holds at 12000 Hz for 5020 and 5649 Hz, both
    // under 6000.
    engine->sampleRate = 22050.0;
    setLateKeySetsAndRingingResonators(note(99, 127));
    EXPECT_GT(voice().ring5020Frames, 0);
    EXPECT_EQ(voice().ring10230Frames, 0);
    engine->sampleRate = 12000.0;
    setLateKeySetsAndRingingResonators(note(99, 127));
    EXPECT_TRUE(voiceIsDefault());
    setLateKeySetsAndRingingResonators(note(101, 127));
    EXPECT_TRUE(voiceIsDefault());
}

// Keys without a set, and the listed keys below their velocity gates, leave the voice
// as the default record.
TEST_F(OnsetKeySetsTest, OtherKeysAndVelocitiesLeaveTheVoiceUnchanged) {
    const std::set<int32_t> onsetKeys = {24, 37, 56, 62, 66, 69, 72, 92};
    for (int32_t key = 21; key <= 108; ++key) {
        for (double v : kGateVelocities) {
            SCOPED_TRACE(testing::Message() << "key " << key << " v " << v);
            setOnsetKeySets(note(key, v));
            // Keys 37 and 56 start above velocity 32 and the other listed keys above 80. Key 72 is
            // the exception, since its attack dip already starts above 76.
            const bool sets = (v > 32 && (key == 37 || key == 56)) || (v > 80 && onsetKeys.count(key)) ||
                              (key == 72 && v > 76);
            // Checks both directions: a key outside its gate must leave the record untouched, and
            // a key inside it must change something.
            EXPECT_EQ(!voiceIsDefault(), sets);

            // A new note clears what the first stage wrote; without it, keys such as 37 would seem
            // to be changed by the late stage.
            setLateKeySetsAndRingingResonators(note(key, v));
            // The soft boost of keys 60 to 72 is the one gate that opens downward, acting below
            // velocity 36.
            const bool late = (key == 56 && v > 40) || (key >= 60 && key <= 72 && v < 36) || (key == 99 && v > 56) ||
                              (key == 101 && v > 1);
            EXPECT_EQ(!voiceIsDefault(), late);
        }
    }
}

} // namespace
} // namespace kiro::test
