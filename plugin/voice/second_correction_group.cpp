// The second correction group: the rules of level_decay_rules.cpp, band_rules.cpp,
// timed_decay_rules.cpp and coefficient_set_rules.cpp run in one fixed order, each once
// per partial. The owners' rules interleave, so the order lives here, rule by rule.
#include <cstdint>
#include <iterator>

#include "voice/key_range.h"
#include "voice/key_set.h"
#include "voice/note_on_caches.h"
#include "voice/note_on_stages.h"
#include "voice/second_correction_rules.h"

namespace kiro {
namespace {

// A rule and the keys it can act on: a partial of another key skips the call. Most level
// and decay rules leave the key test to this table; the others test their keys themselves
// as well, and their key lists here only spare the calls that could not act.
struct KeyedRule {
    KeySet keys;
    void (*apply)(NoteOnContext&);
    bool testsItsKeys;
};
constexpr KeyedRule onKeys(int32_t firstKey, int32_t lastKey, void (*apply)(NoteOnContext&)) {
    return {keyRange(firstKey, lastKey), apply, false};
}
constexpr KeyedRule testsItsKeys(KeySet keys, void (*apply)(NoteOnContext&)) { return {keys, apply, true}; }

// The group in order. After the first kRulesBeforeSavedRate rules the partial's decay rate
// is kept in savedDecayRate for the late rules.
constexpr KeyedRule kRules[] = {
    onKeys(76, 76, loudKey76UpperHarmonicsFromTables),
    testsItsKeys(keys({40, 71, 73, 76}), loudKeysHarmonicGroupGains),
    testsItsKeys(keys({104}), loudKey104SecondHarmonicGains),
    // savedDecayRate is kept here.
    onKeys(92, 92, key92FundamentalTakesFixedRates),
    onKeys(107, 107, key107ThirdHarmonicDecaysFaster),
    onKeys(101, 101, softKey101FundamentalFollowsLevelCurve),
    testsItsKeys(keys({102}), key102SecondHarmonicStringsAndShapedPair),
    onKeys(99, 99, key99FundamentalStringsSetApart),
    testsItsKeys(keys({89}), key89FundamentalDelayedSpeedUp),
    testsItsKeys(keys({89}), key89SecondHarmonicSlowerThenFaster),
    testsItsKeys(keys({89}), key89ThirdHarmonicSlowerForAWhile),
    testsItsKeys(keys({102}), louderKey102FundamentalSlowerAtFirst),
    onKeys(101, 101, key101SecondHarmonicDipsAndDecaysFaster),
    onKeys(96, 96, key96FundamentalDecaysFaster),
    onKeys(98, 98, key98FundamentalLouderAndFaster),
    testsItsKeys(keys({90}), key90SecondHarmonicFastThenSlower),
    onKeys(93, 93, key93SecondHarmonicDecaysSlower),
    testsItsKeys(keys({94}), loudKey94SecondHarmonicSlowsLater),
    testsItsKeys(keys({104}), loudKey104FundamentalSlowsTwice),
    testsItsKeys(keys({104}), key104SecondHarmonicStartsFast),
    testsItsKeys(keys({108}), key108SecondHarmonicStartsFast),
    testsItsKeys(keys({97}), key97FundamentalStartsFast),
    testsItsKeys(keys({97}), key97SecondHarmonicStringRates),
    onKeys(93, 93, key93FundamentalMovesToSecondString),
    testsItsKeys(keys({100}), key100ThirdHarmonicDecaysFast),
    onKeys(66, 66, key66MiddleVelocityLevels),
    onKeys(38, 38, key38MiddleVelocityLevels),
    onKeys(40, 40, key40FourthHarmonicDecaysFasterAtMiddleVelocity),
    onKeys(31, 31, loudKey31SecondHarmonicSlowerThirdFaster),
    onKeys(48, 48, key48SecondHarmonicLouderAtMiddleVelocity),
    onKeys(55, 55, key55MiddleVelocityLevels),
    onKeys(36, 37, key36SeventhAndKey37SixthHarmonicRates),
    testsItsKeys(keys({43}), key43MiddleVelocityRates),
    onKeys(43, 43, loudKey43DecaysFaster),
    testsItsKeys(keys({57}), key57SecondHarmonicSlowerThenFaster),
    onKeys(61, 61, key61MiddleVelocityLevelsAndDamping),
    onKeys(56, 56, key56QuieterFromMiddleVelocity),
    onKeys(64, 64, key64MiddleVelocityLevelsAndRates),
    onKeys(36, 36, key36SecondHarmonicLouderAndFasterAtMiddleVelocity),
    onKeys(36, 36, key36FundamentalDecaysSlowerWithSustain),
    testsItsKeys(keyRange(85, 93) | keys({108}), trebleFundamentalsSlowDownLater),
    onKeys(48, 49, softKeys48And49FourthHarmonicQuieter),
    testsItsKeys(keys({72, 74}), softKeys72And74SecondHarmonicCut),
    onKeys(41, 41, key41SecondHarmonicQuieterAndFaster),
    onKeys(39, 39, key39ThirdHarmonicQuieterAndFaster),
    onKeys(63, 63, key63FourthHarmonicLouderAndFaster),
    onKeys(54, 79, softKeys54And79HarmonicLevels),
    onKeys(80, 80, key80SecondHarmonicQuieter),
    onKeys(80, 80, loudKey80ThirdHarmonicDecaysSlower),
    onKeys(80, 80, key80FirstTwoHarmonicsDecaySlower),
    onKeys(78, 79, keys78And79FirstTwoHarmonicsDecayFaster),
    testsItsKeys(keys({79}), loudKey79FundamentalSlowsLater),
    onKeys(79, 79, loudKey79SecondHarmonicQuieter),
    onKeys(78, 78, loudKey78FirstTwoHarmonicsDecaySlower),
    onKeys(56, 56, softKey56HarmonicsTwoToSevenQuieter),
    onKeys(55, 56, keys55And56FundamentalsDecayFaster),
    onKeys(50, 51, keys50And51SecondHarmonicLouder),
    onKeys(54, 54, key54SecondHarmonicLouder),
    onKeys(50, 59, keys50To59SecondHarmonicsDecayFaster),
    onKeys(61, 72, keys61To72SecondHarmonicsDecayFaster),
    testsItsKeys(keys({61}), key61BandLouderAndFaster),
    testsItsKeys(keys({49}), key49BandLouderAndFaster),
    testsItsKeys(keys({56}), loudKey56SecondHarmonicCutBandLouder),
    testsItsKeys(keys({60}), key60BandDecaysFasterAtMiddleVelocity),
    testsItsKeys(keys({61}), loudKey61BandPeaksAt80And112),
    testsItsKeys(keys({70}), key70BandVelocityCurve),
    onKeys(98, 98, loudKey98ThirdHarmonicLouderAndFaster),
    onKeys(101, 101, key101ThirdHarmonicLouderAndFaster),
    testsItsKeys(keys({37, 38, 39, 52, 58, 62, 64, 65, 67, 68, 69, 71, 72, 75, 78}), loudBandLevelsAndRates),
    testsItsKeys(keys({75, 78}), softKeys75And78BandLevelsAndRates),
    testsItsKeys(keys({85}), key85SecondHarmonicPair),
    testsItsKeys(keys({60}), key60SecondHarmonicPair),
    testsItsKeys(keys({61}), key61Pairs),
    testsItsKeys(keys({62}), key62FirstTwoHarmonicPairs),
    testsItsKeys(keys({84}), key84FundamentalPair),
    onKeys(67, 67, loudKey67ThirdHarmonicDecaysFaster),
    testsItsKeys(keys({70}), loudKey70BandPartialsForOnsetCut),
    testsItsKeys(keys({84}), loudKey84BandQuieterAndFaster),
    testsItsKeys(keys({85, 86}), softKeys85And86BandDecaysSlower),
    testsItsKeys(keys({85, 86}), loudKeys85And86BandDecaysSlower),
    testsItsKeys(keys({26, 28}), louderKeys26And28SecondHarmonicDecaysFaster),
    onKeys(31, 31, key31SecondHarmonicDecaysFaster),
    onKeys(34, 34, loudKey34FifthHarmonicDecaysFaster),
    onKeys(22, 22, loudKey22FourthHarmonicDecaysSlower),
    onKeys(22, 25, loudKeys22To25SecondHarmonicDecaysFaster),
    testsItsKeys(keys({63, 64, 65}), loudKeys63To65HarmonicFastForAWhile),
    onKeys(37, 37, softKey37FundamentalLouder),
    onKeys(66, 66, key66HarmonicsFiveToTenDecayFaster),
    onKeys(26, 26, loudKey26ThirdHarmonicQuieter),
    testsItsKeys(keys({44}), loudKey44ThirdHarmonicStringRates),
    testsItsKeys(keys({78}), loudKey78SecondHarmonicRateSteps),
    onKeys(66, 66, loudKey66FundamentalDecaysFaster),
    testsItsKeys(keys({52}), loudKey52FourteenthHarmonicCutAndFast),
    testsItsKeys(keys({40}), key40FundamentalPairedPartial),
    testsItsKeys(keys({68, 69}), keys68And69FundamentalPairedPartial),
    testsItsKeys(keys({61}), key61FundamentalPairedPartial),
    testsItsKeys(keys({65, 67}), keys65And67FundamentalPairedPartial),
    testsItsKeys(keys({66}), key66LowHarmonicPairedPartial),
    testsItsKeys(keys({64}), key64SecondHarmonicPairedPartial),
    testsItsKeys(keys({57}), key57ThirdHarmonicPairedPartialAndAngles),
    testsItsKeys(keys({39}), key39FundamentalPairedPartial),
    testsItsKeys(keys({49}), key49FundamentalPairedPartial),
    testsItsKeys(keys({53, 56}), keys53And56PairedPartialLevels),
    onKeys(21, 21, loudKey21ThirdHarmonicQuieterAndFaster),
    testsItsKeys(keys({57}), loudKey57SecondHarmonicBoostFades),
    testsItsKeys(keys({37, 38, 42, 45, 48, 49, 50, 51, 55, 58, 62, 63, 65, 66, 73}), listedPartialOnsetRamps),
    onKeys(50, 51, loudKeys50And51EighthHarmonicLouder),
    testsItsKeys(keys({53}), loudKey53EighthHarmonicBoostedAndFasterLater),
    onKeys(64, 64, loudKey64FifthHarmonicLouderAndFaster),
    onKeys(64, 64, loudKey64SixthAndSeventhHarmonicRates),
    onKeys(71, 71, loudKey71HarmonicsFourToSixRates),
    onKeys(67, 67, key67UpperHarmonicsDecayFasterAtMiddleVelocity),
    testsItsKeys(keys({69, 72}), softKeys69And72BandLevelsAndRates),
    onKeys(56, 56, loudKey56SecondHarmonicLouder),
    testsItsKeys(keys({62}), loudKey62SecondHarmonicFastThenSlower),
    testsItsKeys(keys({80}), loudKey80SecondHarmonicPairDepthAndLateRates),
    testsItsKeys(keys({81}), loudKey81SecondHarmonicPairDepthAndLateSlowdown),
    testsItsKeys(keys({46, 47, 50, 51, 53, 60, 62, 64, 65, 73, 80, 81, 87}), loudKeysPartialPairs),
};

constexpr int kRulesBeforeSavedRate = 3;
static_assert(std::size(kRules) <= 128, "a key's rules are listed in a 128-bit set");

} // namespace

BitSet128 secondGroupRulesOf(int32_t key, bool everyTestingRule) {
    BitSet128 rules;
    for (int i = 0; i < static_cast<int>(std::size(kRules)); ++i) {
        if (kRules[i].keys.contains(key) || (everyTestingRule && kRules[i].testsItsKeys)) rules.insert(i);
    }
    return rules;
}

void applySecondCorrectionGroup(NoteOnContext& ctx) {
    const BitSet128& rules = ctx.engine.noteOnCaches.secondGroupRules[keyRow(ctx.key)];
    constexpr uint64_t kBefore = (uint64_t{1} << kRulesBeforeSavedRate) - 1;
    forEachMember(BitSet128{{rules.words[0] & kBefore, 0}}, [&](int i) { kRules[i].apply(ctx); });
    ctx.savedDecayRate = ctx.partialDecayRate;
    forEachMember(BitSet128{{rules.words[0] & ~kBefore, rules.words[1]}}, [&](int i) { kRules[i].apply(ctx); });
}

} // namespace kiro
