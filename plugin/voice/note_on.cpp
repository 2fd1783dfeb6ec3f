// PianoEngine::noteOn: chooses a voice, resets it and builds the whole note in a fixed
// sequence of stages (declared in note_on_stages.h, one file per stage group).
//
// Run order:
//   entry     key test, prefetch of the key's table rows (key_row_prefetch.cpp), voice
//             choice, what the note takes over from the slot (for a re-strike, a copy
//             of the old voice in the record of the slot's tail), reset of the slot
//   scalars   early key sets, side and mid modes, identity, placement and velocity,
//             onset gain curve, pitch and strike, resonators and key levels,
//             strike shape and onset
//   key sets  timed level curve, voice gain curves, partial counts, partial boosts,
//             damped modes; gain envelopes, onset key sets, extra modes, late key sets
//   levels    note gain and sends, level envelope, partial scale values
//   partials  the strings' weights; for each partial of both strings: first-partial
//             sets, frequency (skip test), amplitude, first and second correction
//             groups, late partial rules, output; then the extra treble partials and
//             final weights
//
// Everything runs on the audio thread: no allocation, no lock, no system call. The
// note's working values live in the NoteOnContext on this function's stack; a re-struck
// voice is copied once, straight into its tail's record, where the stages read it.
#include <algorithm>
#include <iterator>

#include "engine/piano_engine.h"
#include "engine/restrike_tails.h"
#include "voice/key_range.h"
#include "voice/key_row_prefetch.h"
#include "voice/late_partial_rules.h"
#include "voice/marked_partial_tables.h"
#include "voice/note_on_caches.h"
#include "voice/note_on_context.h"
#include "voice/note_on_stages.h"
#include "voice/voice_choice.h"

