// The rules of the second correction group, one function each. Every rule tests the
// partial the loop is building (key, harmonic, velocity, frequency) and does nothing to a
// partial it does not name. second_correction_group.cpp runs them in the group's order;
// the tests call them one at a time.
#pragma once

#include "voice/note_on_context.h"

namespace kiro {

// Level and decay rules.                          level_decay_rules.cpp
void loudKey76UpperHarmonicsFromTables(NoteOnContext& ctx);
// Entered through onKeys, like nearly all rules of this section, so a caller that bypasses the
// group's table must itself supply a partial of the right key. It runs just after savedDecayRate
// is kept, which therefore still holds the rate from before this rule.
void key92FundamentalTakesFixedRates(NoteOnContext& ctx);
void key107ThirdHarmonicDecaysFaster(NoteOnContext& ctx);
void softKey101FundamentalFollowsLevelCurve(NoteOnContext& ctx);
void key99FundamentalStringsSetApart(NoteOnContext& ctx);
void key101SecondHarmonicDipsAndDecaysFaster(NoteOnContext& ctx);
void key96FundamentalDecaysFaster(NoteOnContext& ctx);
void key98FundamentalLouderAndFaster(NoteOnContext& ctx);
void key93SecondHarmonicDecaysSlower(NoteOnContext& ctx);
void key93FundamentalMovesToSecondString(NoteOnContext& ctx);
void key66MiddleVelocityLevels(NoteOnContext& ctx);
void key38MiddleVelocityLevels(NoteOnContext& ctx);
void key40FourthHarmonicDecaysFasterAtMiddleVelocity(NoteOnContext& ctx);
void loudKey31SecondHarmonicSlowerThirdFaster(NoteOnContext& ctx);
void key48SecondHarmonicLouderAtMiddleVelocity(NoteOnContext& ctx);
void key55MiddleVelocityLevels(NoteOnContext& ctx);
void key36SeventhAndKey37SixthHarmonicRates(NoteOnContext& ctx);
// Runs directly after key43MiddleVelocityRates on the same partials, so it starts from the rates
// that rule left.
void loudKey43DecaysFaster(NoteOnContext& ctx);
void key61MiddleVelocityLevelsAndDamping(NoteOnContext& ctx);
void key56QuieterFromMiddleVelocity(NoteOnContext& ctx);
void key64MiddleVelocityLevelsAndRates(NoteOnContext& ctx);
void key36SecondHarmonicLouderAndFasterAtMiddleVelocity(NoteOnContext& ctx);
void key36FundamentalDecaysSlowerWithSustain(NoteOnContext& ctx);
void softKeys48And49FourthHarmonicQuieter(NoteOnContext& ctx);
void key41SecondHarmonicQuieterAndFaster(NoteOnContext& ctx);
void key39ThirdHarmonicQuieterAndFaster(NoteOnContext& ctx);
void key63FourthHarmonicLouderAndFaster(NoteOnContext& ctx);
// The one rule of this section entered as testing its own keys; its two keys are too far apart for
// a range.
void softKeys54And79HarmonicLevels(NoteOnContext& ctx);
void key80SecondHarmonicQuieter(NoteOnContext& ctx);
void loudKey80ThirdHarmonicDecaysSlower(NoteOnContext& ctx);
void key80FirstTwoHarmonicsDecaySlower(NoteOnContext& ctx);
void keys78And79FirstTwoHarmonicsDecayFaster(NoteOnContext& ctx);
void loudKey79SecondHarmonicQuieter(NoteOnContext& ctx);
// Follows keys78And79FirstTwoHarmonicsDecayFaster on the same two harmonics of key 78, so it works
// on rates that rule may already have changed.
void loudKey78FirstTwoHarmonicsDecaySlower(NoteOnContext& ctx);
void softKey56HarmonicsTwoToSevenQuieter(NoteOnContext& ctx);
void keys55And56FundamentalsDecayFaster(NoteOnContext& ctx);
void keys50And51SecondHarmonicLouder(NoteOnContext& ctx);
void key54SecondHarmonicLouder(NoteOnContext& ctx);
// On keys 50, 51 and 54 the second harmonic has already passed through its own level rule when
// this one runs.
void keys50To59SecondHarmonicsDecayFaster(NoteOnContext& ctx);
// Together with the rule for keys 50 to 59 this leaves out key 60, whose second harmonic is
// handled by key60SecondHarmonicPair among others.
void keys61To72SecondHarmonicsDecayFaster(NoteOnContext& ctx);
void loudKey98ThirdHarmonicLouderAndFaster(NoteOnContext& ctx);
void key101ThirdHarmonicLouderAndFaster(NoteOnContext& ctx);
void loudKey67ThirdHarmonicDecaysFaster(NoteOnContext& ctx);
void key31SecondHarmonicDecaysFaster(NoteOnContext& ctx);
void loudKey34FifthHarmonicDecaysFaster(NoteOnContext& ctx);
void loudKey22FourthHarmonicDecaysSlower(NoteOnContext& ctx);
void loudKeys22To25SecondHarmonicDecaysFaster(NoteOnContext& ctx);
void softKey37FundamentalLouder(NoteOnContext& ctx);
void key66HarmonicsFiveToTenDecayFaster(NoteOnContext& ctx);
void loudKey26ThirdHarmonicQuieter(NoteOnContext& ctx);
void loudKey66FundamentalDecaysFaster(NoteOnContext& ctx);
void loudKey21ThirdHarmonicQuieterAndFaster(NoteOnContext& ctx);
void loudKeys50And51EighthHarmonicLouder(NoteOnContext& ctx);
void loudKey64FifthHarmonicLouderAndFaster(NoteOnContext& ctx);
void loudKey64SixthAndSeventhHarmonicRates(NoteOnContext& ctx);
void loudKey71HarmonicsFourToSixRates(NoteOnContext& ctx);
void key67UpperHarmonicsDecayFasterAtMiddleVelocity(NoteOnContext& ctx);
// The last of five rules that reach the second harmonic of key 56, so it sees the combined result
// of the other four.
void loudKey56SecondHarmonicLouder(NoteOnContext& ctx);

// Rules on partials between 2 and 8 kHz.                 band_rules.cpp
void key61BandLouderAndFaster(NoteOnContext& ctx);
void key49BandLouderAndFaster(NoteOnContext& ctx);
void loudKey56SecondHarmonicCutBandLouder(NoteOnContext& ctx);
void key60BandDecaysFasterAtMiddleVelocity(NoteOnContext& ctx);
// Comes after key61BandLouderAndFaster in the group, so both can act on one partial of key 61.
void loudKey61BandPeaksAt80And112(NoteOnContext& ctx);
void key70BandVelocityCurve(NoteOnContext& ctx);
void loudBandLevelsAndRates(NoteOnContext& ctx);
// Keys 75 and 78 are also in the reach of loudBandLevelsAndRates, which runs just before; both are
// called at any velocity, and each has to decide for itself whether to act.
void softKeys75And78BandLevelsAndRates(NoteOnContext& ctx);
void loudKey70BandPartialsForOnsetCut(NoteOnContext& ctx);
void loudKey84BandQuieterAndFaster(NoteOnContext& ctx);
void softKeys85And86BandDecaysSlower(NoteOnContext& ctx);
// Has the same reach as softKeys85And86BandDecaysSlower and follows it, so every partial of the
// two keys passes through both.
void loudKeys85And86BandDecaysSlower(NoteOnContext& ctx);
void softKeys69And72BandLevelsAndRates(NoteOnContext& ctx);

// Timed decay changes and onset ramps.            timed_decay_rules.cpp
void key102SecondHarmonicStringsAndShapedPair(NoteOnContext& ctx);
void key89FundamentalDelayedSpeedUp(NoteOnContext& ctx);
void key89SecondHarmonicSlowerThenFaster(NoteOnContext& ctx);
void key89ThirdHarmonicSlowerForAWhile(NoteOnContext& ctx);
void louderKey102FundamentalSlowerAtFirst(NoteOnContext& ctx);
void key90SecondHarmonicFastThenSlower(NoteOnContext& ctx);
void loudKey94SecondHarmonicSlowsLater(NoteOnContext& ctx);
void loudKey104FundamentalSlowsTwice(NoteOnContext& ctx);
// Runs after savedDecayRate is kept, whereas loudKey104SecondHarmonicGains runs before it on the
// same partial.
void key104SecondHarmonicStartsFast(NoteOnContext& ctx);
void key108SecondHarmonicStartsFast(NoteOnContext& ctx);
void key97FundamentalStartsFast(NoteOnContext& ctx);
void key97SecondHarmonicStringRates(NoteOnContext& ctx);
void key100ThirdHarmonicDecaysFast(NoteOnContext& ctx);
void key43MiddleVelocityRates(NoteOnContext& ctx);
void key57SecondHarmonicSlowerThenFaster(NoteOnContext& ctx);
// Placed after the separate rules for the fundamentals of keys 89, 92 and 93, so on those keys it
// starts from what they left.
void trebleFundamentalsSlowDownLater(NoteOnContext& ctx);
void softKeys72And74SecondHarmonicCut(NoteOnContext& ctx);
void loudKey79FundamentalSlowsLater(NoteOnContext& ctx);
void louderKeys26And28SecondHarmonicDecaysFaster(NoteOnContext& ctx);
void loudKeys63To65HarmonicFastForAWhile(NoteOnContext& ctx);
void loudKey44ThirdHarmonicStringRates(NoteOnContext& ctx);
// The last of five rules that reach the second harmonic of key 78, two of them band rules.
void loudKey78SecondHarmonicRateSteps(NoteOnContext& ctx);
void loudKey52FourteenthHarmonicCutAndFast(NoteOnContext& ctx);
void loudKey57SecondHarmonicBoostFades(NoteOnContext& ctx);
// Its reach of 15 keys by harmonics 1 to 7 admits 105 combinations, so being called does not mean
// that a partial is one of those it ramps.
void listedPartialOnsetRamps(NoteOnContext& ctx);
void loudKey53EighthHarmonicBoostedAndFasterLater(NoteOnContext& ctx);
void loudKey62SecondHarmonicFastThenSlower(NoteOnContext& ctx);
void loudKey80SecondHarmonicPairDepthAndLateRates(NoteOnContext& ctx);
// Like the rules before it for keys 62 and 80, it runs ahead of loudKeysPartialPairs, which also
// reaches this second harmonic.
void loudKey81SecondHarmonicPairDepthAndLateSlowdown(NoteOnContext& ctx);

// Coefficient sets and paired partials.       coefficient_set_rules.cpp
void loudKeysHarmonicGroupGains(NoteOnContext& ctx);
// The last rule before savedDecayRate is kept, so any change it makes to the partial's decay rate
// is included there.
void loudKey104SecondHarmonicGains(NoteOnContext& ctx);
void key85SecondHarmonicPair(NoteOnContext& ctx);
void key60SecondHarmonicPair(NoteOnContext& ctx);
void key61Pairs(NoteOnContext& ctx);
void key62FirstTwoHarmonicPairs(NoteOnContext& ctx);
void key84FundamentalPair(NoteOnContext& ctx);
void key40FundamentalPairedPartial(NoteOnContext& ctx);
void keys68And69FundamentalPairedPartial(NoteOnContext& ctx);
// Reaches the fundamental of key 61 after key61Pairs has already had it, so the order of the two
// matters.
void key61FundamentalPairedPartial(NoteOnContext& ctx);
void keys65And67FundamentalPairedPartial(NoteOnContext& ctx);
void key66LowHarmonicPairedPartial(NoteOnContext& ctx);
void key64SecondHarmonicPairedPartial(NoteOnContext& ctx);
void key57ThirdHarmonicPairedPartialAndAngles(NoteOnContext& ctx);
void key39FundamentalPairedPartial(NoteOnContext& ctx);
void key49FundamentalPairedPartial(NoteOnContext& ctx);
void keys53And56PairedPartialLevels(NoteOnContext& ctx);
// Closes the group, so it finds the partial as all the other rules left it. Its 13 keys and 6
// harmonics form a full product, and the rule sorts out the actual pairs itself.
void loudKeysPartialPairs(NoteOnContext& ctx);
} // namespace kiro
