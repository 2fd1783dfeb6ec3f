// Paired-partial gain curves: slots on both strings, spot curve values and the gates.
#include <cmath>

#include "note_on_stage_fixture.h"

namespace kiro {
namespace {

// Feeds made-up partials of two strings through the paired-partial rules and checks which partial
// indices and gain curves end up in the voice. context() prepares slot 0 for a key and velocity,
// and runPairs() then walks the harmonics the way a note-on would, one partial at a time. No full
// note is built, so each result depends on the rules alone.
class PairedPartialCurvesTest : public NoteOnStageTest {
protected:
    // Harmonics 1 to 12 of the first string (indices 0 to 11), then of the second (20 to 31).
    void runPairs(NoteOnContext& c) {
        for (int s = 0; s < 2; ++s) {
            for (int32_t h = 1; h <= 12; ++h) {
                c.firstString = s == 0;
                // The second string starts at 20 whatever the key, so an expected index is easy to
                // read: harmonic 2 is 1 on the first string and 21 on the second.
                c.partialIndex = (s == 0 ? 0 : 20) + h - 1;
                c.harmonicNumber = h;
                applyPairedPartialRules(c, PairRule::kKey72Pair, PairRule::kKey68Pair);
                applyPairedPartialRules(c, PairRule::kLoudPairs, PairRule::kKey82Pair);
            }
        }
    }
};

TEST_F(PairedPartialCurvesTest, Key72SecondHarmonicPairAndCurve) {
    runPairs(context(72, 127.0));
    const Voice& v = voice();
    EXPECT_EQ(v.pairedPartialFirst, 1);
    EXPECT_EQ(v.pairedPartialSecond, 21);
    // D = 5.8, weight 1.
    EXPECT_NEAR(v.pairedPartialGains[1], std::exp2(-5.8 / 6.020599913) - 1.0, 1e-6);
    EXPECT_NEAR(v.pairedPartialGains[3], std::exp2(2.5 / 6.020599913) - 1.0, 1e-6);
    EXPECT_FLOAT_EQ(v.pairedPartialGains[0], 0.0f);
}

TEST_F(PairedPartialCurvesTest, Key56UsesItsGivenColumns) {
    runPairs(context(56, 32.0));  // b = 1, x = 0: the v = 32 column, weight 1
    const Voice& v = voice();
    EXPECT_EQ(v.key56PairPartials[2][0], 2);
    EXPECT_EQ(v.key56PairPartials[2][1], 22);
    EXPECT_NEAR(v.key56PairCurves[0][0], std::exp2(2.649779 / 6.0206) - 1.0, 1e-6);
    EXPECT_NEAR(v.key56PairCurves[2][3], std::exp2(-6.0 / 6.0206) - 1.0, 1e-6);

    // Velocity 0 lies below the lowest column and must use that column as it is, without
    // extrapolating.
    runPairs(context(56, 0.0));  // the v = 8 column
    EXPECT_NEAR(voice().key56PairCurves[1][0], std::exp2(-0.1709614 / 6.0206) - 1.0, 1e-6);
}

TEST_F(PairedPartialCurvesTest, BassPairsStoreIndexPlusOne) {
    runPairs(context(23, 44.0));
    for (int h = 0; h < 12; ++h) {
        // These slots hold the index plus one, unlike the other pairs, which hold the plain index.
        // A reader of this field must take 1 off.
        EXPECT_EQ(voice().bassPairPartials[h][0], h + 1);
        EXPECT_EQ(voice().bassPairPartials[h][1], 20 + h + 1);
    }
    runPairs(context(21, 127.0));
    EXPECT_NEAR(voice().bassPairCurves[0][0], std::exp2(-3.17586 / 6.0206) - 1.0, 1e-6);
}

TEST_F(PairedPartialCurvesTest, LoudPairsOfKey54SkipTheEighthHarmonic) {
    runPairs(context(54, 100.0));
    // Sets do not follow harmonic order here: harmonic 9 comes before harmonic 7, so a set number
    // can't be turned into a harmonic by counting.
    EXPECT_EQ(voice().loudPairPartials[6][0], 8);  // h 9 -> set 6
    EXPECT_EQ(voice().loudPairPartials[7][0], 6);  // h 7 -> set 7
    runPairs(context(52, 48.0));  // v = 48 row exactly, weight 1
    EXPECT_NEAR(voice().loudPairCurves[2][10], std::exp2(-17.768 / 6.020599913) - 1.0, 1e-6);
}

TEST_F(PairedPartialCurvesTest, Key61SlotsAndGates) {
    // Velocity 0 still fills the slots, so key 61 has no lower velocity gate. Indices are grouped
    // by string: harmonics 1 and 2 of the first, then of the second.
    runPairs(context(61, 0.0));
    const int32_t expected[4] = {0, 1, 20, 21};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(voice().key61PartialIndices[i], expected[i]);
    EXPECT_EQ(voice().key61SixthPartials[1], 25);

    // Exactly 32 must still be off. An unused pair shows as index -1 with a flat curve of zeros.
    runPairs(context(82, 32.0));  // key 82's pair needs v > 32
    EXPECT_EQ(voice().key82PairPartials[0], -1);
    for (const auto& point : voice().key82PairCurve) EXPECT_EQ(point[0], 0.0f);
    runPairs(context(82, 127.0));
    EXPECT_EQ(voice().key82PairPartials[1], 20);
    EXPECT_EQ(voice().key82PairCurve[0][0], 0.0f);
    // Values are ratio minus 1, so staying above -1 means that no point silences the partial or
    // flips its sign.
    for (const auto& point : voice().key82PairCurve) EXPECT_TRUE(std::isfinite(point[0]) && point[0] > -1.0f);
}

} // namespace
} // namespace kiro