namespace kiro {
namespace {

// The rules of the per-partial rule groups that can act on the note's key (see
// NoteOnCaches), taken once per note: a group's call whose range holds none of them would
// do nothing, and is left out.
struct KeyRules {
    uint64_t late;
    uint64_t pairs;
    uint64_t marks;
    uint32_t partialSteps;  // PartialKeyStep bits
};

KeyRules keyRulesOf(const NoteOnContext& ctx) {
    const NoteOnCaches& caches = ctx.engine.noteOnCaches;
    const int32_t row = keyRow(ctx.key);
    return {caches.lateRules[row], caches.pairRules[row], caches.markFamilies[row], caches.partialKeySteps[row]};
}

// Mark families, gain-curve sets, pair curves and the late level and decay rules.
void applyLatePartialStage(NoteOnContext& ctx, const KeyRules& rules) {
    const auto marks = [&](MarkFamily first, MarkFamily last) {
        if ((rules.marks & ruleRange(first, last)) != 0) applyMarkFamilies(ctx, first, last);
    };
    const auto late = [&](LateRule first, LateRule last) {
        if ((rules.late & ruleRange(first, last)) != 0) applyLatePartialRules(ctx, first, last);
    };
    const auto pairs = [&](PairRule first, PairRule last) {
        if ((rules.pairs & ruleRange(first, last)) != 0) applyPairedPartialRules(ctx, first, last);
    };
    // The single-key steps act on the keys they are named after only.
    const int32_t key = ctx.key;
    if (key == 23) addKey23DelayedDecay(ctx);
    marks(MarkFamily::kKey68And69Curve, MarkFamily::kSoftUpperKeys);
    if (key == 67) addKey67Partial(ctx);
    marks(MarkFamily::kLoudMiddleKeys, MarkFamily::kLoudKeys22To81);
    addToPartialGainCurveSets(ctx);
    marks(MarkFamily::kSoftKeys36And37, MarkFamily::kDecayingKeys37And53);
    late(LateRule::kLoudKey54TenthHarmonicDecaysFaster, LateRule::kKey72FifthHarmonicLouder);
    pairs(PairRule::kKey72Pair, PairRule::kKey68Pair);
    late(LateRule::kKey55UpperHarmonicsAtMiddleVelocity, LateRule::kLoudKey58EighthHarmonicDecaysFaster);
    pairs(PairRule::kLoudPairs, PairRule::kKey82Pair);
    late(LateRule::kKey82FirstTwoHarmonicsDecaySlower, LateRule::kKey52UpperHarmonicRatesFromTable);
    late(LateRule::kTrebleLevelTables, LateRule::kKey99SecondHarmonicLevelCurve);
    if (key == 108) addKey108Partial(ctx);
    late(LateRule::kKey100ThirdHarmonicLevelCurve, LateRule::kKey108SecondHarmonicLevels);
    if (key == 79 || key == 36) addKey79AndKey36Partials(ctx);
    late(LateRule::kUpperMiddleFactorFrom2kHz, LateRule::kKey63UpperBandQuieter);
}

// Sets the loop values of partial `index` and clears those of the previous pass.
void beginPartial(NoteOnContext& ctx, int32_t index) {
    ctx.partialIndex = index;
    ctx.firstString = index < ctx.partialCount1;
    ctx.harmonicNumber = ctx.firstString ? index + 1 : index - ctx.partialCount1 + 1;
    ctx.detuneCents = 0.0;
    ctx.partialFrequency = 0.0;
    ctx.partialDecayRate = 0.0;
    ctx.partialExtraDecayRate = 0.0;
    ctx.savedDecayRate = 0.0;
    ctx.key93Weight = 0.0;
    ctx.key97Weight = 0.0;
}

// The partials of the first string (0 to partialCount1 - 1), then those of the second.
void buildPartials(NoteOnContext& ctx) {
    for (double& f : ctx.firstStringFrequencies) f = 0.0;
    for (double& r : ctx.firstStringDecayRates) r = 0.0;

    setStringWeights(ctx);
    const KeyRules rules = keyRulesOf(ctx);
    const double highestFrequency = 0.45 * ctx.engine.sampleRate;
    const int32_t partialCount = ctx.partialCount1 + ctx.partialCount2;
    for (int32_t index = 0; index < partialCount; ++index) {
        beginPartial(ctx, index);
        if ((rules.partialSteps & kFirstPartialSetsStep) != 0) setFirstPartialSets(ctx);
        computePartialFrequency(ctx);
        // A partial too close to the Nyquist limit keeps the default record's zeros.
        if (ctx.partialFrequency > highestFrequency) continue;
        computePartialAmplitude(ctx);
        applyFirstCorrectionGroup(ctx);
        applySecondCorrectionGroup(ctx);
        applyLatePartialStage(ctx, rules);
        setPartialOutput(ctx);
    }
    addExtraTreblePartialsAndFinalWeights(ctx);
}

void buildVoice(NoteOnContext& ctx) {
    setEarlyKeySets(ctx);
    setUpSideAndMidModes(ctx);
    writeVoiceIdentity(ctx);
    setPlacementAndVelocity(ctx);
    prefetchCoefSetRows(ctx);
    setOnsetGainCurve(ctx);
    setPitchAndStrike(ctx);
    setResonatorsAndKeyLevels(ctx);
    setStrikeShapeAndOnset(ctx);

    setTimedLevelCurve(ctx);
    setVoiceGainCurves(ctx);
    countStringPartials(ctx);
    setPartialBoostSets(ctx);
    setDampedModesAndQuadratureBands(ctx);

    setGainEnvelopes(ctx);
    setOnsetKeySets(ctx);
    setExtraModes(ctx);
    setLateKeySetsAndRingingResonators(ctx);

    setNoteGainAndSends(ctx);
    setLevelEnvelope(ctx);
    setPartialScaleValues(ctx);

    buildPartials(ctx);
}

} // namespace

void writeVoiceIdentity(NoteOnContext& ctx) {
    Voice& voice = ctx.voice;
    voice.key = ctx.key;
    voice.noteId = ctx.noteId;
    voice.channel = ctx.channel;
    voice.keyHeld = 1;

    ++ctx.engine.voiceSerial;
    voice.serial = ctx.engine.voiceSerial;

    voice.ageFrames = 0;
    const float layers[] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    std::copy(std::begin(layers), std::end(layers), voice.layerParams);
    voice.ageSinceNoteOn = 0;
    voice.undampedAge = 0;
}

void noteOnInChoice(PianoEngine& engine, VoiceChoice choice, int32_t key, int32_t noteId, int32_t channel,
                    float velocity) {
    Voice& slot = engine.voices[choice.slot];
    // A re-strike's slot sounds (its key is the note's), so the old voice goes on as the
    // slot's tail; the tail's copy of it is the old voice the stages read.
    const int tail = choice.isRestrike && slot.key >= 0 ? keepRestruckVoice(engine, choice.slot) : -1;
    const bool restrike = tail >= 0;
    NoteOnContext ctx(engine, slot, restrike, key, noteId, channel, velocity,
                      restrike ? &engine.restrikeTailVoices[tail] : nullptr);
    // Nothing of the previous note survives in the slot; what the note inherits is taken
    // from ctx (oldVoice() for a re-strike) by the stages. A free slot's record mostly is
    // a default one already but for those values (the renderer resets a voice once it has
    // freed itself, see holdsFreeRecord); a re-struck or stolen one never is.
    if (engine.holdsFreeRecord(choice.slot)) {
        clearTakenOverValues(slot);
    } else {
        resetVoice(slot);
    }
    buildVoice(ctx);
    startRestrikeTail(engine, choice.slot, tail);
}

void PianoEngine::noteOn(int32_t key, int32_t noteId, int32_t channel, float velocity) {
    if (!isPianoKey(key)) return;
    prefetchKeyRows(noteOnCaches, key, sampleRate);
    noteOnInChoice(*this, chooseVoice(*this, key, channel), key, noteId, channel, velocity);
}

} // namespace kiro
