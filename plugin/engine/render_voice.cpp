// The frame of one voice, step by step. The order of the steps is fixed: the optional
// stage groups (voice_stages.h) run at their places between the core steps.
#include "engine/render_voice.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include <xmmintrin.h>

#include "engine/hammer.h"
#include "engine/partial_bank.h"
#include "engine/voice_gains.h"
#include "engine/voice_stages.h"

namespace kiro {

namespace {

// Passes shorter than this render frame by frame with every stage on the partial sums
// run in the frame: an event every few frames cuts a block into many such passes, and
// folding stages into the bank's gains and setting up the steady loops then costs more
// than the frames they would save.
constexpr int32_t kShortPassFrames = 8;

// What holds for every frame of one voice in one pass, decided before its first frame.
struct VoiceSetup {
    bool shortPass;            // fewer than kShortPassFrames frames: nothing folds
    bool decayShaping;         // any ramp weight of the decay-shaping gain is non-zero
    bool lowRegister;          // key < 92: the decay shaping follows the undamped age
    bool pans;                 // panSin != 0
    bool bandProcessors;       // any of the band processors is on (usesBandProcessors)
    bool bandsSetLevel;        // the quadrature bands raise the level estimate
    bool dampedModesAfterFrames;  // the damped modes run after the frames, over those
                                  // rendered (the frame-by-frame path; see
                                  // dampedModesAfterFrames)
    bool sendsToResonatorBus;  // key 59
    bool damperTimers;         // a damper timer runs (none starts within a pass: only
                               // note-off and the pedals start them)
    bool partialStateStages;   // treble-extra window, delayed partial changes, key-60 counter
    bool partialStateCountersOnly;  // ...which only move their counters in this pass
    bool onsetRamp;                 // ...or beside the onset ramp (see
                                    // findOnsetRampPartials; with stages left on the
                                    // partial sums, when the steady set-up tracks them
                                    // apart from its partials)
    bool statesInFirstLoop;         // ...which a steady pass may run in its first loop, frame
                                    // by frame beside the stages on the partial sums, if
                                    // those stay there (see statesInFirstLoop)
    bool partialStatesInLoop;       // ...which the steady pass's first loop runs
    uint64_t partialSumStages; // which stages on the partial sums may run (0: none)
    bool weightedBank;         // stages folded into the bank's gains (pass.partialGains)
    bool rampedBank;           // ...whose weights move through the pass (rampPartialGains)
    bool frameGains;           // ...or change at some of its frames (setFrameGains)
    bool struckRampedGains;    // ...ramped: struck frames take them from the start gains and
                               // slopes, the kernel forming each frame's gains
    bool struckFrameGains;     // frameGains where struck frames do not (setFrameGains)
    uint32_t movingGainGroups; // ...the groups of four partials among them whose gains move
                               // (bit g: partials 4g .. 4g+3; set for the frame-by-frame
                               // path, see movingGainGroups in partial_bank.h)
    // Optional stage groups that may change something in this pass.
    bool preGainSumStages;
    bool preGainBehindTracking;  // ...which fold behind the stages left on the partial sums,
                                 // if the steady set-up tracks those (trackSteadySumStages)
    bool postGainSumStages;
    bool postGainScale;  // ...which only scale the sums
    bool channelStages;
    bool crossfeedAndGainStages;
    bool pairStages;
    bool lateGainStages;
    bool anyStages;  // any of the stage groups above (else the frame skips them all)
    bool extraModes;               // the voice has extra modes (one of the channel stages)
    const ExtraModesAhead* extraModesAhead;  // ...turned ahead through the pass (the
                                             // frame-by-frame path; else null)
    bool channelStagesAfterFrames;  // ...which, with the low keys' bank, add to the
                                    // channels a run keeps after its frames
                                    // (renderFramesInTwoLoops)
    bool stagesBesideExtraModes;   // any stage group beside them
    bool pairGainStages;           // the crossfeed and gain, pair or late gain stages...
    bool pairGainStagesMix;        // ...only scale and widen it (pairStagesOnlyScaleAndWiden)
    bool channelGains;             // the channel stages beside the extra modes and the low
                                   // keys' bank only scale (beside key 56's tone too, with
                                   // key56Tone)...
    bool channelMix;               // ...or also mix the channels alike (steadyChannelMix)
    bool key67Tone;                // key 67's tone runs (addSteadyKey67Tone)
    bool onsetSideWindow;          // key 56's onset side window runs (steadyOnsetSideWindow)
    bool lowKeyBank;               // the low keys' bank runs (one of the channel stages)
    bool key56Tone;                // key 56's tone runs alike through the pass, and no
                                   // stage on the sums reads or scales its removal
    bool key56ToneSilent;          // ...or it adds only zeros through the pass
    bool stagesBesideSteady;       // any stage group beside those three, the stages on the
                                   // partial sums, the extra modes, the channel gains and
                                   // partial state stages that only count
};

// The pre-gain stages folded into the bank's gains after the stages on the partial sums
// (see foldSteadyPreGainSumStages).
void foldPreGainSumStages(Voice& voice, RenderPass& pass, VoiceSetup& setup) {
    float weights[kVoicePartials] = {};
    float slopes[kVoicePartials] = {};
    bool moving = false;
    if (!foldSteadyPreGainSumStages(voice, pass, weights, slopes, moving)) {
        return;
    }
    setup.preGainSumStages = false;
    if (!setup.weightedBank) {
        std::fill(pass.partialGainStart, pass.partialGainStart + kVoicePartials, 1.0f);
        setup.weightedBank = true;
    }
    for (int32_t k = 0; k < kVoicePartials; ++k) {
        pass.partialGainStart[k] += weights[k];
    }
    if (moving) {
        if (!setup.rampedBank) {
            std::fill(pass.partialGainSlopes, pass.partialGainSlopes + kVoicePartials, 0.0f);
            setup.rampedBank = true;
        }
        for (int32_t k = 0; k < kVoicePartials; ++k) {
            pass.partialGainSlopes[k] += slopes[k];
        }
    }
}

// Whether key 56's tone, whose removal a steady pass folds into the bank's gains, leaves
// the partials of the onset ramp alone.
bool onsetRampBesideKey56Tone(const Voice& voice, const VoiceSetup& setup) {
    const int32_t listed = std::min(voice.onsetRampCount, OnsetRampPartials::kCapacity);
    return !setup.key56Tone || std::none_of(voice.onsetRampPartials, voice.onsetRampPartials + listed, [&](int32_t k) {
        return k == 0 || k == voice.key56PartialCount;
    });
}

// Whether the first loop of a steady pass may run the partial state stages and the
// pre-gain stages frame by frame: only beside stages on the partial sums that it runs
// frame by frame too (its bank then turns frame by frame, after the partial state
// stages), and only while the damped modes, which run after that loop, do not follow
// partial 0's pole (their damper is off), which the partial state stages may move.
bool statesInFirstLoop(const Voice& voice, const VoiceSetup& setup) {
    return setup.partialSumStages != 0 &&
           (!setup.partialStateStages || voice.dampedModeCount == 0 || voice.damperEngaged == 0);
}

VoiceSetup setUpVoice(Voice& voice, RenderPass& pass) {
    VoiceSetup setup;
    setup.shortPass = pass.frames < kShortPassFrames;
    setup.decayShaping = usesDecayShaping(voice);
    setup.lowRegister = voice.key < 92;
    setup.pans = voice.panSin != 0.0f;
    setup.bandProcessors = usesBandProcessors(voice);
    setup.bandsSetLevel = voice.quadratureBands.enabled != 0;
    setup.dampedModesAfterFrames = false;
    setup.sendsToResonatorBus = voice.key == 59;
    setup.damperTimers = damperTimersRun(voice);
    setup.partialStateStages = usesPartialStateStages(voice);
    const uint64_t sumStageMask = partialSumStageMask(voice, pass);
    const FoldedSumStages sumStages =
        setup.shortPass ? FoldedSumStages{sumStageMask, false}
                        : foldSteadyPartialSumStages(voice, pass, sumStageMask, pass.partialGainStart,
                                                     pass.partialGainSlopes, &pass.partialGainChanges);
    setup.partialSumStages = sumStages.stages;
    // Folds that weigh nothing (stages faded out, only their counters moving) leave the
    // bank plain.
    setup.weightedBank =
        sumStages.folded && (sumStages.ramped || pass.partialGainChanges.count > 0 ||
                             std::any_of(pass.partialGainStart, pass.partialGainStart + kVoicePartials,
                                         [](float gain) { return gain != 1.0f; }));
    setup.rampedBank = sumStages.ramped;
    setup.preGainSumStages = usesPreGainSumStages(voice, pass.sampleRate);
    setup.preGainBehindTracking = false;
    if (setup.preGainSumStages && setup.partialSumStages == 0 && !setup.shortPass) {
        foldPreGainSumStages(voice, pass, setup);
    } else if (setup.preGainSumStages && !setup.shortPass) {
        setup.preGainBehindTracking = preGainSumStagesFold(voice, pass);
    }
    setup.frameGains = setup.rampedBank || (setup.weightedBank && pass.partialGainChanges.count > 0);
    setup.struckRampedGains = setup.weightedBank && setup.rampedBank;
    setup.struckFrameGains = setup.frameGains && !setup.struckRampedGains;
    setup.movingGainGroups = ~uint32_t{0};
    if (setup.weightedBank && !setup.rampedBank) {
        std::copy(pass.partialGainStart, pass.partialGainStart + kVoicePartials, pass.partialGains);
    }
    setup.postGainSumStages = usesPostGainSumStages(voice, pass.sampleRate);
    setup.extraModes = voice.extraModeCount != 0;
    setup.extraModesAhead = nullptr;
    setup.channelStagesAfterFrames = false;
    const bool otherChannelStages = usesChannelStagesBesideExtraModes(voice, pass.sampleRate);
    setup.channelStages = setup.extraModes || otherChannelStages;
    setup.crossfeedAndGainStages = usesCrossfeedAndGainStages(voice, pass.sampleRate);
    setup.pairStages = usesPairStages(voice);
    setup.lateGainStages = usesLateGainStages(voice);
    setup.pairGainStages = setup.crossfeedAndGainStages || setup.pairStages || setup.lateGainStages;
    setup.pairGainStagesMix = setup.pairGainStages && pairStagesOnlyScaleAndWiden(voice);
    setup.key56Tone = key56ToneHoldsThrough(voice, pass.sampleRate) && setup.partialSumStages == 0 &&
                      !setup.postGainSumStages;
    setup.key56ToneSilent = !setup.key56Tone && key56ToneSilentThrough(voice, pass.sampleRate, pass.frames);
    const bool steadyKey56Tone = setup.key56Tone || setup.key56ToneSilent;
    const bool scalingChannelStages = usesChannelStagesBesideSteadyOnes(voice, pass.sampleRate);
    setup.key67Tone = voice.key67ToneFrame >= 0;
    setup.onsetSideWindow = steadyOnsetSideWindow(voice, pass.sampleRate);
    setup.lowKeyBank = voice.lowKeyBank.frame >= 0;
    const bool onlyScale = channelStagesBesideSteadyOnesOnlyScale(voice, pass.sampleRate, steadyKey56Tone);
    setup.channelMix = scalingChannelStages && !onlyScale &&
                       channelStagesBesideSteadyOnesOnlyMix(voice, pass.sampleRate, steadyKey56Tone);
    setup.channelGains = scalingChannelStages && (onlyScale || setup.channelMix);
    setup.partialStateCountersOnly =
        setup.partialStateStages && partialStateStagesOnlyCount(voice, pass.frames);
    setup.onsetRamp = setup.partialStateStages && !setup.partialStateCountersOnly && voice.onsetRampFrames > 0 &&
                      (setup.partialSumStages == 0 || !setup.preGainSumStages) &&
                      partialStateStagesOnlyCountBesideOnsetRamp(voice, pass.frames) &&
                      onsetRampBesideKey56Tone(voice, setup);
    setup.postGainScale = setup.postGainSumStages && postGainSumStagesOnlyScale(voice);
    // The partial state stages and the pre-gain stages that do not fold may run in the
    // first loop of a steady pass, at their places in the frame around the stages on the
    // partial sums, when those run there frame by frame.
    setup.statesInFirstLoop = statesInFirstLoop(voice, setup);
    setup.partialStatesInLoop = false;
    setup.stagesBesideSteady = (((setup.partialStateStages && !setup.partialStateCountersOnly && !setup.onsetRamp) ||
                                 (setup.preGainSumStages && !setup.preGainBehindTracking)) &&
                                !setup.statesInFirstLoop) ||
                               (setup.postGainSumStages && !setup.postGainScale) ||
                               (scalingChannelStages && !setup.channelGains);
    setup.stagesBesideExtraModes = setup.partialStateStages || setup.partialSumStages != 0 ||
                                   setup.preGainSumStages || setup.postGainSumStages || otherChannelStages ||
                                   setup.pairGainStages;
    setup.anyStages = setup.stagesBesideExtraModes || setup.extraModes;
    return setup;
}

// The damper timers: when one runs out, the voice's partial decays switch to the decay
// set it stands for. Timer 2 only runs once timer 1 is over.
void runDamperTimers(PianoEngine& engine, Voice& voice) {
    int32_t* timers = voice.damperTimers;
    if (timers[0] > 0 && --timers[0] == 0) {
        engine.updateVoiceDamping(voice, voice.damperDecayA, 1.0f);
    }
    if (timers[1] > 0) {
        if (--timers[1] == 0) {
            engine.updateVoiceDamping(voice, voice.damperDecayA, 1.0f);
        }
    } else if (timers[2] > 0 && --timers[2] == 0) {
        engine.updateVoiceDamping(voice, voice.damperDecayB, 1.0f);
    }
}

// Frees the voice. The rest of its turn in the pass may still read the record (the extra
// and damped modes up to its last frame); the record is reset once the pass is over
// (resetFreedVoices).
void freeVoice(Voice& voice) {
    voice.key = -1;
    voice.keyHeld = 0;
    voice.channelA = 0.0f;
}

// The bank's gains of frame i when they change through the pass: the changes due at the
// frame, then the step along the slopes.
inline void setFrameGains(RenderPass& pass, const VoiceSetup& setup, int32_t i) {
    applyPartialGainChanges(pass.partialGainChanges, setup.rampedBank ? pass.partialGainStart : pass.partialGains,
                            i);
    if (setup.rampedBank) {
        rampPartialGains(pass, i);
    }
}

// The same in the frame-by-frame path. A partial that holds still has the same gain in
// every frame, so from the pass's second frame on, in frames without a change, only the
// groups of four with a moving partial (setup.movingGainGroups) are set.
inline void stepFrameGains(RenderPass& pass, const VoiceSetup& setup, int32_t i) {
    const PartialGainChanges& changes = pass.partialGainChanges;
    const bool changeDue = changes.next < changes.count && changes.frames[changes.next] == i;
    if (i == 0 || changeDue || !setup.rampedBank) {
        setFrameGains(pass, setup, i);
        return;
    }
    const __m128 frame = _mm_set1_ps(static_cast<float>(i));
    for (uint32_t groups = setup.movingGainGroups; groups != 0; groups &= groups - 1) {
        const int32_t k = 4 * std::countr_zero(groups);
        _mm_storeu_ps(pass.partialGains + k, _mm_add_ps(_mm_loadu_ps(pass.partialGainStart + k),
                                                        _mm_mul_ps(frame, _mm_loadu_ps(pass.partialGainSlopes + k))));
    }
}

// What key 59's output pair sends to the resonator bus.
inline float resonatorSend(const RenderPass& pass, float left, float right) {
    return (left - right) * pass.resonatorSendSide * 0.31f + (right + left) * pass.resonatorSendSum;
}

// The band processors and modal sends on the frame's output pair.
inline void runBandProcessors(PianoEngine& engine, Voice& voice, RenderPass& pass, const VoiceSetup& setup,
                              VoiceFrame& frame) {
    runQuadratureBands(voice, pass, frame, voice.damperEngaged != 0 && voice.damperTimers[1] == 0);
    if (setup.bandsSetLevel) {
        voice.stealStrength = std::max({voice.stealStrength, std::fabs(frame.left), std::fabs(frame.right)});
    }
    pass.renderBuses.sideModeBus[frame.index] +=
        renderSideModes(voice.sideModes, (frame.left - frame.right) * 0.5f, pass.sustainValues[frame.index]);
    pass.renderBuses.midModeBus[frame.index] +=
        renderMidModes(voice.midModes, (frame.left + frame.right) * 0.5f, pass.sustainValues[frame.index]);
    if (setup.dampedModesAfterFrames) {
        runBandStages<false>(engine, voice, pass, frame);
    } else {
        runBandStages(engine, voice, pass, frame);
    }
}

// Whether the voice's level keeps it sounding after its frame (NaN does not).
inline bool voiceSounds(const Voice& voice) {
    return std::max(voice.layerParams[4], 1.0f) * voice.stealStrength >= kSilenceLevel;
}

// The end of a frame from its output pair after the stages on the pair: band processors
// and modal sends, decay shaping (shapingGain() gives the frame's gain), pan, late decay
// set, onset boost and output.
template <typename ShapingGain>
[[gnu::always_inline]] inline void finishFrame(PianoEngine& engine, Voice& voice, RenderPass& pass,
                                               const VoiceSetup& setup, VoiceFrame& frame,
                                               const ShapingGain& shapingGain, OnsetBoost& onsetBoost,
                                               float* left, float* right, float& outputCheck) {
    const int32_t i = frame.index;
    // Band processors and modal sends.
    if (setup.bandProcessors) {
        runBandProcessors(engine, voice, pass, setup, frame);
    }

    // Decay shaping, pan, late decay set and onset boost.
    if (setup.decayShaping) {
        const float gain = shapingGain();
        frame.left *= gain;
        frame.right *= gain;
    }
    if (setup.pans) {
        const float l = frame.left;
        const float r = frame.right;
        frame.left = voice.panCos * l - voice.panSin * r;
        frame.right = voice.panSin * l + voice.panCos * r;
    }
    runLateDecaySet(voice, pass);
    if (voice.ageFrames < pass.onsetBoostFrames) {
        const float boost = onsetBoost.next(voice, pass);
        frame.left *= boost;
        frame.right *= boost;
    }

    // Output.
    left[i] += frame.left;
    right[i] += frame.right;
    outputCheck += frame.left * 0.0f + frame.right * 0.0f;
    if (setup.sendsToResonatorBus) {
        pass.renderBuses.resonatorBus[i] += resonatorSend(pass, frame.left, frame.right);
    }
}

// The frames' values a run of frames keeps for the stages that run over it afterwards
// (see renderFramesInTwoLoops).
struct KeptFrames {
    ChannelPairFrames channels;       // the channels and the gain product's start and fade
    float shaping[kMaxChunkFrames];  // the decay shaping's gain
};

// One frame of the voice. kStruck: the hammer's contact window is open at the start of
// the frame. kStages: the voice may run optional stage groups in this pass (false
// compiles them all out, so the frame's values stay in registers). outputCheck gathers
// 0 for a finite output pair and NaN for any other. Returns false when the voice has
// been freed. Always inlined into its frame loop: a call per frame (the compiler keeps the
// struck frames' form apart otherwise) costs the frame its values in registers.
// kChannelsKept: the frame ends with its channels, before its channel pair is formed,
// keeping them in `kept` with its gain product's start and release fade and its decay
// shaping's gain, and returns false where its level would free the voice, leaving the
// voice as it is (see renderFramesInTwoLoops).
template <bool kStruck, bool kStages, bool kChannelsKept = false>
[[gnu::always_inline]] inline bool renderFrame(PianoEngine& engine, Voice& voice, RenderPass& pass,
                                               const VoiceSetup& setup, DecayShapingGain& shaping,
                                               OnsetBoost& onsetBoost, float* left, float* right, int32_t i,
                                               float& outputCheck, KeptFrames* kept = nullptr) {
    VoiceFrame frame;
    frame.index = i;

    // Frame gain.
    if (kStages && setup.partialStateStages) {
        runTrebleExtraWindow(voice, pass);
    }
    frame.frameGain = computeFrameGain(voice, pass);

    // Hammer, median check and partial kick.
    if constexpr (kStruck) {
        strikeHammer(engine, voice, pass, frame);
    }
    if (kStages && setup.partialStateStages) {
        runDelayedPartialChanges(voice, pass);
    }

    // Partial bank.
    // The stages on the partial sums weigh single partials: the bank keeps their terms
    // (the weighted form always does). Struck frames whose gains move along slopes pass
    // the start gains and slopes, and the kernel forms the frame's gains itself.
    PartialBankSums sums;
    const bool keepTerms = kStages && setup.partialSumStages != 0;
    if (kStruck ? setup.struckFrameGains : setup.frameGains) {
        stepFrameGains(pass, setup, i);
    }
    if constexpr (kStruck) {
        if (setup.struckRampedGains) {
            applyPartialGainChanges(pass.partialGainChanges, pass.partialGainStart, i);
            sums = keepTerms ? pass.partialBank.turnStruckRamped(voice, frame.force, pass.partialGainStart,
                                                                 pass.partialGainSlopes, i, pass.partialTerms)
                             : pass.partialBank.turnStruckRampedSums(voice, frame.force, pass.partialGainStart,
                                                                     pass.partialGainSlopes, i);
        } else if (setup.weightedBank) {
            sums = keepTerms ? pass.partialBank.turnStruckWeighted(voice, frame.force, pass.partialGains,
                                                                   pass.partialTerms)
                             : pass.partialBank.turnStruckWeightedSums(voice, frame.force, pass.partialGains);
        } else if (keepTerms) {
            sums = pass.partialBank.turnStruckKeepingTerms(voice, frame.force, pass.partialTerms);
        } else {
            sums = pass.partialBank.turnStruck(voice, frame.force);
        }
        voice.stringAtStrike = sums.strike;
    } else {
        if (setup.weightedBank) {
            sums = keepTerms ? pass.partialBank.turnWeighted(voice, pass.partialGains, pass.partialTerms)
                             : pass.partialBank.turnWeightedSums(voice, pass.partialGains);
        } else if (keepTerms) {
            sums = pass.partialBank.turnKeepingTerms(voice, pass.partialTerms);
        } else {
            sums = pass.partialBank.turn(voice);
        }
    }
    if (kStages && setup.partialStateStages) {
        advanceKey60Counter(voice, pass);
    }
    if (setup.damperTimers && damperTimersRun(voice)) {
        runDamperTimers(engine, voice);
    }
    voice.stealStrength = voice.stealStrength * voice.levelDecay * voice.noteDecay;
    advanceLevelEnvelope(voice);

    // Partial sums. They stay in registers where no stage takes them (a stage takes them
    // in the frame, which the stages' calls keep in memory).
    float sumA = sums.a;
    float sumB = sums.b;
    if (kStages && (setup.partialSumStages != 0 || setup.preGainSumStages)) {
        frame.partialSumA = sumA;
        frame.partialSumB = sumB;
        if (setup.partialSumStages != 0) {
            runPartialSumStages(engine, voice, pass, frame, setup.partialSumStages);
        }
        if (setup.preGainSumStages) {
            runPreGainSumStages(engine, voice, pass, frame);
        }
        sumA = frame.partialSumA;
        sumB = frame.partialSumB;
    }
    sumA *= frame.frameGain;
    sumB *= frame.frameGain;
    frame.partialSumA = sumA;
    frame.partialSumB = sumB;
    if (kStages && setup.postGainSumStages) {
        runPostGainSumStages(engine, voice, pass, frame);
        sumA = frame.partialSumA;
        sumB = frame.partialSumB;
    }

    // Channels: the re-strike carries fade into the new note.
    const float restrike = voice.restrikeLevel;
    const float envelope = voice.envelopeLevel;
    voice.channelA = restrike * sumA * envelope + voice.channelACarry;
    voice.channelB = restrike * sumB * envelope + voice.channelBCarry;
    voice.channelACarry *= pass.carryDecay;
    voice.channelBCarry *= pass.carryDecay;
    if constexpr (kChannelsKept) {
        if (kStages && setup.channelStagesAfterFrames) {
            runChannelStagesBeforeExtraModes(voice, pass, frame);
        } else if (kStages && setup.channelStages) {
            runChannelStages(engine, voice, pass, frame, setup.extraModesAhead);
        }
    } else if (kStages && setup.channelStages) {
        runChannelStages(engine, voice, pass, frame, setup.extraModesAhead);
    }

    if constexpr (kChannelsKept) {
        kept->channels.channelA[i] = voice.channelA;
        kept->channels.channelB[i] = voice.channelB;
        kept->channels.gainProduct[i] = frame.gainProduct;
        kept->channels.releaseFade[i] = frame.releaseFade;
        if (setup.decayShaping) {
            kept->shaping[i] = shaping.next(voice, pass);
        }
        return voiceSounds(voice);
    }

    // Channel pair and voice gain.
    if (kStages && setup.crossfeedAndGainStages) {
        runCrossfeedAndGainStages(engine, voice, pass, frame);
    } else {
        frame.gainProduct *= frame.releaseFade;
    }
    frame.left = (frame.crossfeed + voice.channelA) * frame.gainProduct;
    frame.right = (voice.channelB - frame.crossfeed) * frame.gainProduct;
    if (kStages && setup.pairStages) {
        runPairStages(engine, voice, pass, frame);
    }
    frame.left *= voice.voiceGain;
    frame.right *= voice.voiceGain;
    if (kStages && setup.lateGainStages) {
        runLateGainStages(engine, voice, pass, frame);
    }
    finishFrame(engine, voice, pass, setup, frame, [&] { return shaping.next(voice, pass); }, onsetBoost, left,
                right, outputCheck);

    // Freeing: a level that is not at least the silence level (NaN included) ends the voice.
    if (!voiceSounds(voice)) {
        freeVoice(voice);
        return false;
    }
    return true;
}

// GCC's pairing of scalar operations into vectors (SLP) joins the frame's values that the
// stages store one at a time into pair loads, which then wait on those stores: the struck
// frames run faster without it. Only the order of loads and stores changes, never an
// operation on a value.
#if defined(__GNUC__) && !defined(__clang__)
#define KIRO_SCALAR_FRAMES [[gnu::optimize("no-tree-slp-vectorize")]]
#else
#define KIRO_SCALAR_FRAMES
#endif

// How far a run of frames went: the frames rendered, and whether the last of them freed
// the voice.
struct FramesRendered {
    int32_t frames;
    bool freed;
};

// The voice has been freed in frame i: the extra modes turned ahead go back to where
// the frames up to it leave them.
inline FramesRendered stopFramesAt(Voice& voice, const RenderPass& pass, const VoiceSetup& setup, int32_t i) {
    if (setup.extraModesAhead != nullptr) {
        settleExtraModesAhead(voice, pass.sampleRate, *setup.extraModesAhead, i + 1);
    }
    return {i + 1, true};
}

// Whether a run of frames may form its channel pairs and run what follows them in a
// second loop, after the first has run every frame up to its channels
// (renderFramesInTwoLoops): nothing the first loop reads may move in the second. The
// crossfeed, the gain product stages, the stages on the pair and the band processors read
// only their own state, the voice's key and held key, the damper's state and, while it
// acts, the pole of partial 0 (the damped modes' decay); the first loop moves the damper's
// state only through damper timers, the pole through them, partial state stages and the
// late decay set, and the level estimate, which the quadrature bands raise, is its own.
// The decay shaping's gain reads the level estimate and the ages, which nothing in the
// second loop moves: the first loop takes it in its frame's place.
bool channelPairsAfterFrames(const Voice& voice, const RenderPass& pass, const VoiceSetup& setup) {
    const bool poleRead = voice.damperEngaged != 0 && voice.dampedModeCount > 0;
    return !pass.framesInOneLoop && (setup.dampedModesAfterFrames || voice.dampedModeCount == 0) &&
           (setup.crossfeedAndGainStages || setup.pairStages || setup.lateGainStages) && !setup.bandsSetLevel &&
           !setup.damperTimers && !(setup.partialStateStages && poleRead) && !lateDecaySetWithin(voice, pass);
}

// The band processors on the output pairs of frames first .. end-1 of a run that
// channelPairsAfterFrames lets run in two loops, as runBandProcessors runs them frame
// after frame: its quadrature bands are off (they leave the pair as it is), and its
// damped modes run after the frames of the pass (dampedModesAfterFrames holds where
// damper timers do not run and partial state stages leave the pole they follow alone),
// so the harmonic-mode banks take each frame's pair before the resonator block and key
// 95's curve change it. Each bank runs over all the frames at once (its run form agrees
// with its frames bit for bit; a bank that does not ring would add zeros to a bus, which
// is never -0); then the resonator block and the curve frame by frame.
void runBandProcessorFrames(PianoEngine& engine, Voice& voice, RenderPass& pass, const VoiceSetup& setup,
                            float* left, float* right, int32_t first, int32_t end) {
    const int32_t frames = end - first;
    float input[kMaxChunkFrames];
    if (harmonicModesRing(voice.sideModes)) {
        for (int32_t i = first; i < end; ++i) {
            input[i - first] = (left[i] - right[i]) * 0.5f;
        }
        addRingingHarmonicModeFrames(voice.sideModes, kSideModeGains, input, pass.sustainValues + first,
                                     pass.renderBuses.sideModeBus + first, frames);
    }
    if (harmonicModesRing(voice.midModes)) {
        for (int32_t i = first; i < end; ++i) {
            input[i - first] = (left[i] + right[i]) * 0.5f;
        }
        addRingingHarmonicModeFrames(voice.midModes, kMidModeGains, input, pass.sustainValues + first,
                                     pass.renderBuses.midModeBus + first, frames);
    }
    if (resonatorBlockRuns(voice) || key95CurveRuns(voice)) {
        for (int32_t i = first; i < end; ++i) {
            VoiceFrame frame;
            frame.index = i;
            frame.left = left[i];
            frame.right = right[i];
            runBandStages<false>(engine, voice, pass, frame);
            left[i] = frame.left;
            right[i] = frame.right;
        }
    }
}

// The onset boost's shape at the ages [age, age + frames), from those the pass keeps when
// they are among them, else made and kept in their place.
const double* steadyOnsetShapes(RenderPass& pass, int32_t age, int32_t frames) {
    const int32_t offset = age - pass.onsetShapeAge;
    if (offset >= 0 && offset + frames <= pass.onsetShapeCount) {
        return pass.onsetShapes + offset;
    }
    for (int32_t i = 0; i < frames; ++i) {
        pass.onsetShapes[i] = onsetBoostShapeAt(pass, age + i);
    }
    pass.onsetShapeAge = age;
    pass.onsetShapeCount = frames;
    return pass.onsetShapes;
}

// The onset boost of frames first .. end-1 of a pass, for frames that start inside its
// window, as OnsetBoost gives it frame after frame: the exponents of the frames inside the
// window first (side by side, from the shapes the voices of the pass share), then exp2
// where the exponent changes; 1 past the window (x 1 leaves a sample as it is).
void keepOnsetBoost(Voice& voice, RenderPass& pass, OnsetBoost& onsetBoost, float* boost, int32_t first,
                    int32_t end) {
    const int32_t age = voice.ageFrames;
    const int32_t boosted = std::clamp(pass.onsetBoostFrames - age, int32_t{0}, end - first);
    const double* shapes = steadyOnsetShapes(pass, age, boosted);
    const double level = voice.layerParams[0];
    double exponents[kMaxChunkFrames];
    for (int32_t j = 0; j < boosted; ++j) {
        exponents[j] = shapes[j] * level;
    }
    for (int32_t j = 0; j < boosted; ++j) {
        boost[first + j] = onsetBoost.of(exponents[j]);
    }
    std::fill(boost + first + boosted, boost + end, 1.0f);
    voice.ageFrames = age + boosted;
}

// Decay shaping, pan and onset boost of one output pair (frame i), in the order every
// output loop takes them.
template <bool kShaping, bool kPans, bool kBoost>
[[gnu::always_inline]] inline void shapePair(float& l, float& r, const float* shaping, float panCos, float panSin,
                                             const float* boost, int32_t i) {
    if constexpr (kShaping) {
        l *= shaping[i];
        r *= shaping[i];
    }
    if constexpr (kPans) {
        const float unpannedL = l;
        l = panCos * unpannedL - panSin * r;
        r = panSin * unpannedL + panCos * r;
    }
    if constexpr (kBoost) {
        l *= boost[i];
        r *= boost[i];
    }
}

// Non-zero when l or r is not finite: x * 0 is a zero for a finite x and NaN otherwise,
// and a NaN keeps bits below the sign.
inline uint32_t notFiniteBits(float l, float r) { return std::bit_cast<uint32_t>(l * 0.0f + r * 0.0f) & 0x7fffffffu; }

// Decay shaping, pan and onset boost of the output pairs of frames first .. end-1, in
// place, as finishFrame takes them. Returns 0 when every sample is finite, a non-zero
// value otherwise.
template <bool kShaping, bool kPans, bool kBoost>
uint32_t shapeRunPairs(const Voice& voice, const float* shaping, const float* boost, float* __restrict pairLeft,
                       float* __restrict pairRight, int32_t first, int32_t end) {
    const float panCos = voice.panCos;
    const float panSin = voice.panSin;
    uint32_t notFinite = 0;
    for (int32_t i = first; i < end; ++i) {
        float l = pairLeft[i];
        float r = pairRight[i];
        shapePair<kShaping, kPans, kBoost>(l, r, shaping, panCos, panSin, boost, i);
        pairLeft[i] = l;
        pairRight[i] = r;
        notFinite |= notFiniteBits(l, r);
    }
    return notFinite;
}

using RunPairsForm = uint32_t (*)(const Voice&, const float*, const float*, float*, float*, int32_t, int32_t);
// By [decay shaping][pan][onset boost].
constexpr RunPairsForm kRunPairsForms[2][2][2] = {
    {{shapeRunPairs<false, false, false>, shapeRunPairs<false, false, true>},
     {shapeRunPairs<false, true, false>, shapeRunPairs<false, true, true>}},
    {{shapeRunPairs<true, false, false>, shapeRunPairs<true, false, true>},
     {shapeRunPairs<true, true, false>, shapeRunPairs<true, true, true>}},
};

// The end of frames first .. end-1 of a run in two loops from their output pairs, after
// the band processors have run on them: what finishFrame does in each, step by step over
// all of them. The late decay set only counts its frames here (channelPairsAfterFrames),
// so its steps move ahead of the onset boost's, which reads none of its state.
void finishRunFrames(Voice& voice, RenderPass& pass, const VoiceSetup& setup, const float* shaping,
                     OnsetBoost& onsetBoost, float* pairLeft, float* pairRight, float* left, float* right,
                     float& outputCheck, int32_t first, int32_t end) {
    for (int32_t i = first; i < end; ++i) {
        runLateDecaySet(voice, pass);
    }
    // The onset boost's factors, inside its window only.
    float boostFrames[kMaxChunkFrames];
    const float* boost = nullptr;
    if (voice.ageFrames < pass.onsetBoostFrames) {
        keepOnsetBoost(voice, pass, onsetBoost, boostFrames, first, end);
        boost = boostFrames;
    }
    const uint32_t notFinite = kRunPairsForms[setup.decayShaping][setup.pans][boost != nullptr](
        voice, shaping, boost, pairLeft, pairRight, first, end);
    for (int32_t i = first; i < end; ++i) {
        left[i] += pairLeft[i];
        right[i] += pairRight[i];
    }
    if (setup.sendsToResonatorBus) {
        for (int32_t i = first; i < end; ++i) {
            pass.renderBuses.resonatorBus[i] += resonatorSend(pass, pairLeft[i], pairRight[i]);
        }
    }
    if (notFinite != 0) {
        outputCheck = std::numeric_limits<float>::quiet_NaN();
    }
}

// The frames from `first` on (kStruck: while the hammer's contact window is open) in two
// loops, where channelPairsAfterFrames holds: the first runs each frame up to its
// channels, and stops after a frame whose level frees the voice; then the channel pairs
// of those frames are formed, each stage from the crossfeed to the late gain stages over
// all of them before the next (runChannelPairFrames), the band processors run on them
// (runBandProcessorFrames), and a second loop ends each frame as renderFrame does. Every
// frame goes through the same operations in the same order as in renderFrame, and the
// voice is freed after its last frame's end.
template <bool kStruck, bool kStages>
KIRO_SCALAR_FRAMES FramesRendered renderFramesInTwoLoops(PianoEngine& engine, Voice& voice, RenderPass& pass,
                                                         const VoiceSetup& setup, DecayShapingGain& shaping,
                                                         OnsetBoost& onsetBoost, float* left, float* right,
                                                         float& outputCheck, int32_t first) {
    const int32_t frames = pass.frames;
    KeptFrames kept;
    int32_t end = first;
    bool freed = false;
    // Where the extra modes turned ahead and the low keys' bank come last among the
    // channel stages (the bank reads only its own state), they add to the kept channels
    // after the frames, many frames side by side.
    const bool modesApart = setup.extraModesAhead != nullptr || voice.extraModeCount == 0;
    VoiceSetup runSetup = setup;
    runSetup.channelStagesAfterFrames = modesApart && onlyLowKeyBankFollowsExtraModes(voice) &&
                                        (setup.extraModesAhead != nullptr || voice.lowKeyBank.frame >= 0);
    while (end < frames && (!kStruck || voice.onsetDelay > 0) && !freed) {
        freed = !renderFrame<kStruck, kStages, true>(engine, voice, pass, runSetup, shaping, onsetBoost, left,
                                                     right, end, outputCheck, &kept);
        ++end;
    }
    if (runSetup.channelStagesAfterFrames && end > first) {
        float* channelA = kept.channels.channelA + first;
        float* channelB = kept.channels.channelB + first;
        if (setup.extraModesAhead != nullptr) {
            const ExtraModesAhead& ahead = *setup.extraModesAhead;
            pass.partialBank.addExtraModes(ahead.addedA + first, ahead.modeCount, channelA, end - first);
            pass.partialBank.addExtraModes(ahead.addedB + first, ahead.modeCount, channelB, end - first);
        }
        addSteadyLowKeyBank(voice, pass.sampleRate, channelA, channelB, end - first);
        voice.channelA = kept.channels.channelA[end - 1];
        voice.channelB = kept.channels.channelB[end - 1];
    }
    float pairLeft[kMaxChunkFrames];
    float pairRight[kMaxChunkFrames];
    // The first loop has written the kept values of frames first .. end-1, the only ones read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    runChannelPairFrames(engine, voice, pass, {setup.crossfeedAndGainStages, setup.pairStages, setup.lateGainStages},
                         kept.channels, first, end, pairLeft, pairRight);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    if (setup.bandProcessors) {
        runBandProcessorFrames(engine, voice, pass, setup, pairLeft, pairRight, first, end);
    }
    finishRunFrames(voice, pass, setup, kept.shaping, onsetBoost, pairLeft, pairRight, left, right, outputCheck,
                    first, end);
    if (freed) {
        freeVoice(voice);
        return stopFramesAt(voice, pass, setup, end - 1);
    }
    return {end, false};
}

// The frames of the pass while the hammer's contact window is open, from frame 0 up to
// the one that frees the voice. Once the window has closed it never opens again.
template <bool kStages>
KIRO_SCALAR_FRAMES FramesRendered renderStruckFrames(PianoEngine& engine, Voice& voice, RenderPass& pass,
                                                     const VoiceSetup& setup, DecayShapingGain& shaping,
                                                     OnsetBoost& onsetBoost, float* left, float* right,
                                                     float& outputCheck) {
    if (kStages && channelPairsAfterFrames(voice, pass, setup)) {
        return renderFramesInTwoLoops<true, kStages>(engine, voice, pass, setup, shaping, onsetBoost, left, right,
                                                     outputCheck, 0);
    }
    const int32_t frames = pass.frames;
    int32_t i = 0;
    for (; i < frames && voice.onsetDelay > 0; ++i) {
        if (!renderFrame<true, kStages>(engine, voice, pass, setup, shaping, onsetBoost, left, right, i,
                                        outputCheck)) {
            return stopFramesAt(voice, pass, setup, i);
        }
    }
    return {i, false};
}

// The frames of the pass, up to the one that frees the voice. kStages: the voice runs
// at least one optional stage group in this pass.
template <bool kStages>
FramesRendered renderFrameRun(PianoEngine& engine, Voice& voice, RenderPass& pass, const VoiceSetup& setup,
                              DecayShapingGain& shaping, float* left, float* right, float& outputCheck) {
    const int32_t frames = pass.frames;
    OnsetBoost onsetBoost;
    int32_t i = 0;
    if (voice.onsetDelay > 0) {
        const FramesRendered struck =
            renderStruckFrames<kStages>(engine, voice, pass, setup, shaping, onsetBoost, left, right, outputCheck);
        if (struck.freed) {
            return struck;
        }
        i = struck.frames;
        // Struck frames whose gains ramp leave the bank's gains unset: all of them are set
        // for frame i, since the frames after it set only the moving groups (see
        // stepFrameGains).
        if (setup.struckRampedGains && i < frames) {
            rampPartialGains(pass, i);
        }
    }
    if (kStages && channelPairsAfterFrames(voice, pass, setup)) {
        return renderFramesInTwoLoops<false, kStages>(engine, voice, pass, setup, shaping, onsetBoost, left, right,
                                                      outputCheck, i);
    }
    for (; i < frames; ++i) {
        if (!renderFrame<false, kStages>(engine, voice, pass, setup, shaping, onsetBoost, left, right, i,
                                         outputCheck)) {
            return stopFramesAt(voice, pass, setup, i);
        }
    }
    return {frames, false};
}

// Whether the damped modes may run after the frames of the pass, over all of them at
// once: nothing in a frame reads them or their buses, and their decay holds through the
// pass (it follows partial 0's pole only while their damper acts, and then only damper
// timers and partial state stages move that pole).
bool dampedModesAfterFrames(const Voice& voice, const VoiceSetup& setup) {
    return setup.bandProcessors && voice.dampedModeCount > 0 &&
           (voice.damperEngaged == 0 || (!setup.damperTimers && !setup.partialStateStages));
}

// The same, with the extra modes turned ahead through the pass where nothing changes
// their poles in it (all modes at once in each frame, apart from the frames' serial
// chain), and the damped modes after the frames where they can.
template <bool kStages>
void renderFrames(PianoEngine& engine, Voice& voice, RenderPass& pass, const VoiceSetup& setup,
                  DecayShapingGain& shaping, float* left, float* right, float& outputCheck) {
    VoiceSetup frameSetup = setup;
    frameSetup.dampedModesAfterFrames = dampedModesAfterFrames(voice, setup);
    FramesRendered rendered;
    if (kStages && setup.extraModes && extraModesTurnAhead(voice, pass.sampleRate, pass.frames)) {
        ExtraModesAhead modesAhead;
        turnExtraModesAhead(voice, pass.sampleRate, pass.partialBank, pass.frames, modesAhead);
        frameSetup.extraModesAhead = &modesAhead;
        rendered = renderFrameRun<kStages>(engine, voice, pass, frameSetup, shaping, left, right, outputCheck);
    } else {
        rendered = renderFrameRun<kStages>(engine, voice, pass, frameSetup, shaping, left, right, outputCheck);
    }
    if (frameSetup.dampedModesAfterFrames) {
        renderDampedModeFrames(voice, pass.renderBuses, 0, rendered.frames, pass.sampleRate);
    }
}

// A steady pass: the voice runs no optional stage group (stages on the partial sums,
// extra modes that run alike through the pass, channel stages that only scale the
// channels, stages that only scale and widen the output pair and partial state stages
// that only count down aside: their counters move at the pass's end; partial state and
// pre-gain stages also run in the first loop beside stages on the sums it runs frame by
// frame, see statesInFirstLoop), its hammer
// contact and damper timers are over, its level estimate stays loud
// through the pass if it has quadrature bands (they raise the estimate, which the first
// loop reads, after it) and its late decay set does not change its decays within the
// pass (re-strike carries fade into its channels as the loop forming them steps them).
// Such a pass renders in loops over all its frames. The first steps the voice's serial state frame by frame (frame gain, level
// estimate, envelope, the stages on the partial sums that are not folded into the bank's
// gains, the channel gain stages and the stages on the pair, decay shaping, late decay
// set, freeing), keeping each frame's values; it turns the bank in each frame when
// stages on the partial sums read them, else through all its frames once it is over
// (nothing else in it reads the bank). The next forms the channels of all those frames
// at once, the extra modes are added to them frame by frame, the other band processors
// run on the pairs frame by frame, and a last loop forms the output, with the onset
// boost while it runs (and key 59's send to the resonator bus).
// Each sample goes through the same operations in the same order as in renderFrame, so
// it is the same, bit for bit; only the pair's gains (the channel gain stages, start
// value, release fade, the stages on the pair and the voice gain) are gathered into one
// mix of the channels first, when it has any beside the voice gain.
bool isSteadyPass(const Voice& voice, const RenderPass& pass, const VoiceSetup& setup) {
    return !pass.framesOnly && !setup.shortPass && !setup.stagesBesideSteady && (!setup.pairGainStages || setup.pairGainStagesMix) &&
           (!setup.extraModes || extraModesHoldThrough(voice, pass.sampleRate, pass.frames)) &&
           (!setup.bandsSetLevel || levelStaysLoudThrough(voice, pass.frames)) &&
           !lateDecaySetWithin(voice, pass) && voice.onsetDelay <= 0 && !damperTimersRun(voice);
}

// What the loops keep of each frame: the first loop fills all but the channels.
struct SteadyFrames {
    float sumA[kMaxChunkFrames];
    float sumB[kMaxChunkFrames];
    float frameGain[kMaxChunkFrames];
    float envelope[kMaxChunkFrames];
    float shaping[kMaxChunkFrames];
    float channelA[kMaxChunkFrames];
    float channelB[kMaxChunkFrames];
    float pairGain[kMaxChunkFrames];  // with stages on the pair: how each channel feeds
    float pairMix[kMaxChunkFrames];   // its own side and the other side (formSteadyPairMixes)
    float channelGain[kMaxChunkFrames];  // the channel gain stages' factor (in those two too)
    float channelMix[kMaxChunkFrames];   // with channelMix: how each channel feeds the other
    float postGain[kMaxChunkFrames];     // the post-gain stages' factor of the sums
    float gainProduct[kMaxChunkFrames];  // the pair's gain product's start value and
    float releaseFade[kMaxChunkFrames];  // release fade, as the stages on the sums leave them
    float onsetBoost[kMaxChunkFrames];   // the onset boost (1 past its window)
};

// The post-gain stages' factor of one frame, which only scale the sums: what they make
// of the sums (1, 1).
inline float steadyPostGain(PianoEngine& engine, Voice& voice, const RenderPass& pass) {
    VoiceFrame unit;
    unit.partialSumA = 1.0f;
    unit.partialSumB = 1.0f;
    runPostGainSumStages(engine, voice, pass, unit);
    return unit.partialSumA;
}

// The channel gain stages' factor of one frame, on unit channels; the pass sets the
// channels at its end.
inline float steadyChannelGain(Voice& voice, const RenderPass& pass) {
    voice.channelA = 1.0f;
    voice.channelB = 1.0f;
    runChannelGainStages(voice, pass.sampleRate);
    return voice.channelA;
}

// The pair's gains of the first `frames` frames, whose stages only scale and widen it:
// the gain product (from the start value and release fade the stages on the partial sums
// left in each frame, kept unless startsKept is false: then both are 1 in every frame),
// the pair stages, the voice gain and the late stages, in the frame's order, applied to
// the channels (1, 0), and the channel gain stages' factor (unless setup.channelGains is
// false: then 1 in every frame, which leaves the gains as they are).
// They map channels (A, B) to (x A + y B, y A + x B); kept as pairGain (x) and pairMix (y).
// With channelMix the channel stages before them mix the channels alike (channelGain,
// channelMix), and the two mixes make one.
void formSteadyPairMixes(PianoEngine& engine, Voice& voice, const RenderPass& pass, const VoiceSetup& setup,
                         SteadyFrames& kept, int32_t frames, bool startsKept) {
    const PairGainGroups groups = {setup.crossfeedAndGainStages, setup.pairStages, setup.lateGainStages};
    runPairGainStageFrames(engine, voice, pass, groups, startsKept ? kept.gainProduct : nullptr,
                           startsKept ? kept.releaseFade : nullptr, kept.pairGain, kept.pairMix, frames);
    if (setup.channelMix) {
        for (int32_t i = 0; i < frames; ++i) {
            const float x = kept.pairGain[i];
            const float y = kept.pairMix[i];
            kept.pairGain[i] = x * kept.channelGain[i] + y * kept.channelMix[i];
            kept.pairMix[i] = x * kept.channelMix[i] + y * kept.channelGain[i];
        }
        return;
    }
    for (int32_t i = 0; setup.channelGains && i < frames; ++i) {
        kept.pairGain[i] *= kept.channelGain[i];
        kept.pairMix[i] *= kept.channelGain[i];
    }
}

// The bank through the first `frames` frames of a steady pass whose partial sums no
// stage reads frame by frame, each frame's sums into sumA and sumB: with the kernel's
// pass form, in stretches between the frames at which its gains change.
void turnSteadyBank(Voice& voice, RenderPass& pass, const VoiceSetup& setup, int32_t frames, float* sumA,
                    float* sumB) {
    const PartialBankPass turnPass = pass.partialBank.turnPass;
    if (!setup.weightedBank) {
        turnPass(voice, nullptr, nullptr, 0, frames, sumA, sumB);
        return;
    }
    PartialGainChanges& changes = pass.partialGainChanges;
    float* gains = setup.rampedBank ? pass.partialGainStart : pass.partialGains;
    const float* slopes = setup.rampedBank ? pass.partialGainSlopes : nullptr;
    for (int32_t first = 0; first < frames;) {
        applyPartialGainChanges(changes, gains, first);
        const int32_t end = changes.next < changes.count ? std::min(changes.frames[changes.next], frames) : frames;
        turnPass(voice, gains, slopes, first, end - first, sumA + first, sumB + first);
        first = end;
    }
}

// The first loop. Returns the number of frames rendered: all of the pass, or up to and
// including the frame that frees the voice (freed is then set). kWeighted: stages are
// folded into the bank's gains; kFrameGains: and those gains change through the pass.
// kSumStages: stages on the partial sums run frame by frame (the bank keeps its terms
// for them), and the pre-gain stages that do not fold after them. kPairGains: the pair has gains beside the voice gain (always so with
// kSumStages, whose stages may set its start value and release fade).
template <bool kWeighted, bool kFrameGains, bool kSumStages, bool kPairGains>
int32_t stepSteadyFrames(PianoEngine& engine, Voice& voice, RenderPass& pass, const VoiceSetup& setup,
                         DecayShapingGain& shaping, SteadyFrames& kept, bool& freed) {
    const int32_t frames = pass.frames;
    // The level estimate stays in a register from frame to frame (it is the loop's longest
    // chain); the voice keeps a copy for the stages that read it.
    float level = voice.stealStrength;
    const float levelDecay = voice.levelDecay;
    const float noteDecay = voice.noteDecay;
    for (int32_t i = 0; i < frames; ++i) {
        if (kSumStages && setup.partialStatesInLoop) {
            runTrebleExtraWindow(voice, pass);
        }
        kept.frameGain[i] = computeFrameGain(voice, pass);
        // The bank's turn and the level estimate's step do not read each other.
        level = level * levelDecay * noteDecay;
        voice.stealStrength = level;
        advanceLevelEnvelope(voice);
        // The pair's start value and release fade as the stages on the sums leave them.
        VoiceFrame frame;
        if constexpr (kSumStages) {
            if (setup.partialStatesInLoop) {
                runDelayedPartialChanges(voice, pass);
            }
            if constexpr (kFrameGains) {
                stepFrameGains(pass, setup, i);  // (the moving groups: see renderSteadyPass)
            }
            const PartialBankSums sums =
                kWeighted ? pass.partialBank.turnWeighted(voice, pass.partialGains, pass.partialTerms)
                          : pass.partialBank.turnKeepingTerms(voice, pass.partialTerms);
            if (setup.partialStatesInLoop) {
                advanceKey60Counter(voice, pass);
            }
            frame.partialSumA = sums.a;
            frame.partialSumB = sums.b;
            frame.index = i;
            runPartialSumStages(engine, voice, pass, frame, setup.partialSumStages);
            if (setup.preGainSumStages) {
                runPreGainSumStages(engine, voice, pass, frame);
            }
            kept.sumA[i] = frame.partialSumA;
            kept.sumB[i] = frame.partialSumB;
        }  // else the bank turns after this loop, through the frames it renders
        if constexpr (kPairGains) {
            kept.gainProduct[i] = frame.gainProduct;
            kept.releaseFade[i] = frame.releaseFade;
        }
        kept.envelope[i] = voice.envelopeLevel;
        if (setup.postGainScale) {
            kept.postGain[i] = steadyPostGain(engine, voice, pass);
        }
        if constexpr (kPairGains) {
            if (setup.channelMix) {
                steadyChannelMix(voice, pass.sampleRate, kept.channelGain[i], kept.channelMix[i]);
            } else {
                kept.channelGain[i] = setup.channelGains ? steadyChannelGain(voice, pass) : 1.0f;
            }
        }
        if (setup.decayShaping) {
            kept.shaping[i] = shaping.next(voice, pass);
        }
        runLateDecaySet(voice, pass);
        if (!(std::max(voice.layerParams[4], 1.0f) * level >= kSilenceLevel)) {
            freed = true;
            if constexpr (!kSumStages) {
                turnSteadyBank(voice, pass, setup, i + 1, kept.sumA, kept.sumB);
            }
            return i + 1;
        }
    }
    if constexpr (!kSumStages) {
        turnSteadyBank(voice, pass, setup, frames, kept.sumA, kept.sumB);
    }
    return frames;
}

// Whether the first loop's serial state beside the level estimate moves along known lines
// through the pass: no stage on the sums runs in it, the frame gain holds (its attack
// curve and dip are over) and the decay shaping, if any, steps geometrically (the level
// envelope steps along straight segments, each segment's end a frame of its own). The
// post-gain and channel gain factors may run: their stages read only their own counters
// and gains, which nothing else in the loop moves, and the loop reads nothing they set.
bool plainSteadyFrames(const Voice& voice, const RenderPass& pass, const VoiceSetup& setup,
                       const DecayShapingGain& shaping) {
    const bool frameGainHolds = voice.trebleCurveFrame >= voice.trebleCurveLength &&
                                !(voice.attackDipDepth > 0.0f && voice.attackDipFrame < pass.attackDipFrames);
    return setup.partialSumStages == 0 && frameGainHolds && (!setup.decayShaping || shaping.geometric());
}

// The first loop where plainSteadyFrames holds: the same values as stepSteadyFrames
// keeps, with the level estimate, the envelope and the decay-shaping gain (kShaping) in
// registers and the counters moved once after the loop. It keeps no start values of the
// pair's gain product: no stage sets them, and they are 1 in every frame. The post-gain
// and channel gain factors of the frames it renders follow in a loop of their own, each
// frame's stages in the frame's order (see plainSteadyFrames). kUnitLevelDecay: the
// voice's level decay is 1 (no damper engaged), and the estimate's step is the one
// product by the note decay: x * 1 * d is x * d for every x (a subnormal x is a zero to
// both under denormals-are-zero, and both flush under flush-to-zero), so this halves the
// chain and keeps its values.
// The three chains step through all the frames side by side, with nothing else between
// their steps; the freeing check follows, mostly from the last frame alone, and only a
// pass that frees its voice looks for the frame that does and takes that frame's state.
template <bool kPairGains, bool kShaping, bool kUnitLevelDecay>
int32_t stepPlainSteadyFrames(PianoEngine& engine, Voice& voice, RenderPass& pass, const VoiceSetup& setup,
                              DecayShapingGain& shaping, SteadyFrames& kept, bool& freed) {
    const int32_t frames = pass.frames;
    float levels[kMaxChunkFrames];
    float level = voice.stealStrength;
    float envelope = voice.envelopeLevel;
    DecayShapingGain::GeometricSteps shapingGain = shaping.geometricSteps();
    // The chains through frames [first, end), the envelope stepping by envelopeStep
    // (moves) or holding.
    const auto stepChains = [&](int32_t first, int32_t end, float envelopeStep, auto moves) {
        float frameLevel = level;
        float frameEnvelope = envelope;
        DecayShapingGain::GeometricSteps frameShaping = shapingGain;
        const float levelDecay = voice.levelDecay;
        const float noteDecay = voice.noteDecay;
        for (int32_t i = first; i < end; ++i) {
            if constexpr (kUnitLevelDecay) {
                frameLevel = frameLevel * noteDecay;
            } else {
                frameLevel = frameLevel * levelDecay * noteDecay;
            }
            levels[i] = frameLevel;
            if constexpr (decltype(moves)::value) {
                frameEnvelope += envelopeStep;
            }
            kept.envelope[i] = frameEnvelope;
            if constexpr (kShaping) {
                kept.shaping[i] = frameShaping.next();
            }
        }
        level = frameLevel;
        envelope = frameEnvelope;
        shapingGain = frameShaping;
    };
    // The envelope as advanceLevelEnvelope moves it: the frames inside a segment in one
    // run, and each frame that ends one on its own (it takes the segment's level and the
    // next segment's step).
    const int32_t stageCount = voice.envelopeStageCount;
    int32_t stage = voice.envelopeStage;
    int32_t envelopeFrame = voice.envelopeFrame;
    float envelopeStep = voice.envelopeStep;
    for (int32_t i = 0; i < frames;) {
        if (stage >= stageCount) {
            stepChains(i, frames, 0.0f, std::false_type{});
            break;
        }
        const int32_t inSegment = std::min(frames - i, std::max(voice.envelopeEnds[stage] - envelopeFrame - 1, 0));
        stepChains(i, i + inSegment, envelopeStep, std::true_type{});
        envelopeFrame += inSegment;
        i += inSegment;
        if (i == frames) {
            break;
        }
        envelopeFrame += 1;
        envelope = voice.envelopeLevels[stage];
        stage += 1;
        envelopeStep = 0.0f;
        if (stage < stageCount) {
            const int32_t stretch = std::max(voice.envelopeEnds[stage] - envelopeFrame, 1);
            envelopeStep = (voice.envelopeLevels[stage] - voice.envelopeLevels[stage - 1]) / static_cast<float>(stretch);
        }
        stepChains(i, i + 1, envelopeStep, std::false_type{});
        i += 1;
    }
    // The freeing check weighs the estimate by the frame's decay-shaping gain, at least 1.
    const float heldWeight = voice.layerParams[4];
    const auto frameStays = [&](int32_t i) {
        const float weight = kShaping ? kept.shaping[i] : heldWeight;
        return std::max(weight, 1.0f) * levels[i] >= kSilenceLevel;
    };
    // The estimate never rises when both its decays lie in [0, 1], and a weight of at
    // least 1 never lowers it: where the last frame's estimate is loud, so is every
    // frame's weighted one. Only a weight that is not a number would fail the check, and
    // geometric steps from finite values make none (an infinite value needs a ratio above
    // 1, which never makes a zero to multiply it by).
    const bool estimateFalls = voice.levelDecay >= 0.0f && voice.levelDecay <= 1.0f && voice.noteDecay >= 0.0f &&
                               voice.noteDecay <= 1.0f;
    bool weightsAreNumbers = !std::isnan(heldWeight);
    if constexpr (kShaping) {
        const DecayShapingGain::GeometricSteps steps = shaping.geometricSteps();
        weightsAreNumbers = std::isfinite(steps.value) && std::isfinite(steps.ratio);
    }
    int32_t taken = frames;
    if (!(estimateFalls && weightsAreNumbers && level >= kSilenceLevel)) {
        // Else the first frame whose check fails, if any, frees the voice.
        int32_t i = 0;
        while (i < frames && frameStays(i)) {
            ++i;
        }
        if (i < frames) {
            taken = i + 1;
            level = levels[i];
            freed = true;
        }
    }
    voice.stealStrength = level;
    if (voice.envelopeStage < stageCount && taken == frames) {
        voice.envelopeLevel = envelope;
        voice.envelopeFrame = envelopeFrame;
        voice.envelopeStage = stage;
        voice.envelopeStep = envelopeStep;
    } else if (voice.envelopeStage < stageCount) {
        // A voice freed inside the pass leaves its envelope where its last frame does.
        for (int32_t i = 0; i < taken; ++i) {
            advanceLevelEnvelope(voice);
        }
    }
    if constexpr (kShaping) {
        shaping.finishGeometric(voice, kept.shaping[taken - 1], taken);
    }
    if (voice.lateDecayFrame >= 0) {
        voice.lateDecayFrame += taken;  // runLateDecaySet's count, which sets nothing in a steady pass
    }
    for (int32_t i = 0; (setup.postGainScale || setup.channelGains) && i < taken; ++i) {
        if (setup.postGainScale) {
            kept.postGain[i] = steadyPostGain(engine, voice, pass);
        }
        if (setup.channelMix) {
            steadyChannelMix(voice, pass.sampleRate, kept.channelGain[i], kept.channelMix[i]);
        } else if (setup.channelGains) {
            kept.channelGain[i] = steadyChannelGain(voice, pass);
        }
    }
    std::fill(kept.frameGain, kept.frameGain + taken, computeFrameGain(voice, pass));
    turnSteadyBank(voice, pass, setup, taken, kept.sumA, kept.sumB);
    return taken;
}

// The channels of the first `frames` frames; kPostGain: with the post-gain stages'
// factor after the frame gain. kCarries: the re-strike carries fade into them, each
// frame's carry then stepped down by the pass's decay, as the frames step it (a
// chain the channels without carries do without).
template <bool kPostGain, bool kCarries>
void formSteadyChannels(Voice& voice, const RenderPass& pass, SteadyFrames& kept, int32_t frames) {
    const float restrike = voice.restrikeLevel;
    float carryA = voice.channelACarry;
    float carryB = voice.channelBCarry;
    const float carryDecay = pass.carryDecay;
    for (int32_t i = 0; i < frames; ++i) {
        float sumA = kept.sumA[i] * kept.frameGain[i];
        float sumB = kept.sumB[i] * kept.frameGain[i];
        if constexpr (kPostGain) {
            sumA *= kept.postGain[i];
            sumB *= kept.postGain[i];
        }
        kept.channelA[i] = restrike * sumA * kept.envelope[i] + carryA;
        kept.channelB[i] = restrike * sumB * kept.envelope[i] + carryB;
        if constexpr (kCarries) {
            carryA *= carryDecay;
            carryB *= carryDecay;
        }
    }
    if constexpr (kCarries) {
        voice.channelACarry = carryA;
        voice.channelBCarry = carryB;
    }
}

// formSteadyChannels by [kPostGain][kCarries].
using SteadyChannelsForm = void (*)(Voice&, const RenderPass&, SteadyFrames&, int32_t);
constexpr SteadyChannelsForm kSteadyChannelsForms[2][2] = {
    {formSteadyChannels<false, false>, formSteadyChannels<false, true>},
    {formSteadyChannels<true, false>, formSteadyChannels<true, true>},
};

// How the output loop finds a frame's pair (before the decay shaping and pan): from the
// channels through the voice gain, or through the pair's kept gains, or as kept.
enum class SteadyPair { kVoiceGain, kPairGains, kFormed };

// Frame i's pair from its channels (kVoiceGain or kPairGains).
template <SteadyPair kPair>
inline void steadyPairAt(const Voice& voice, const SteadyFrames& kept, int32_t i, float& l, float& r) {
    if constexpr (kPair == SteadyPair::kPairGains) {
        l = kept.pairGain[i] * kept.channelA[i] + kept.pairMix[i] * kept.channelB[i];
        r = kept.pairMix[i] * kept.channelA[i] + kept.pairGain[i] * kept.channelB[i];
    } else {
        // The channel pair's crossfeed and gain product without its stages.
        const float crossfeed = 0.0f;
        const float gainProduct = 1.0f * 1.0f;
        l = (crossfeed + kept.channelA[i]) * gainProduct;
        r = (kept.channelB[i] - crossfeed) * gainProduct;
        l *= voice.voiceGain;
        r *= voice.voiceGain;
    }
}

// With band processors: the pairs of the first `frames` frames in place of their
// channels, then the band processors on them, each over all the frames before the next
// (each changes only its own state, and reads the pair as the one before it leaves it):
// the quadrature bands (band after band through all the frames), the harmonic-mode banks,
// the resonator block and key 95's curve, and the damped modes. With quadrature bands the level estimate starts again from its
// value at the pass's start (levelAtStart) and takes their raise frame by frame, as the
// frames would; the first loop, which decayed it without the raise, decided nothing by it
// (the pass is steady only while the estimate stays loud through it either way).
template <SteadyPair kPair>
void runSteadyBandProcessors(PianoEngine& engine, Voice& voice, RenderPass& pass, const VoiceSetup& setup,
                             SteadyFrames& kept, int32_t frames, float levelAtStart) {
    for (int32_t i = 0; i < frames; ++i) {
        float l;
        float r;
        steadyPairAt<kPair>(voice, kept, i, l, r);
        kept.channelA[i] = l;
        kept.channelB[i] = r;
    }
    // The quadrature bands run while they are on (bandsSetLevel), and leave the pair as
    // it is otherwise.
    if (setup.bandsSetLevel) {
        const bool damped = voice.damperEngaged != 0 && voice.damperTimers[1] == 0;
        processQuadratureBandFrames(pass.partialBank.quadratureBands, voice.quadratureBands, kept.channelA,
                                    kept.channelB, frames, damped, pass.stages.quadratureGainTracking);
        voice.stealStrength = levelAtStart;
        for (int32_t i = 0; i < frames; ++i) {
            voice.stealStrength = voice.stealStrength * voice.levelDecay * voice.noteDecay;
            voice.stealStrength = std::max({voice.stealStrength, std::fabs(kept.channelA[i]), std::fabs(kept.channelB[i])});
        }
    }
    float input[kMaxChunkFrames];
    if (harmonicModesRing(voice.sideModes)) {
        for (int32_t i = 0; i < frames; ++i) {
            input[i] = (kept.channelA[i] - kept.channelB[i]) * 0.5f;
        }
        addRingingHarmonicModeFrames(voice.sideModes, kSideModeGains, input, pass.sustainValues,
                                     pass.renderBuses.sideModeBus, frames);
    }
    if (harmonicModesRing(voice.midModes)) {
        for (int32_t i = 0; i < frames; ++i) {
            input[i] = (kept.channelA[i] + kept.channelB[i]) * 0.5f;
        }
        addRingingHarmonicModeFrames(voice.midModes, kMidModeGains, input, pass.sustainValues,
                                     pass.renderBuses.midModeBus, frames);
    }
    // The resonator block and key 95's curve, where either runs (only note-on switches
    // them on; each frame tests its own gate).
    if (resonatorBlockRuns(voice) || key95CurveRuns(voice)) {
        for (int32_t i = 0; i < frames; ++i) {
            VoiceFrame frame;
            frame.index = i;
            frame.left = kept.channelA[i];
            frame.right = kept.channelB[i];
            runBandStages<false>(engine, voice, pass, frame);
            kept.channelA[i] = frame.left;
            kept.channelB[i] = frame.right;
        }
    }
    // The damped modes only feed their buses; partial 0's pole, which they follow, holds
    // through a steady pass.
    if (voice.dampedModeCount != 0) {
        renderDampedModeFrames(voice, pass.renderBuses, 0, frames, pass.sampleRate);
    }
}

// The output of the first `frames` frames from their channels (or their pairs, kFormed).
// Returns 0 when every output sample is finite, a non-zero value otherwise.
template <bool kShaping, bool kPans, bool kBoost, SteadyPair kPair>
uint32_t formSteadyOutput(const Voice& voice, const SteadyFrames& kept, int32_t frames, float* __restrict left,
                          float* __restrict right) {
    const float panCos = voice.panCos;
    const float panSin = voice.panSin;
    uint32_t notFinite = 0;
    for (int32_t i = 0; i < frames; ++i) {
        float l;
        float r;
        if constexpr (kPair == SteadyPair::kFormed) {
            l = kept.channelA[i];
            r = kept.channelB[i];
        } else {
            steadyPairAt<kPair>(voice, kept, i, l, r);
        }
        shapePair<kShaping, kPans, kBoost>(l, r, kept.shaping, panCos, panSin, kept.onsetBoost, i);
        left[i] += l;
        right[i] += r;
        notFinite |= notFiniteBits(l, r);
    }
    return notFinite;
}

using SteadyFramesForm = int32_t (*)(PianoEngine&, Voice&, RenderPass&, const VoiceSetup&, DecayShapingGain&,
                                     SteadyFrames&, bool&);
using SteadyOutputForm = uint32_t (*)(const Voice&, const SteadyFrames&, int32_t, float*, float*);

// The forms of the loops: the first by its four flags (kSteadyFramesForms[8 kWeighted +
// 4 kFrameGains + 2 kSumStages + kPairGains]), the last by [shaping][pans][onset
// boost][SteadyPair].
template <std::size_t... kForm>
constexpr std::array<SteadyFramesForm, sizeof...(kForm)> steadyFramesForms(std::index_sequence<kForm...>) {
    return {stepSteadyFrames<(kForm & 8) != 0, (kForm & 4) != 0, (kForm & 2) != 0, (kForm & 1) != 0>...};
}
constexpr auto kSteadyFramesForms = steadyFramesForms(std::make_index_sequence<16>());
// The plain first loop by [kPairGains][kShaping][kUnitLevelDecay].
constexpr SteadyFramesForm kPlainSteadyFramesForms[2][2][2] = {
    {{stepPlainSteadyFrames<false, false, false>, stepPlainSteadyFrames<false, false, true>},
     {stepPlainSteadyFrames<false, true, false>, stepPlainSteadyFrames<false, true, true>}},
    {{stepPlainSteadyFrames<true, false, false>, stepPlainSteadyFrames<true, false, true>},
     {stepPlainSteadyFrames<true, true, false>, stepPlainSteadyFrames<true, true, true>}},
};
template <bool kShaping, bool kPans, bool kBoost>
constexpr std::array<SteadyOutputForm, 3> kSteadyOutputPairForms = {
    formSteadyOutput<kShaping, kPans, kBoost, SteadyPair::kVoiceGain>,
    formSteadyOutput<kShaping, kPans, kBoost, SteadyPair::kPairGains>,
    formSteadyOutput<kShaping, kPans, kBoost, SteadyPair::kFormed>,
};
constexpr std::array<SteadyOutputForm, 3> kSteadyOutputForms[2][2][2] = {
    {{kSteadyOutputPairForms<false, false, false>, kSteadyOutputPairForms<false, false, true>},
     {kSteadyOutputPairForms<false, true, false>, kSteadyOutputPairForms<false, true, true>}},
    {{kSteadyOutputPairForms<true, false, false>, kSteadyOutputPairForms<true, false, true>},
     {kSteadyOutputPairForms<true, true, false>, kSteadyOutputPairForms<true, true, true>}},
};

// The bank's gains of the pass's first frame, for a steady pass to fold more into (the
// bank takes its weighted form if it had none).
float* steadyBankGains(RenderPass& pass, VoiceSetup& setup) {
    if (!setup.weightedBank) {
        std::fill(pass.partialGains, pass.partialGains + kVoicePartials, 1.0f);
        setup.weightedBank = true;
    }
    return setup.rampedBank ? pass.partialGainStart : pass.partialGains;
}

// Key 56's tone takes its share of partials 0 and key56PartialCount out of the channels
// through the bank's gains (see key56ToneHoldsThrough).
void foldKey56ToneRemoval(const Voice& voice, RenderPass& pass, VoiceSetup& setup) {
    float* gains = steadyBankGains(pass, setup);
    gains[0] -= voice.key56ToneDepth;
    gains[voice.key56PartialCount] -= voice.key56ToneDepth;
}

// The partials of the onset ramp turn with the bank, weighed by 0, and add their own
// terms after the first loop (addSteadyOnsetRamp), weighed by the gains the bank would
// have given them in each frame, which are kept.
void takeOnsetRampFromBank(RenderPass& pass, VoiceSetup& setup, OnsetRampPartials& ramp) {
    const bool weighted = setup.weightedBank;
    const bool ramped = setup.rampedBank;
    float* gains = steadyBankGains(pass, setup);
    PartialGainChanges& changes = pass.partialGainChanges;
    for (int32_t n = 0; n < ramp.count; ++n) {
        const int32_t k = ramp.partials[n];
        float start = weighted ? gains[k] : 1.0f;
        const float slope = ramped ? pass.partialGainSlopes[k] : 0.0f;
        // In stretches between the frames at which the bank's gains change (a change
        // listed out of order holds the rest frame by frame, taking none after it).
        int32_t change = changes.next;
        for (int32_t first = 0; first < pass.frames;) {
            for (; change < changes.count && changes.frames[change] == first; ++change) {
                start += changes.deltas[change][k];
            }
            const int32_t end =
                change < changes.count ? std::clamp(changes.frames[change], first + 1, pass.frames) : pass.frames;
            float* frameGains = ramp.gains[n];
            if (ramped) {
                for (int32_t i = first; i < end; ++i) {
                    frameGains[i] = start + static_cast<float>(i) * slope;
                }
            } else {
                std::fill(frameGains + first, frameGains + end, start);
            }
            first = end;
        }
        gains[k] = 0.0f;
        if (ramped) {
            pass.partialGainSlopes[k] = 0.0f;
        }
        for (int32_t c = 0; c < changes.count; ++c) {
            changes.deltas[c][k] = 0.0f;
        }
    }
}

// The tracked stages on the partial sums of a steady pass (see
// trackSteadyPartialSumStages) and, for each, the sums of its taps and of the folded
// stages after it (the sums no stage reads go to `unread`).
struct TrackedSums {
    TrackedSumStages stages;
    struct Sums {
        float tapA[kMaxChunkFrames];
        float tapB[kMaxChunkFrames];
        float quadratureB[kMaxChunkFrames];
        float realParts[kMaxChunkFrames];
        float afterA[kMaxChunkFrames];
        float afterB[kMaxChunkFrames];
    } sums[TrackedSumStages::kCapacity];
    float unread[kMaxChunkFrames];
};

bool anyWeight(const float* weights) {
    return std::any_of(weights, weights + kVoicePartials, [](float w) { return w != 0.0f; });
}

const float* movingSlopes(const float* slopes) { return slopes != nullptr && anyWeight(slopes) ? slopes : nullptr; }

// Before the first loop of a steady pass: whether the stages left on the partial sums
// run on whole-pass sums; if so, folds the first tracked stage's weights that hold still
// into the bank's gains, the pre-gain stages (preGainBehindTracking) into the sums added
// after the last tracked stage, and turns the tracked stages' taps and the stages after
// them through all the pass's frames, on their own (before the bank turns the voice's
// partials on). Otherwise changes nothing.
// `apart`: partials that no tracked stage may weigh.
bool trackSteadySumStages(Voice& voice, RenderPass& pass, VoiceSetup& setup, TrackedSums& tracked,
                          std::span<const int32_t> apart) {
    if (setup.partialSumStages == 0) {
        return false;
    }
    float weights[kVoicePartials] = {};
    if (!trackSteadyPartialSumStages(voice, pass, setup.partialSumStages, weights, tracked.stages,
                                     pass.scratchVoice(), apart)) {
        return false;
    }
    if (setup.preGainBehindTracking) {
        TrackedSumStage& last = tracked.stages.stages[tracked.stages.count - 1];
        bool moving = false;
        foldSteadyPreGainSumStages(voice, pass, last.after, last.afterSlopes, moving);  // holds: see setUpVoice
        last.hasAfter = true;
        setup.preGainSumStages = false;
    }
    if (anyWeight(weights)) {
        float* gains = steadyBankGains(pass, setup);
        for (int32_t k = 0; k < kVoicePartials; ++k) {
            gains[k] += weights[k];
        }
    }
    // Each set of weights turns on its own; one that weighs nothing sums to 0.
    const auto turn = [&](const float* gains, const float* slopes, float* sumA, float* sumB, PartialPhase phase,
                          const PartialGainChanges* changes = nullptr) {
        const float* moving = movingSlopes(slopes);
        if (anyWeight(gains) || moving != nullptr || (changes != nullptr && changes->count > 0)) {
            turnWeighedPartials(pass.partialBank, voice, gains, moving, pass.frames, pass.scratchVoice(), sumA, sumB,
                                phase, changes);
        } else {
            std::fill(sumA, sumA + pass.frames, 0.0f);
            std::fill(sumB, sumB + pass.frames, 0.0f);
        }
    };
    for (int32_t n = 0; n < tracked.stages.count; ++n) {
        const TrackedSumStage& stage = tracked.stages.stages[n];
        TrackedSums::Sums& sums = tracked.sums[n];
        turn(stage.taps.gains, stage.taps.slopes, sums.tapA, sums.tapB, PartialPhase::kAsIs, &stage.taps.changes);
        turn(stage.taps.quadrature, nullptr, tracked.unread, sums.quadratureB, PartialPhase::kQuadrature);
        turn(stage.taps.realParts, nullptr, sums.realParts, tracked.unread, PartialPhase::kRealPart);
        if (stage.hasAfter) {
            turn(stage.after, stage.afterSlopes, sums.afterA, sums.afterB, PartialPhase::kAsIs);
        }
    }
    setup.partialSumStages = 0;
    return true;
}

// After the first loop: the tracked stages' frames on the sums the bank kept.
void runTrackedSumStages(Voice& voice, const RenderPass& pass, const TrackedSums& tracked, SteadyFrames& kept,
                         int32_t frames) {
    for (int32_t n = 0; n < tracked.stages.count; ++n) {
        const TrackedSumStage& stage = tracked.stages.stages[n];
        const TrackedSums::Sums& sums = tracked.sums[n];
        runTrackedPartialSumStage(voice, pass, stage, frames,
                                  {sums.tapA, sums.tapB, sums.quadratureB, sums.realParts}, kept.sumA, kept.sumB,
                                  kept.gainProduct);
        if (stage.hasAfter) {
            for (int32_t i = 0; i < frames; ++i) {
                kept.sumA[i] += sums.afterA[i];
                kept.sumB[i] += sums.afterB[i];
            }
        }
    }
}

// A steady pass; gathers into outputCheck as renderFrame does. Returns false, having
// changed nothing, when the onset ramp was to run beside stages on the partial sums that
// do not track (apart from the ramp's partials), or pre-gain stages beside such stages
// and partial state stages: the pass then renders frame by frame.
bool renderSteadyPass(PianoEngine& engine, Voice& voice, RenderPass& pass, const VoiceSetup& voiceSetup,
                      DecayShapingGain& shaping, float* left, float* right, float& outputCheck) {
    VoiceSetup setup = voiceSetup;
    if (setup.key56Tone) {
        foldKey56ToneRemoval(voice, pass, setup);
    }
    OnsetRampPartials ramp;
    const bool rampPartials = setup.onsetRamp && findOnsetRampPartials(voice, ramp) > 0;
    TrackedSums tracked;
    // Partial state stages that do more than count (beside the onset ramp) and pre-gain
    // stages that do not fold behind tracked stages keep the stages on the sums in the
    // first loop, frame by frame, and run around them there.
    const bool statesOnTheSums = (setup.partialStateStages && !setup.partialStateCountersOnly && !setup.onsetRamp) ||
                                 (setup.preGainSumStages && !setup.preGainBehindTracking);
    const bool tracking =
        !statesOnTheSums && trackSteadySumStages(voice, pass, setup, tracked,
                                                 std::span<const int32_t>(ramp.partials, rampPartials ? ramp.count : 0));
    if (setup.statesInFirstLoop && setup.partialSumStages != 0) {
        setup.partialStatesInLoop = setup.partialStateStages;
        setup.onsetRamp = false;  // its fade runs in the frames, on the bank's own partials
    } else if (setup.preGainSumStages || (setup.onsetRamp && setup.partialSumStages != 0)) {
        return false;
    }
    if (rampPartials && setup.onsetRamp) {
        takeOnsetRampFromBank(pass, setup, ramp);
    }
    SteadyFrames kept;
    bool freed = false;
    const bool sumStages = setup.partialSumStages != 0;
    const bool pairGains =
        setup.pairGainStages || sumStages || setup.channelGains || (tracking && tracked.stages.setGainProduct);
    const std::size_t form = 8 * setup.weightedBank + 4 * setup.frameGains + 2 * sumStages + pairGains;
    const float levelAtStart = voice.stealStrength;
    const bool plain = plainSteadyFrames(voice, pass, setup, shaping);
    const SteadyFramesForm firstLoop = plain ? kPlainSteadyFramesForms[pairGains][setup.decayShaping][voice.levelDecay == 1.0f]
                                             : kSteadyFramesForms[form];
    if (sumStages && setup.rampedBank) {
        // The first loop sets each frame's gains, past the first only those that move.
        setup.movingGainGroups = movingGainGroups(pass.partialGainStart, pass.partialGainSlopes, kVoicePartials, 4);
    }
    const int32_t frames = firstLoop(engine, voice, pass, setup, shaping, kept, freed);
    if (setup.onsetRamp) {
        addSteadyOnsetRamp(voice, ramp, frames, kept.sumA, kept.sumB);
    }
    // The plain loop keeps no start values of the pair's gain product: the tracked stages,
    // which may set one, set it from the frame's own.
    const bool pairStartsKept = !plain || tracking;
    if (plain && pairStartsKept) {
        const VoiceFrame frame;
        std::fill(kept.gainProduct, kept.gainProduct + frames, frame.gainProduct);
        std::fill(kept.releaseFade, kept.releaseFade + frames, frame.releaseFade);
    }
    if (tracking) {
        runTrackedSumStages(voice, pass, tracked, kept, frames);
    }
    if (pairGains) {
        formSteadyPairMixes(engine, voice, pass, setup, kept, frames, pairStartsKept);
    }
    const bool carries = voice.channelACarry != 0.0f || voice.channelBCarry != 0.0f;
    kSteadyChannelsForms[setup.postGainScale][carries](voice, pass, kept, frames);
    if (setup.key67Tone) {
        addSteadyKey67Tone(voice, pass.sampleRate, kept.channelA, kept.channelB, frames);
    }
    if (setup.key56Tone || setup.key56ToneSilent) {
        addSteadyKey56Tone(voice, pass.sampleRate, kept.channelA, kept.channelB, frames);
    }
    if (setup.extraModes) {
        addSteadyExtraModes(voice, pass.sampleRate, pass.partialBank, kept.channelA, kept.channelB, frames);
    }
    if (setup.onsetSideWindow) {
        runSteadyOnsetSideWindow(voice, pass.sampleRate, kept.channelA, kept.channelB, frames);
    }
    if (setup.lowKeyBank) {
        addSteadyLowKeyBank(voice, pass.sampleRate, kept.channelA, kept.channelB, frames);
    }
    if (frames > 0 && setup.channelMix) {
        const int32_t last = frames - 1;
        voice.channelA = kept.channelGain[last] * kept.channelA[last] + kept.channelMix[last] * kept.channelB[last];
        voice.channelB = kept.channelMix[last] * kept.channelA[last] + kept.channelGain[last] * kept.channelB[last];
    } else if (frames > 0) {
        const float channelGain = pairGains && setup.channelGains ? kept.channelGain[frames - 1] : 1.0f;  // x 1 is exact
        voice.channelA = kept.channelA[frames - 1] * channelGain;
        voice.channelB = kept.channelB[frames - 1] * channelGain;
    }
    SteadyPair pair = pairGains ? SteadyPair::kPairGains : SteadyPair::kVoiceGain;
    if (setup.bandProcessors) {
        if (pairGains) {
            runSteadyBandProcessors<SteadyPair::kPairGains>(engine, voice, pass, setup, kept, frames, levelAtStart);
        } else {
            runSteadyBandProcessors<SteadyPair::kVoiceGain>(engine, voice, pass, setup, kept, frames, levelAtStart);
        }
        pair = SteadyPair::kFormed;
    }
    const bool boost = voice.ageFrames < pass.onsetBoostFrames;
    if (boost) {
        OnsetBoost onsetBoost;
        keepOnsetBoost(voice, pass, onsetBoost, kept.onsetBoost, 0, frames);
    }
    const SteadyOutputForm output =
        kSteadyOutputForms[setup.decayShaping][setup.pans][boost][static_cast<std::size_t>(pair)];
    uint32_t notFinite = 0;
    if (setup.sendsToResonatorBus) {
        // The output pairs on their own first, for the send.
        float pairs[2][kMaxChunkFrames] = {};
        notFinite = output(voice, kept, frames, pairs[0], pairs[1]);
        for (int32_t i = 0; i < frames; ++i) {
            left[i] += pairs[0][i];
            right[i] += pairs[1][i];
            pass.renderBuses.resonatorBus[i] += resonatorSend(pass, pairs[0][i], pairs[1][i]);
        }
    } else {
        notFinite = output(voice, kept, frames, left, right);
    }
    if (notFinite != 0) {
        outputCheck = std::numeric_limits<float>::quiet_NaN();
    }
    if (setup.partialStateStages && !setup.partialStatesInLoop) {
        advancePartialStateCounters(voice, pass, frames);
    }
    if (freed) {
        freeVoice(voice);
    }
    return true;
}

} // namespace


void renderVoice(PianoEngine& engine, Voice& voice, RenderPass& pass, float* left, float* right) {
    VoiceSetup setup = setUpVoice(voice, pass);
    DecayShapingGain shaping;
    if (setup.decayShaping) {
        shaping.beginPass(voice, pass, setup.lowRegister);
    }
    float outputCheck = 0.0f;
    const bool steady =
        isSteadyPass(voice, pass, setup) && renderSteadyPass(engine, voice, pass, setup, shaping, left, right, outputCheck);
    if (!steady && setup.rampedBank) {
        setup.movingGainGroups = movingGainGroups(pass.partialGainStart, pass.partialGainSlopes, kVoicePartials, 4);
    }
    if (!steady && setup.anyStages) {
        renderFrames<true>(engine, voice, pass, setup, shaping, left, right, outputCheck);
    } else if (!steady) {
        renderFrames<false>(engine, voice, pass, setup, shaping, left, right, outputCheck);
    }
    // A voice whose output is not finite stays so (its state has lost its numbers): it is
    // freed, and the master stage drops what it added to this pass.
    if (!std::isfinite(outputCheck)) {
        freeVoice(voice);
    }
}

} // namespace kiro
