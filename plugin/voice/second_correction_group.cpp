// The second correction group: the rules of level_decay_rules.cpp, band_rules.cpp,
// timed_decay_rules.cpp and coefficient_set_rules.cpp run in one fixed order, each once
// per partial. The owners' rules interleave, so the order lives here, rule by rule.
#include <cstdint>
#include <span>

#include "voice/key_range.h"
#include "voice/note_on_stages.h"
#include "voice/second_correction_rules.h"

namespace kiro {
namespace {

// A rule and the keys it can act on: a partial of another key skips the call. The level
// and decay rules name their keys here; the others test their keys themselves and are
// called for every key.
struct KeyedRule {
    int32_t firstKey;
    int32_t lastKey;
    void (*apply)(NoteOnContext&);
};
constexpr KeyedRule everyKey(void (*apply)(NoteOnContext&)) { return {kLowestKey, kHighestKey, apply}; }

// After these the partial's decay rate is kept in savedDecayRate for the late rules.
constexpr KeyedRule kRulesBeforeSavedRate[] = {
    {76, 76, loudKey76UpperHarmonicsFromTables},
    everyKey(loudKeysHarmonicGroupGains),
    everyKey(loudKey104SecondHarmonicGains),
};
// The rest of the group, in order.
constexpr KeyedRule kRulesAfterSavedRate[] = {
    {92, 92, key92FundamentalTakesFixedRates},
    {107, 107, key107ThirdHarmonicDecaysFaster},
    {101, 101, softKey101FundamentalFollowsLevelCurve},
    everyKey(key102SecondHarmonicStringsAndShapedPair),
    {99, 99, key99FundamentalStringsSetApart},
    everyKey(key89FundamentalDelayedSpeedUp),
    everyKey(key89SecondHarmonicSlowerThenFaster),
    everyKey(key89ThirdHarmonicSlowerForAWhile),
    everyKey(louderKey102FundamentalSlowerAtFirst),
    {101, 101, key101SecondHarmonicDipsAndDecaysFaster},
    {96, 96, key96FundamentalDecaysFaster},
    {98, 98, key98FundamentalLouderAndFaster},
    everyKey(key90SecondHarmonicFastThenSlower),
    {93, 93, key93SecondHarmonicDecaysSlower},
    everyKey(loudKey94SecondHarmonicSlowsLater),
    everyKey(loudKey104FundamentalSlowsTwice),
    everyKey(key104SecondHarmonicStartsFast),
    everyKey(key108SecondHarmonicStartsFast),
    everyKey(key97FundamentalStartsFast),
    everyKey(key97SecondHarmonicStringRates),
    {93, 93, key93FundamentalMovesToSecondString},
    everyKey(key100ThirdHarmonicDecaysFast),
    {66, 66, key66MiddleVelocityLevels},
    {38, 38, key38MiddleVelocityLevels},
    {40, 40, key40FourthHarmonicDecaysFasterAtMiddleVelocity},
    {31, 31, loudKey31SecondHarmonicSlowerThirdFaster},
    {48, 48, key48SecondHarmonicLouderAtMiddleVelocity},
    {55, 55, key55MiddleVelocityLevels},
    {36, 37, key36SeventhAndKey37SixthHarmonicRates},
    everyKey(key43MiddleVelocityRates),
    {43, 43, loudKey43DecaysFaster},
    everyKey(key57SecondHarmonicSlowerThenFaster),
    {61, 61, key61MiddleVelocityLevelsAndDamping},
    {56, 56, key56QuieterFromMiddleVelocity},
    {64, 64, key64MiddleVelocityLevelsAndRates},
    {36, 36, key36SecondHarmonicLouderAndFasterAtMiddleVelocity},
    {36, 36, key36FundamentalDecaysSlowerWithSustain},
    everyKey(trebleFundamentalsSlowDownLater),
    {48, 49, softKeys48And49FourthHarmonicQuieter},
    everyKey(softKeys72And74SecondHarmonicCut),
    {41, 41, key41SecondHarmonicQuieterAndFaster},
    {39, 39, key39ThirdHarmonicQuieterAndFaster},
    {63, 63, key63FourthHarmonicLouderAndFaster},
    {54, 79, softKeys54And79HarmonicLevels},
    {80, 80, key80SecondHarmonicQuieter},
    {80, 80, loudKey80ThirdHarmonicDecaysSlower},
    {80, 80, key80FirstTwoHarmonicsDecaySlower},
    {78, 79, keys78And79FirstTwoHarmonicsDecayFaster},
    everyKey(loudKey79FundamentalSlowsLater),
    {79, 79, loudKey79SecondHarmonicQuieter},
    {78, 78, loudKey78FirstTwoHarmonicsDecaySlower},
    {56, 56, softKey56HarmonicsTwoToSevenQuieter},
    {55, 56, keys55And56FundamentalsDecayFaster},
    {50, 51, keys50And51SecondHarmonicLouder},
    {54, 54, key54SecondHarmonicLouder},
    {50, 59, keys50To59SecondHarmonicsDecayFaster},
    {61, 72, keys61To72SecondHarmonicsDecayFaster},
    everyKey(key61BandLouderAndFaster),
    everyKey(key49BandLouderAndFaster),
    everyKey(loudKey56SecondHarmonicCutBandLouder),
    everyKey(key60BandDecaysFasterAtMiddleVelocity),
    everyKey(loudKey61BandPeaksAt80And112),
    everyKey(key70BandVelocityCurve),
    {98, 98, loudKey98ThirdHarmonicLouderAndFaster},
    {101, 101, key101ThirdHarmonicLouderAndFaster},
    everyKey(loudBandLevelsAndRates),
    everyKey(softKeys75And78BandLevelsAndRates),
    everyKey(key85SecondHarmonicPair),
    everyKey(key60SecondHarmonicPair),
    everyKey(key61Pairs),
    everyKey(key62FirstTwoHarmonicPairs),
    everyKey(key84FundamentalPair),
    {67, 67, loudKey67ThirdHarmonicDecaysFaster},
    everyKey(loudKey70BandPartialsForOnsetCut),
    everyKey(loudKey84BandQuieterAndFaster),
    everyKey(softKeys85And86BandDecaysSlower),
    everyKey(loudKeys85And86BandDecaysSlower),
    everyKey(louderKeys26And28SecondHarmonicDecaysFaster),
    {31, 31, key31SecondHarmonicDecaysFaster},
    {34, 34, loudKey34FifthHarmonicDecaysFaster},
    {22, 22, loudKey22FourthHarmonicDecaysSlower},
    {22, 25, loudKeys22To25SecondHarmonicDecaysFaster},
    everyKey(loudKeys63To65HarmonicFastForAWhile),
    {37, 37, softKey37FundamentalLouder},
    {66, 66, key66HarmonicsFiveToTenDecayFaster},
    {26, 26, loudKey26ThirdHarmonicQuieter},
    everyKey(loudKey44ThirdHarmonicStringRates),
    everyKey(loudKey78SecondHarmonicRateSteps),
    {66, 66, loudKey66FundamentalDecaysFaster},
    everyKey(loudKey52FourteenthHarmonicCutAndFast),
    everyKey(key40FundamentalPairedPartial),
    everyKey(keys68And69FundamentalPairedPartial),
    everyKey(key61FundamentalPairedPartial),
    everyKey(keys65And67FundamentalPairedPartial),
    everyKey(key66LowHarmonicPairedPartial),
    everyKey(key64SecondHarmonicPairedPartial),
    everyKey(key57ThirdHarmonicPairedPartialAndAngles),
    everyKey(key39FundamentalPairedPartial),
    everyKey(key49FundamentalPairedPartial),
    everyKey(keys53And56PairedPartialLevels),
    {21, 21, loudKey21ThirdHarmonicQuieterAndFaster},
    everyKey(loudKey57SecondHarmonicBoostFades),
    everyKey(listedPartialOnsetRamps),
    {50, 51, loudKeys50And51EighthHarmonicLouder},
    everyKey(loudKey53EighthHarmonicBoostedAndFasterLater),
    {64, 64, loudKey64FifthHarmonicLouderAndFaster},
    {64, 64, loudKey64SixthAndSeventhHarmonicRates},
    {71, 71, loudKey71HarmonicsFourToSixRates},
    {67, 67, key67UpperHarmonicsDecayFasterAtMiddleVelocity},
    everyKey(softKeys69And72BandLevelsAndRates),
    {56, 56, loudKey56SecondHarmonicLouder},
    everyKey(loudKey62SecondHarmonicFastThenSlower),
    everyKey(loudKey80SecondHarmonicPairDepthAndLateRates),
    everyKey(loudKey81SecondHarmonicPairDepthAndLateSlowdown),
    everyKey(loudKeysPartialPairs),
};

void applyRules(NoteOnContext& ctx, std::span<const KeyedRule> rules) {
    for (const KeyedRule& rule : rules) {
        if (ctx.key >= rule.firstKey && ctx.key <= rule.lastKey) rule.apply(ctx);
    }
}

} // namespace

void applySecondCorrectionGroup(NoteOnContext& ctx) {
    applyRules(ctx, kRulesBeforeSavedRate);
    ctx.savedDecayRate = ctx.partialDecayRate;
    applyRules(ctx, kRulesAfterSavedRate);
}

} // namespace kiro
