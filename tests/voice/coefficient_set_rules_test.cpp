// The coefficient set and paired partial rules of the second correction group on single
// partials: the stored indices per string, spot values of the gains and depths, and the
// gates (a partial a rule does not hit stores nothing).
#include <cmath>

#include <gtest/gtest.h>

#include "engine/dsp_math.h"
#include "voice/second_correction_rules.h"
#include "correction_rules_fixture.h"

namespace kiro {
namespace {

class CoefficientSetRulesTest : public CorrectionRulesTest {};

TEST_F(CoefficientSetRulesTest, Key60PairStoresIndexAndDepthAboveEighty) {
    partial(60, 88.0, 2, false);
    key60SecondHarmonicPair(*ctx);
    EXPECT_EQ(ctx->voice.key60Partials[1], 21);
    EXPECT_NEAR(ctx->voice.key60Depth, 0.5f, 1e-6);

    partial(60, 80.0, 2, true);
    key60SecondHarmonicPair(*ctx);
    EXPECT_EQ(ctx->voice.key60Partials[0], -1);
}

TEST_F(CoefficientSetRulesTest, GroupGainsFollowTheVelocityRows) {
    partial(40, 96.0, 4, true);  // set 1, first row, full weight
    loudKeysHarmonicGroupGains(*ctx);
    EXPECT_EQ(ctx->voice.groupGainPartials[1][0], 3);
    EXPECT_NEAR(ctx->voice.groupGainsA[9], gainFromDb(-15.598), 1e-6);
    EXPECT_NEAR(ctx->voice.groupGainsA[5], 1.0, 1e-6);

    partial(40, 127.0, 4, true);  // last row
    loudKeysHarmonicGroupGains(*ctx);
    EXPECT_NEAR(ctx->voice.groupGainsA[9], gainFromDb(-21.218), 1e-6);

    partial(71, 127.0, 1, true);  // key 71's second array
    loudKeysHarmonicGroupGains(*ctx);
    EXPECT_EQ(ctx->voice.groupGainsB[0], 1.0f);
    EXPECT_NEAR(ctx->voice.groupGainsB[8], gainFromDb(-6.254), 1e-6);

    partial(73, 127.0, 1, true);  // key 73 never touches it
    loudKeysHarmonicGroupGains(*ctx);
    EXPECT_EQ(ctx->voice.groupGainsB[8], Voice().groupGainsB[8]);
}

TEST_F(CoefficientSetRulesTest, Key57PairedPartialTakesBothSetsAndAngles) {
    partial(57, 64.0, 3, true);  // w = 1, z = 0.5
    key57ThirdHarmonicPairedPartialAndAngles(*ctx);
    const Voice& v = ctx->voice;
    EXPECT_EQ(v.pairedPartialFirst, 2);
    EXPECT_NEAR(v.pairedPartialAngle1, -(91.0 - 17.5) * kPi / 180.0, 1e-5);
    EXPECT_NEAR(v.pairedPartialAngle2, -(113.0 - 13.0) * kPi / 180.0, 1e-5);
    EXPECT_NEAR(v.pairedPartialGains[1], gainFromDb(2.0) - 1.0, 1e-6);
    EXPECT_NEAR(v.pairedPartialGains2[3], gainFromDb(-6.0) - 1.0, 1e-6);

    partial(57, 64.0, 3, false);  // the second string stores only its index
    key57ThirdHarmonicPairedPartialAndAngles(*ctx);
    EXPECT_EQ(ctx->voice.pairedPartialSecond, 22);
    EXPECT_EQ(ctx->voice.pairedPartialFirst, Voice().pairedPartialFirst);
    EXPECT_EQ(ctx->voice.pairedPartialGains[1], Voice().pairedPartialGains[1]);
}

TEST_F(CoefficientSetRulesTest, Key66PairsTheSecondHarmonicFromEightyEight) {
    partial(66, 88.0, 1, true);
    key66LowHarmonicPairedPartial(*ctx);
    EXPECT_EQ(ctx->voice.pairedPartialFirst, Voice().pairedPartialFirst);

    partial(66, 88.0, 2, true);
    key66LowHarmonicPairedPartial(*ctx);
    EXPECT_EQ(ctx->voice.pairedPartialFirst, 1);
    for (float g : ctx->voice.pairedPartialGains) EXPECT_EQ(g, 0.0f);
}

TEST_F(CoefficientSetRulesTest, Key87FillsTwoPartialPairSlots) {
    partial(87, 100.0, 1, true);
    loudKeysPartialPairs(*ctx);
    EXPECT_EQ(ctx->voice.partialPairs[1][0], 0);
    EXPECT_NEAR(ctx->voice.key87PairDepth, 0.5f, 1e-6);
    setPartial(9, false);
    loudKeysPartialPairs(*ctx);
    EXPECT_EQ(ctx->voice.partialPairs[0][1], 28);
    EXPECT_NEAR(ctx->voice.partialPairsWeight, 1.0f, 1e-6);

    partial(87, 90.0, 1, true);  // F7 needs v > 96
    loudKeysPartialPairs(*ctx);
    EXPECT_EQ(ctx->voice.partialPairs[1][0], -1);
}

TEST_F(CoefficientSetRulesTest, Key104SlowsAsAPivotedCorrection) {
    partial(104, 104.0, 2, true, 1000.0, 3.0);
    loudKey104SecondHarmonicGains(*ctx);
    const double d = -(0.0 + 0.55);  // m = 1, s(104, 23) = 0
    EXPECT_NEAR(rate(), 3.0 + d, 1e-12);
    EXPECT_NEAR(amplitude(), gainFromDb(-5.9) * std::exp(0.04 * d), 1e-6);
    EXPECT_NEAR(ctx->voice.key104Gains[1], gainFromDb(-7.52), 1e-6);  // halfway from row 96 to 112
}

} // namespace
} // namespace kiro
