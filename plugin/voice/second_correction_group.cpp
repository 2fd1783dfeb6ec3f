// The second correction group: the rules of level_decay_rules.cpp, band_rules.cpp,
// timed_decay_rules.cpp and coefficient_set_rules.cpp run in one fixed order, each once
// per partial. The owners' rules interleave, so the order lives here, rule by rule.
#include <cstdint>
#include <iterator>

#include "voice/key_range.h"
#include "voice/key_set.h"
#include "voice/note_on_caches.h"
#include "voice/note_on_stages.h"
#include "voice/rule_reach.h"
#include "voice/second_correction_rules.h"

namespace kiro {
namespace {

// A rule and the keys and harmonics it can act on: a partial of another key or harmonic
// skips the call. Most level and decay rules leave the key test to this table; the others
// test their keys themselves as well, and their key lists here only spare the calls that
// could not act. Every rule tests its harmonics itself (softKeys54And79HarmonicLevels
// scales the other harmonics of its keys by exactly 1).
struct KeyedRule {
    // Tested by secondGroupRulesOf alone. For a rule with testsItsKeys false this set may be the
    // only key test, so widening it can change notes. For the others it must hold at least the
    // keys the rule accepts, because a missing key silently drops the call.
    KeySet keys;
    // Combined with keys as a full product, so a reach can be wider than what the rule names. Keys
    // 36 and 37 with harmonics 6 and 7, for example, admit four combinations, and the rule picks
    // its own among them. A harmonic missing here is never offered to the rule.
    HarmonicSet harmonics;
    // Works in place on the partial held by the context and returns nothing, so a later rule sees
    // the values left by the earlier ones. Moving an entry can therefore change the sound even if
    // its reach stays the same.
    void (*apply)(NoteOnContext&);
    // Tells whether the rule may be called for a key outside its set. secondGroupRulesOf reads it
    // when everyTestingRule is true; setting it on a rule without its own key test would let that
    // rule alter partials of other keys.
    bool testsItsKeys;
};
// Entry for a rule that may rely on the table for its key. Both ends are included, so 50 to 59
// covers ten keys and equal ends name a single key. Keys with gaps between them do not fit this
// form, and a range drawn across the gap would let the rule act on the keys inside it.
constexpr KeyedRule onKeys(int32_t firstKey, int32_t lastKey, HarmonicSet harmonics, void (*apply)(NoteOnContext&)) {
    return {keyRange(firstKey, lastKey), harmonics, apply, false};
}
// Entry for a rule that checks the key in its own body, which is why it takes any set, including
// scattered keys or a union such as 85 to 93 with 108. Use it only if that check exists, since the
// flag it sets allows calls on every key.
constexpr KeyedRule testsItsKeys(KeySet keys, HarmonicSet harmonics, void (*apply)(NoteOnContext&)) {
    return {keys, harmonics, apply, true};
}

// The group in order. After the first kRulesBeforeSavedRate rules the partial's decay rate
// is kept in savedDecayRate for the late rules.
constexpr KeyedRule kRules[] = {
    onKeys(76, 76, harmonicRange(5, 12), loudKey76UpperHarmonicsFromTables),
    testsItsKeys(keys({40, 71, 73, 76}), harmonicRange(1, 5), loudKeysHarmonicGroupGains),
    testsItsKeys(keys({104}), harmonics({2}), loudKey104SecondHarmonicGains),
    // savedDecayRate is kept here.
    onKeys(92, 92, harmonics({1}), key92FundamentalTakesFixedRates),
    onKeys(107, 107, harmonics({3}), key107ThirdHarmonicDecaysFaster),
    onKeys(101, 101, harmonics({1}), softKey101FundamentalFollowsLevelCurve),
    testsItsKeys(keys({102}), harmonics({2}), key102SecondHarmonicStringsAndShapedPair),
    onKeys(99, 99, harmonics({1}), key99FundamentalStringsSetApart),
    testsItsKeys(keys({89}), harmonics({1}), key89FundamentalDelayedSpeedUp),
    testsItsKeys(keys({89}), harmonics({2}), key89SecondHarmonicSlowerThenFaster),
    testsItsKeys(keys({89}), harmonics({3}), key89ThirdHarmonicSlowerForAWhile),
    testsItsKeys(keys({102}), harmonics({1}), louderKey102FundamentalSlowerAtFirst),
    onKeys(101, 101, harmonics({2}), key101SecondHarmonicDipsAndDecaysFaster),
    onKeys(96, 96, harmonics({1}), key96FundamentalDecaysFaster),
    onKeys(98, 98, harmonics({1}), key98FundamentalLouderAndFaster),
    testsItsKeys(keys({90}), harmonics({2}), key90SecondHarmonicFastThenSlower),
    onKeys(93, 93, harmonics({2}), key93SecondHarmonicDecaysSlower),
    testsItsKeys(keys({94}), harmonics({2}), loudKey94SecondHarmonicSlowsLater),
    testsItsKeys(keys({104}), harmonics({1}), loudKey104FundamentalSlowsTwice),
    testsItsKeys(keys({104}), harmonics({2}), key104SecondHarmonicStartsFast),
    testsItsKeys(keys({108}), harmonics({2}), key108SecondHarmonicStartsFast),
    testsItsKeys(keys({97}), harmonics({1}), key97FundamentalStartsFast),
    testsItsKeys(keys({97}), harmonics({2}), key97SecondHarmonicStringRates),
    onKeys(93, 93, harmonics({1}), key93FundamentalMovesToSecondString),
    testsItsKeys(keys({100}), harmonics({3}), key100ThirdHarmonicDecaysFast),
    onKeys(66, 66, kEveryHarmonic, key66MiddleVelocityLevels),
    onKeys(38, 38, kEveryHarmonic, key38MiddleVelocityLevels),
    onKeys(40, 40, harmonics({4}), key40FourthHarmonicDecaysFasterAtMiddleVelocity),
    onKeys(31, 31, harmonics({2, 3}), loudKey31SecondHarmonicSlowerThirdFaster),
    onKeys(48, 48, harmonics({2}), key48SecondHarmonicLouderAtMiddleVelocity),
    onKeys(55, 55, kEveryHarmonic, key55MiddleVelocityLevels),
    onKeys(36, 37, harmonics({6, 7}), key36SeventhAndKey37SixthHarmonicRates),
    testsItsKeys(keys({43}), kEveryHarmonic, key43MiddleVelocityRates),
    onKeys(43, 43, kEveryHarmonic, loudKey43DecaysFaster),
    testsItsKeys(keys({57}), harmonics({2}), key57SecondHarmonicSlowerThenFaster),
    onKeys(61, 61, kEveryHarmonic, key61MiddleVelocityLevelsAndDamping),
    onKeys(56, 56, kEveryHarmonic, key56QuieterFromMiddleVelocity),
    onKeys(64, 64, kEveryHarmonic, key64MiddleVelocityLevelsAndRates),
    onKeys(36, 36, harmonics({2}), key36SecondHarmonicLouderAndFasterAtMiddleVelocity),
    onKeys(36, 36, harmonics({1}), key36FundamentalDecaysSlowerWithSustain),
    testsItsKeys(keyRange(85, 93) | keys({108}), harmonics({1}), trebleFundamentalsSlowDownLater),
    onKeys(48, 49, harmonics({4}), softKeys48And49FourthHarmonicQuieter),
    testsItsKeys(keys({72, 74}), harmonics({2}), softKeys72And74SecondHarmonicCut),
    onKeys(41, 41, harmonics({2}), key41SecondHarmonicQuieterAndFaster),
    onKeys(39, 39, harmonics({3}), key39ThirdHarmonicQuieterAndFaster),
    onKeys(63, 63, harmonics({4}), key63FourthHarmonicLouderAndFaster),
    testsItsKeys(keys({54, 79}), harmonics({2, 3, 6}), softKeys54And79HarmonicLevels),
    onKeys(80, 80, harmonics({2}), key80SecondHarmonicQuieter),
    onKeys(80, 80, harmonics({3}), loudKey80ThirdHarmonicDecaysSlower),
    onKeys(80, 80, harmonics({1, 2}), key80FirstTwoHarmonicsDecaySlower),
    onKeys(78, 79, harmonics({1, 2}), keys78And79FirstTwoHarmonicsDecayFaster),
    testsItsKeys(keys({79}), harmonics({1}), loudKey79FundamentalSlowsLater),
    onKeys(79, 79, harmonics({2}), loudKey79SecondHarmonicQuieter),
    onKeys(78, 78, harmonics({1, 2}), loudKey78FirstTwoHarmonicsDecaySlower),
    onKeys(56, 56, harmonicRange(2, 7), softKey56HarmonicsTwoToSevenQuieter),
    onKeys(55, 56, harmonics({1}), keys55And56FundamentalsDecayFaster),
    onKeys(50, 51, harmonics({2}), keys50And51SecondHarmonicLouder),
    onKeys(54, 54, harmonics({2}), key54SecondHarmonicLouder),
    onKeys(50, 59, harmonics({2}), keys50To59SecondHarmonicsDecayFaster),
    onKeys(61, 72, harmonics({2}), keys61To72SecondHarmonicsDecayFaster),
    testsItsKeys(keys({61}), kEveryHarmonic, key61BandLouderAndFaster),
    testsItsKeys(keys({49}), kEveryHarmonic, key49BandLouderAndFaster),
    testsItsKeys(keys({56}), kEveryHarmonic, loudKey56SecondHarmonicCutBandLouder),
    testsItsKeys(keys({60}), kEveryHarmonic, key60BandDecaysFasterAtMiddleVelocity),
    testsItsKeys(keys({61}), kEveryHarmonic, loudKey61BandPeaksAt80And112),
    testsItsKeys(keys({70}), kEveryHarmonic, key70BandVelocityCurve),
    onKeys(98, 98, harmonics({3}), loudKey98ThirdHarmonicLouderAndFaster),
    onKeys(101, 101, harmonics({3}), key101ThirdHarmonicLouderAndFaster),
    testsItsKeys(keys({37, 38, 39, 52, 58, 62, 64, 65, 67, 68, 69, 71, 72, 75, 78}), kEveryHarmonic,
                 loudBandLevelsAndRates),
    testsItsKeys(keys({75, 78}), kEveryHarmonic, softKeys75And78BandLevelsAndRates),
    testsItsKeys(keys({85}), harmonics({2}), key85SecondHarmonicPair),
    testsItsKeys(keys({60}), harmonics({2}), key60SecondHarmonicPair),
    testsItsKeys(keys({61}), harmonics({1, 2}), key61Pairs),
    testsItsKeys(keys({62}), harmonics({1, 2}), key62FirstTwoHarmonicPairs),
    testsItsKeys(keys({84}), harmonics({1}), key84FundamentalPair),
    onKeys(67, 67, harmonics({3}), loudKey67ThirdHarmonicDecaysFaster),
    testsItsKeys(keys({70}), kEveryHarmonic, loudKey70BandPartialsForOnsetCut),
    testsItsKeys(keys({84}), kEveryHarmonic, loudKey84BandQuieterAndFaster),
    testsItsKeys(keys({85, 86}), kEveryHarmonic, softKeys85And86BandDecaysSlower),
    testsItsKeys(keys({85, 86}), kEveryHarmonic, loudKeys85And86BandDecaysSlower),
    testsItsKeys(keys({26, 28}), harmonics({2}), louderKeys26And28SecondHarmonicDecaysFaster),
    onKeys(31, 31, harmonics({2}), key31SecondHarmonicDecaysFaster),
    onKeys(34, 34, harmonics({5}), loudKey34FifthHarmonicDecaysFaster),
    onKeys(22, 22, harmonics({4}), loudKey22FourthHarmonicDecaysSlower),
    onKeys(22, 25, harmonics({2}), loudKeys22To25SecondHarmonicDecaysFaster),
    testsItsKeys(keys({63, 64, 65}), harmonicRange(2, 4), loudKeys63To65HarmonicFastForAWhile),
    onKeys(37, 37, harmonics({1}), softKey37FundamentalLouder),
    onKeys(66, 66, harmonicRange(5, 10), key66HarmonicsFiveToTenDecayFaster),
    onKeys(26, 26, harmonics({3}), loudKey26ThirdHarmonicQuieter),
    testsItsKeys(keys({44}), harmonics({3}), loudKey44ThirdHarmonicStringRates),
    testsItsKeys(keys({78}), harmonics({2}), loudKey78SecondHarmonicRateSteps),
    onKeys(66, 66, harmonics({1}), loudKey66FundamentalDecaysFaster),
    testsItsKeys(keys({52}), harmonics({14}), loudKey52FourteenthHarmonicCutAndFast),
    testsItsKeys(keys({40}), harmonics({1}), key40FundamentalPairedPartial),
    testsItsKeys(keys({68, 69}), harmonics({1}), keys68And69FundamentalPairedPartial),
    testsItsKeys(keys({61}), harmonics({1}), key61FundamentalPairedPartial),
    testsItsKeys(keys({65, 67}), harmonics({1}), keys65And67FundamentalPairedPartial),
    testsItsKeys(keys({66}), harmonics({1, 2}), key66LowHarmonicPairedPartial),
    testsItsKeys(keys({64}), harmonics({2}), key64SecondHarmonicPairedPartial),
    testsItsKeys(keys({57}), harmonics({3}), key57ThirdHarmonicPairedPartialAndAngles),
    testsItsKeys(keys({39}), harmonics({1}), key39FundamentalPairedPartial),
    testsItsKeys(keys({49}), harmonics({1}), key49FundamentalPairedPartial),
    testsItsKeys(keys({53, 56}), harmonics({4, 7}), keys53And56PairedPartialLevels),
    onKeys(21, 21, harmonics({3}), loudKey21ThirdHarmonicQuieterAndFaster),
    testsItsKeys(keys({57}), harmonics({2}), loudKey57SecondHarmonicBoostFades),
    testsItsKeys(keys({37, 38, 42, 45, 48, 49, 50, 51, 55, 58, 62, 63, 65, 66, 73}), harmonicRange(1, 7),
                 listedPartialOnsetRamps),
    onKeys(50, 51, harmonics({8}), loudKeys50And51EighthHarmonicLouder),
    testsItsKeys(keys({53}), harmonics({8}), loudKey53EighthHarmonicBoostedAndFasterLater),
    onKeys(64, 64, harmonics({5}), loudKey64FifthHarmonicLouderAndFaster),
    onKeys(64, 64, harmonics({6, 7}), loudKey64SixthAndSeventhHarmonicRates),
    onKeys(71, 71, harmonicRange(4, 6), loudKey71HarmonicsFourToSixRates),
    onKeys(67, 67, harmonicRange(5, kVoicePartials), key67UpperHarmonicsDecayFasterAtMiddleVelocity),
    testsItsKeys(keys({69, 72}), kEveryHarmonic, softKeys69And72BandLevelsAndRates),
    onKeys(56, 56, harmonics({2}), loudKey56SecondHarmonicLouder),
    testsItsKeys(keys({62}), harmonics({2}), loudKey62SecondHarmonicFastThenSlower),
    testsItsKeys(keys({80}), harmonics({2}), loudKey80SecondHarmonicPairDepthAndLateRates),
    testsItsKeys(keys({81}), harmonics({2}), loudKey81SecondHarmonicPairDepthAndLateSlowdown),
    testsItsKeys(keys({46, 47, 50, 51, 53, 60, 62, 64, 65, 73, 80, 81, 87}), harmonics({1, 2, 3, 5, 9, 10}),
                 loudKeysPartialPairs),
};

// Counts table entries from the top, so it must change together with the table when a rule is
// added to or removed from the part above the savedDecayRate mark. With 3, positions 0 to 2 run
// before the rate is kept and position 3, the fixed rates of key 92, is the first to run after it.
constexpr int kRulesBeforeSavedRate = 3;
// The table has outgrown the single 64-bit word that rulesHolding fills, so this group builds its
// lists with its own two functions below. A position of 128 or more would have no bit in either
// word.
static_assert(std::size(kRules) <= 128, "a key's rules are listed in a 128-bit set");
// Mask of the early positions, 0b111 for a count of 3. It covers the low word only, so the count
// has to stay below 64; at 64 the shift itself would be undefined.
constexpr uint64_t kBefore = (uint64_t{1} << kRulesBeforeSavedRate) - 1;

} // namespace

// Runs the rules whose positions are set in low (0 to 63) and high (64 to 127), normally the
// intersection of the key's list and the harmonic's list. It checks no reach itself, so a position
// set by mistake calls its rule regardless. For harmonic 2 of key 104, positions 2 and 19 are both
// set: the gains of position 2 come before the rate is kept, the fast start of position 19 after
// it.
void applyListedSecondGroupRules(NoteOnContext& ctx, uint64_t low, uint64_t high) {
    // High is left out because every early position lies in the low word.
    forEachMember(BitSet128{{low & kBefore, 0}}, [&](int i) { kRules[i].apply(ctx); });
    // Kept even when no rule is listed, so the call is needed for partials with two empty words
    // too; skipping it would leave an older rate in savedDecayRate.
    ctx.savedDecayRate = ctx.partialDecayRate;
    // The complement of the mask keeps an early rule from running a second time, which would apply
    // its change twice.
    forEachMember(BitSet128{{low & ~kBefore, high}}, [&](int i) { kRules[i].apply(ctx); });
}

// Builds the key's list by scanning the whole table; the harmonic plays no part yet. Key 22 gives
// positions 83 and 84, both in the high word. With everyTestingRule the list also takes in the
// rules that check their keys themselves, whatever the key, so that their own tests decide instead
// of the table's sets.
BitSet128 secondGroupRulesOf(int32_t key, bool everyTestingRule) {
    BitSet128 rules;
    for (int i = 0; i < static_cast<int>(std::size(kRules)); ++i) {
        // Rules entered through onKeys stay bound to their key set even when everyTestingRule is
        // true, since calling one for a foreign key could change that key's partials.
        if (kRules[i].keys.contains(key) || (everyTestingRule && kRules[i].testsItsKeys)) rules.insert(i);
    }
    // Empty when no rule names the key, which leaves the partial unchanged by this group apart
    // from savedDecayRate.
    return rules;
}

// The counterpart of secondGroupRulesOf for a 1-based harmonic number. Positions mean the same in
// both sets, so a bitwise and of the two gives the rules to run: key 22 holds 83 and 84, harmonic
// 2 holds 84 but not 83, and only 84 is called.
BitSet128 secondGroupRulesOfHarmonic(int32_t h) {
    BitSet128 rules;
    for (int i = 0; i < static_cast<int>(std::size(kRules)); ++i) {
        // No flag widens this test, so a rule's harmonic set limits its calls on every key.
        if (kRules[i].harmonics.contains(h)) rules.insert(i);
    }
    // The rules that take every harmonic are in each of these sets for 1 to kVoicePartials, and
    // only the key's list keeps them from other keys.
    return rules;
}

} // namespace kiro
