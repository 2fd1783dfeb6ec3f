// The stages of the voice builder, in the order in which PianoEngine::noteOn runs them
// (note_on.cpp holds the driver). Every stage works on one NoteOnContext: it reads the
// note values that earlier stages left, writes its own, and fills its part of the slot.
//
// Each stage is defined in the source file named beside it.
#pragma once

#include <cstdint>

#include "voice/late_partial_rules.h"
#include "voice/marked_partial_tables.h"
#include "voice/note_on_caches.h"
#include "voice/note_on_context.h"
#include "voice/rule_reach.h"

namespace kiro {

// --- Scalar set-up of the note (before any per-partial work) ------------------------

// Single-key values of keys 55, 53, 103 and 78 and the key-36 decay.   key_scalar_sets.cpp
void setEarlyKeySets(NoteOnContext& ctx);
// The sideModes and midModes banks of the few keys that use them.      harmonic_modes_setup.cpp
void setUpSideAndMidModes(NoteOnContext& ctx);
// Key, note id, channel, held flag, serial and the age counters.        note_on.cpp
void writeVoiceIdentity(NoteOnContext& ctx);
// Pan, register values, velocity layers, re-strike carries and the Touch curve.  strike_setup.cpp
void setPlacementAndVelocity(NoteOnContext& ctx);
// onsetGainCurve of the top keys and of key 89.                        key_scalar_sets.cpp
void setOnsetGainCurve(NoteOnContext& ctx);
// Fundamental, inharmonicity, decay time, strike strength and factor.  strike_setup.cpp
void setPitchAndStrike(NoteOnContext& ctx);
// The four resonators, the gains of keys 53 to 69, the single-key levels of keys 104,
// 74, 76, 75 and 77 and the listed-key onset level.                     key_scalar_sets.cpp
void setResonatorsAndKeyLevels(NoteOnContext& ctx);
// Strike shape, onset delay, stealing strength, note decay, equal-power pair.  strike_setup.cpp
void setStrikeShapeAndOnset(NoteOnContext& ctx);

// --- Per-key sets of the whole voice --------------------------------------------------

// The timed level curve of listed keys.                                timed_level_curve.cpp
void setTimedLevelCurve(NoteOnContext& ctx);
// The voice gain curves and the per-key switch.                        voice_gain_curves.cpp
void setVoiceGainCurves(NoteOnContext& ctx);
// partialCount1 and partialCount2 of the note.                         partial_counts.cpp
void countStringPartials(NoteOnContext& ctx);
// The partial boost sets and the key-specific scalar weights.          partial_boost_sets.cpp
void setPartialBoostSets(NoteOnContext& ctx);
// The damped modes and the quadrature bands.                           damped_modes_setup.cpp
void setDampedModesAndQuadratureBands(NoteOnContext& ctx);
// gainEnvelope5, the onset gain of keys 21, 96 and 103, gainEnvelope8. gain_envelopes.cpp
void setGainEnvelopes(NoteOnContext& ctx);
// The onset sets of keys 37, 56, 69, 72, 24, 62, 66 and 92.             onset_key_sets.cpp
void setOnsetKeySets(NoteOnContext& ctx);
// The extra modes of the low keys and of keys 104 and 108.             extra_modes_setup.cpp
void setExtraModes(NoteOnContext& ctx);
// extraDecay of key 56, the soft onset boost of keys 60 to 72 and the
// ringing resonators of keys 99 and 101.                               onset_key_sets.cpp
void setLateKeySetsAndRingingResonators(NoteOnContext& ctx);

// --- Note levels ------------------------------------------------------------------------

// noteGain, the low-mode and body sends and the engine's treble countdown.  note_gain.cpp
void setNoteGainAndSends(NoteOnContext& ctx);
// The strikeFactor rescale, the level envelope, the treble envelope values
// and the re-strike random seed.                                       level_envelope.cpp
void setLevelEnvelope(NoteOnContext& ctx);
// Velocity level, sample-rate level and factor, treble blend, striking position,
// upper-middle factor, the stored partial counts and the median threshold.  note_gain.cpp
void setPartialScaleValues(NoteOnContext& ctx);

// --- The partial loop: once per partial of both strings -------------------------------

// The first-partial sets, the low-key bank and the coefficient sets.   partial_frequency.cpp
void setFirstPartialSets(NoteOnContext& ctx);
// partialFrequency of the current partial (the driver then skips partials above
// 0.45 of the sample rate).                                            partial_frequency.cpp
void computePartialFrequency(NoteOnContext& ctx);
// Once per note, before the partial loop: the strings' weights in the
// strike-point value, the key's spectrum at the note's velocity and the
// amplitude's other note-wide factors.                                 partial_amplitude.cpp
void setStringWeights(NoteOnContext& ctx);
// Comb term, starting amplitude and base decay rate.                   partial_amplitude.cpp
void computePartialAmplitude(NoteOnContext& ctx);

// The per-partial rule groups below run the rules on both the key's and the harmonic's
// list (rule_reach.h). Their tests are inline: most partials have none of a group's (or a
// stretch's) rules, and for them the test costs no call.

// First correction group, in its fixed order: the rules at the positions in
// `rules`.                                                             first_correction_group.cpp
void applyListedFirstGroupRules(NoteOnContext& ctx, uint32_t rules);
inline void applyFirstCorrectionGroup(NoteOnContext& ctx) {
    // Only applyTopDecayAndExtraDecay sets an extra decay other than 0.
    ctx.partialExtraDecayRate = 0.0;
    const NoteOnCaches& caches = ctx.engine.noteOnCaches;
    const uint32_t rules =
        caches.firstGroupRules[ruleKeyRow(ctx)] & caches.firstGroupRulesOfHarmonic[ruleHarmonicRow(ctx)];
    if (rules != 0) applyListedFirstGroupRules(ctx, rules);
}

// Second correction group: the level and decay, upper-band, timed decay and coefficient
// set rules (second_correction_rules.h) in their fixed order; keeps the decay rate of
// the partial part-way through in savedDecayRate. The rules at the positions in the
// words low and high.                                                  second_correction_group.cpp
void applyListedSecondGroupRules(NoteOnContext& ctx, uint64_t low, uint64_t high);
inline void applySecondCorrectionGroup(NoteOnContext& ctx) {
    const NoteOnCaches& caches = ctx.engine.noteOnCaches;
    const BitSet128& keyRules = caches.secondGroupRules[ruleKeyRow(ctx)];
    const BitSet128& harmonicRules = caches.secondGroupRulesOfHarmonic[ruleHarmonicRow(ctx)];
    const uint64_t low = keyRules.words[0] & harmonicRules.words[0];
    const uint64_t high = keyRules.words[1] & harmonicRules.words[1];
    if ((low | high) != 0) {
        applyListedSecondGroupRules(ctx, low, high);
    } else {
        ctx.savedDecayRate = ctx.partialDecayRate;
    }
}

// Late per-partial rules, in the order the driver calls them:
// Key 23: entry in the delayed decay list.                             partial_gain_curve_sets.cpp
void addKey23DelayedDecay(NoteOnContext& ctx);
// Mark families first to last (marked_partial_tables.h): the families at the positions
// in `families`, in order.                                             marked_partials.cpp
void applyListedMarkFamilies(NoteOnContext& ctx, uint32_t families);
inline void applyMarkFamilies(NoteOnContext& ctx, MarkFamily first, MarkFamily last) {
    const NoteOnCaches& caches = ctx.engine.noteOnCaches;
    const uint32_t families = partialRules(caches.markFamilies, caches.markFamiliesOfHarmonic, ctx, first, last);
    if (families != 0) applyListedMarkFamilies(ctx, families);
}
// Key 67: partials attenuated after release.                           partial_gain_curve_sets.cpp
void addKey67Partial(NoteOnContext& ctx);
// The timed set, the release set and the held set.                     partial_gain_curve_sets.cpp
void addToPartialGainCurveSets(NoteOnContext& ctx);
// Late level and decay rules first to last: applyLatePartialRules, declared with the
// rules' names in late_partial_rules.h.                                late_partial_rules.cpp
// Paired-partial rules first to last, in this order.                   paired_partial_curves.cpp
enum class PairRule {
    kKey72Pair, kKey68Pair, kLoudPairs, kKey56Pair, kMidPair, kBassPairs, kKey61Pairs, kKey61SixthPair, kKey82Pair
};
// The rules at the positions in `rules`, in order.                     paired_partial_curves.cpp
void applyListedPairRules(NoteOnContext& ctx, uint32_t rules);
inline void applyPairedPartialRules(NoteOnContext& ctx, PairRule first, PairRule last) {
    const NoteOnCaches& caches = ctx.engine.noteOnCaches;
    const uint32_t rules = partialRules(caches.pairRules, caches.pairRulesOfHarmonic, ctx, first, last);
    if (rules != 0) applyListedPairRules(ctx, rules);
}
// Key 108: list and level.                                             partial_gain_curve_sets.cpp
void addKey108Partial(NoteOnContext& ctx);
// Key 79, then key 36: lists and levels.                               partial_gain_curve_sets.cpp
void addKey79AndKey36Partials(NoteOnContext& ctx);

// Final amplitude, mix weights, re-strike carry, rotation and damper decays.  partial_output.cpp
void setPartialOutput(NoteOnContext& ctx);

// --- After the loop ----------------------------------------------------------------------

// Extra treble partials, spectral corrections and the final weights.   extra_treble_partials.cpp
void addExtraTreblePartialsAndFinalWeights(NoteOnContext& ctx);

} // namespace kiro
