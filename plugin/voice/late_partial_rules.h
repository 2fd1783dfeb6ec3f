// The late per-partial level and decay rules, in the order they run. The voice builder
// runs them in stretches (note_on.cpp), between the mark families, the paired partials
// and the late key sets; each rule tests its key, harmonic and velocity gate first.
#pragma once

#include <cstdint>

#include "voice/note_on_caches.h"
#include "voice/note_on_context.h"
#include "voice/rule_reach.h"

namespace kiro {

enum class LateRule {
    // Decay offsets (lowering offsets keep a floor), some with level changes.
    kLoudKey54TenthHarmonicDecaysFaster,
    kLoudKey74FifthHarmonicRate,
    kLoudKey73SixthHarmonicDecaysSlower,
    kLoudKey56FundamentalLouderAndSlower,
    kKey57MiddleVelocityRates,
    kKey57EighthHarmonicLouderAndFaster,
    kKey72FifthHarmonicLouder,
    kKey55UpperHarmonicsAtMiddleVelocity,
    kKey61SeventhAndEighthHarmonicsAtMiddleVelocity,
    kLoudKeys61And64HarmonicLevelsAndRates,
    kKey65EighthHarmonicSwell,
    kLoudKeys65To67HarmonicLevelsAndRates,
    kLoudKey58EighthHarmonicDecaysFaster,
    kKey82FirstTwoHarmonicsDecaySlower,
    kKey52UpperHarmonicRatesFromTable,
    // The coarse and the fine treble level tables, blended in with trebleBlend.
    kTrebleLevelTables,
    // Level corrections.
    kLoudKey96Near14kHzQuieter,
    kKey99SecondHarmonicLevelCurve,
    kKey100ThirdHarmonicLevelCurve,
    kKey96SecondHarmonicPeakNearV48,
    kKey97SecondHarmonicLouder,
    kKey108FundamentalDip,
    kKey108SecondHarmonicLevels,
    kUpperMiddleFactorFrom2kHz,
    kLoudKey51TenthHarmonicLouder,
    kLoudKey53TenthHarmonicLouder,
    kKey54NinthAndTenthHarmonicsLouder,
    kLoudKey74FifthHarmonicLouder,
    kLoudKey73HarmonicsFiveToSevenLouder,
    kLoudKey23FifteenthHarmonicQuieter,
    kLoudKey25FirstTwoHarmonicLevels,
    kLoudKeys26And28FundamentalLouder,
    kKey49UpperBandLouder,
    kKey59UpperBandLouder,
    kKeys60To72UpperBandLevels,
    kLoudKey44FourteenthHarmonicLouder,
    kLoudKey45FifteenthHarmonicLouder,
    kKeys44And45NinthHarmonicLouder,
    kKeys50To52NinthHarmonicLouder,
    kKey57NinthHarmonicLouder,
    kLoudKeys55To66EighthAndNinthHarmonicsLouder,
    kLoudKeys54To69EighthHarmonicLouder,
    kLoudKey65EighthAndNinthHarmonicsLouder,
    kKey65FifthHarmonicQuieter,
    kLoudSecondAndThirdHarmonicBoosts,
    kKey63UpperBandQuieter,
};

// The rules at the positions in `rules` (bit n: LateRule n), in order.  late_partial_rules.cpp
void applyLateRules(NoteOnContext& ctx, uint64_t rules);

// The late rules from first to last, inclusive, that can act on the partial. Inline: most
// partials have none of a stretch's rules, and for them the test costs no call.
inline void applyLatePartialRules(NoteOnContext& ctx, LateRule first, LateRule last) {
    const NoteOnCaches& caches = ctx.engine.noteOnCaches;
    const uint64_t rules = partialRules(caches.lateRules, caches.lateRulesOfHarmonic, ctx, first, last);
    if (rules != 0) applyLateRules(ctx, rules);
}

} // namespace kiro
