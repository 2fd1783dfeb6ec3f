// The places of the optional per-voice stages in a voice's frame.
//
// Every function here is called once per frame of a sounding voice, at a fixed point of
// the frame (see renderVoice in render_voice.cpp for the whole order). Each one is the
// entry of one group of optional stages; a stage does nothing unless note-on switched
// it on in the voice. The small groups are inline here; the others are defined in the
// source files named beside their entries.
#pragma once

#include <cstdint>
#include <span>

#include "engine/partial_stage_constants.h"
#include "engine/band_stages.h"
#include "engine/harmonic_modes.h"
#include "engine/piano_engine.h"
#include "engine/quadrature_bands.h"
#include "engine/render_pass.h"

namespace kiro {

// The values of one frame of one voice, handed from step to step; none of them is
// stored in the voice.
struct VoiceFrame {
    int32_t index = 0;          // frame within the pass
    float frameGain = 1.0f;     // attack curve, treble gain and attack dip
    float force = 0.0f;         // hammer force (0 without contact or after the strike)
    float partialSumA = 0.0f;   // the partial bank's sums, then shaped by the stages
    float partialSumB = 0.0f;
    float crossfeed = 0.0f;     // x of the channel pair
    float gainProduct = 1.0f;   // G of the channel pair (starts at its start value G0)
    float releaseFade = 1.0f;   // X, the release fade of the sums, one factor of G
    float key61FundamentalCurve = 1.0f;  // key 61's fundamental curve value (1 when off)
    float left = 0.0f;          // the voice's output pair (L, R)
    float right = 0.0f;
};

// Pass set-up: the frame-invariant constants of the stages below.
inline void prepareStageConstants(StageConstants& constants, const PianoEngine& engine) {
    preparePartialStageConstants(constants.partial, engine.sampleRate);
    constants.quadratureGainTracking = quadratureGainTracking(engine.sampleRate);
}

// The four entries below are defined in partial_state_stages.cpp and
// partial_sum_stages.cpp. Once per pass, usesPartialStateStages tells whether a voice
// may run any of the first three, and partialSumStageMask which stages on the partial
// sums it may run (0: none); the frame skips what they rule out.
bool usesPartialStateStages(const Voice& voice);
uint64_t partialSumStageMask(const Voice& voice, const RenderPass& pass);

// Whether the partial state stages only count down through the next `frames` frames: no
// countdown reaches 0 within them and no fade runs, so that nothing but their counters
// moves. advancePartialStateCounters then moves those counters over `frames` frames, as
// the frames would.
bool partialStateStagesOnlyCount(const Voice& voice, int32_t frames);
void advancePartialStateCounters(Voice& voice, const RenderPass& pass, int32_t frames);
// The same beside the onset ramp, which fades listed partials' mix weights frame by
// frame. A steady pass may still turn those partials with the rest of the bank, with
// gain 0 (states and rotations do not change within the pass), and add their terms on
// their own: findOnsetRampPartials takes the distinct listed partials the bank turns and
// their states before the pass (the renderer keeps the bank's gains of each in each frame
// of the pass); addSteadyOnsetRamp then makes the ramp's first `frames` frames (mix
// weights and countdown as the frames would) and adds each frame's terms of those
// partials, turned from their kept states and weighed by those gains, to sumA and sumB.
// The sums differ from the frames' by rounding: the order of their additions (and the
// wider kernels' fused multiply-adds, which form the bank's terms).
struct OnsetRampPartials {
    static constexpr int32_t kCapacity = 6;
    int32_t count = 0;
    int32_t partials[kCapacity];
    float re[kCapacity];
    float im[kCapacity];
    float gains[kCapacity][kMaxChunkFrames];
};
bool partialStateStagesOnlyCountBesideOnsetRamp(const Voice& voice, int32_t frames);
int32_t findOnsetRampPartials(const Voice& voice, OnsetRampPartials& ramp);
void addSteadyOnsetRamp(Voice& voice, OnsetRampPartials& ramp, int32_t frames, float* sumA, float* sumB);

// Also once per pass: stages on the partial sums that would only scale single partials
// the bank turns, by the same amounts in every frame of the pass, and that only stages
// which just add come before, are taken out of `stages` and folded into gains
// (kVoicePartials of them) for the partial bank's weighted form; their per-frame counters
// are advanced over the pass. folded: whether any was (else gains is left as it is).
// Given `slopes`, stages whose weights move along straight lines through the pass fold
// too: gains are then those of the pass's first frame, and slopes (kVoicePartials) their
// step per frame, so that frame i weighs partial k by gains[k] + i * slopes[k]; ramped
// tells whether any slope is in use (else slopes is left as it is).
// Given `changes` too, a stage whose weights hold still between fixed frames of the pass
// folds as well: gains are those of its first frame, and from each listed frame on the
// listed change is added to them.
struct FoldedSumStages {
    uint64_t stages;
    bool folded;
    bool ramped = false;
};
FoldedSumStages foldSteadyPartialSumStages(Voice& voice, const RenderPass& pass, uint64_t stages, float* gains,
                                           float* slopes = nullptr, PartialGainChanges* changes = nullptr);

// What a stage on the partial sums weighs by values it finds frame by frame (see
// SumStageTrack): its taps, with the gains of the pass's first frame, their step per
// frame and their changes at fixed frames; for a stage that also turns the phase of its
// partials, their quadrature taps
// (each weighing its partial's term in B turned a quarter turn: mixB re - mixC im); for a
// stage that reads partials' real parts, those (weighing re alone).
// `start`: a value that a stage before it steps frame by frame, which its frames read, as
// it stands before the pass (key 64's curve: the held set's level).
struct SumStageTaps {
    float gains[kVoicePartials];
    float slopes[kVoicePartials];
    PartialGainChanges changes;
    float quadrature[kVoicePartials];
    float realParts[kVoicePartials];
    float start = 0.0f;

    // No taps (the changes' entries past their count are left as they are).
    void clear() {
        std::fill(gains, gains + kVoicePartials, 0.0f);
        std::fill(slopes, slopes + kVoicePartials, 0.0f);
        changes.count = 0;
        changes.next = 0;
        std::fill(quadrature, quadrature + kVoicePartials, 0.0f);
        std::fill(realParts, realParts + kVoicePartials, 0.0f);
        start = 0.0f;
    }
};
// The sums of those taps in each frame of a pass: in A and B, in B of the quadrature
// taps and the real parts' sum; and the taps' start value.
struct TapSums {
    const float* a;
    const float* b;
    const float* quadratureB;
    const float* realParts;
    float start = 0.0f;
};

// In a steady pass whose bank turns after its first loop, the stages left on the partial
// sums may still run on sums the bank forms through the whole pass when each of them
// either folds or only reads the sums, or scales some of its weights, frame by frame (the
// held set, which matches energy; the marks' held fade): such a stage is tracked.
// trackSteadyPartialSumStages finds, for each tracked stage in order, its weights that
// hold still (those of the first go to `weights`, folded into the bank's gains; those of
// a later one to the `after` weights of the one before it), its taps (the weights it
// scales frame by frame: those of the pass's first frame and their step per frame) and
// the folded weights of the stages between it and the next tracked one (`after`, moving
// by afterSlopes per frame; their counters advance over the pass). When a stage neither
// folds nor is tracked it changes nothing (the voice's record is copied to `scratch` and
// back where it has to be put back) and returns false; so it does when a tracked stage
// weighs any of the partials `apart` (in its taps or after it: the steady pass turns
// those with mix weights of their own). runTrackedPartialSumStages then
// runs the tracked stages' first `frames` frames in order: given each frame's sums before
// a stage (sumA, sumB) and of its taps, it leaves the sums after it in sumA and sumB (and
// a start value of the pair's gain product it sets in gainProduct); the frames add those
// of its `after` to them.
struct TrackedSumStage {
    int32_t stage = -1;
    bool hasAfter = false;
    SumStageTaps taps;
    float after[kVoicePartials];
    float afterSlopes[kVoicePartials];
};
struct TrackedSumStages {
    static constexpr int32_t kCapacity = 3;
    int32_t count = 0;
    bool setGainProduct = false;  // a tracked stage sets the start value of the pair's gain
    TrackedSumStage stages[kCapacity];
};
bool trackSteadyPartialSumStages(Voice& voice, const RenderPass& pass, uint64_t stages, float* weights,
                                 TrackedSumStages& tracked, Voice& scratch, std::span<const int32_t> apart = {});
void runTrackedPartialSumStage(Voice& voice, const RenderPass& pass, const TrackedSumStage& tracked,
                               int32_t frames, const TapSums& taps, float* sumA, float* sumB, float* gainProduct);

// First step of a frame, before the frame gain: the treble-extra decay window.
void runTrebleExtraWindow(Voice& voice, const RenderPass& pass);

// Between the partial kick and the partial bank: delayed changes of listed partials'
// rotations and mix weights.
void runDelayedPartialChanges(Voice& voice, const RenderPass& pass);

// After the partial bank: the key-60 age counter.
void advanceKey60Counter(Voice& voice, const RenderPass& pass);

// On the partial sums, before the frame gain: marked partials, partial sets and pair
// curves (they also set the channel-pair start gain frame.gainProduct, the release
// fade frame.releaseFade and key 61's frame.key61FundamentalCurve). They read the
// partials' terms of the frame from pass.partialTerms...
void runPartialSumStages(PianoEngine& engine, Voice& voice, const RenderPass& pass, VoiceFrame& frame,
                         uint64_t stages);
// ...then the last stages on the sums before the frame gain (sum_stages.cpp).
//
// Each group below comes with a test that the renderer makes once per voice and pass:
// false when none of its stages can change anything in this pass (they are switched on
// only by note-on, so a group that is off at the start of a pass stays off). A skipped
// crossfeed and gain group leaves x = 0 and G = G0 x X.
void runPreGainSumStages(PianoEngine& engine, Voice& voice, const RenderPass& pass,
                         VoiceFrame& frame);
bool usesPreGainSumStages(const Voice& voice, double sampleRate);
// Where those stages come down to the group gain pairs alone, whose weights on single
// partials the bank turns hold still through the pass (their counter has stopped) or
// move along straight lines (it runs on through the pass with none of their time points
// inside it): adds the weights of the pass's first frame to `weights` and their step per
// frame to `slopes`, advances the counter over the pass as the frames would and returns
// true (moving: whether any weight moves); else changes nothing and returns false. They
// add to the sums the stages on the partial sums leave: with none left, they join the
// bank; behind tracked stages, the sums added after the last of them.
// preGainSumStagesFold: whether they would, changing nothing (it reads no state the
// stages on the partial sums move).
bool foldSteadyPreGainSumStages(Voice& voice, const RenderPass& pass, float* weights, float* slopes, bool& moving);
bool preGainSumStagesFold(const Voice& voice, const RenderPass& pass);

// On the partial sums after the frame gain (sum_stages.cpp).
void runPostGainSumStages(PianoEngine& engine, Voice& voice, const RenderPass& pass,
                          VoiceFrame& frame);
bool usesPostGainSumStages(const Voice& voice, double sampleRate);
// Whether those stages can only scale both sums by one factor (and count key 61's held
// age): the factor of a frame is then what they make of the sums (1, 1).
bool postGainSumStagesOnlyScale(const Voice& voice);

// The extra modes turned ahead of the frames of a pass, for the frame-by-frame path: what
// each mode adds to each channel in each frame, and the modes' state before the pass.
// They can be while extraModesTurnAhead holds: the voice has extra modes and nothing may
// change their poles or damping within the next `frames` frames (no timed pole change,
// no damper timer). turnExtraModesAhead turns them through those frames, keeping what
// they add, and moves the voice's modes on as the frames would; a voice that stops after
// fewer frames has them put back and stepped through those (settleExtraModesAhead).
struct ExtraModesAhead {
    static constexpr int32_t kModes = 20;  // room for all of them, rounded up to whole vectors
    int32_t modeCount;
    alignas(16) float addedA[kMaxChunkFrames][kModes];
    alignas(16) float addedB[kMaxChunkFrames][kModes];
    float re[kModes];
    float im[kModes];
    int32_t age;
    int32_t switchCountdown;
    int32_t timerCountdowns[2];
};
bool extraModesTurnAhead(const Voice& voice, double sampleRate, int32_t frames);
void turnExtraModesAhead(Voice& voice, double sampleRate, const PartialBankKernel& kernel, int32_t frames,
                         ExtraModesAhead& ahead);
void settleExtraModesAhead(Voice& voice, double sampleRate, const ExtraModesAhead& ahead, int32_t frames);

// On channelA and channelB right after channel formation (channel_stages.cpp). With
// modesAhead the extra modes add what was kept for the frame (see ExtraModesAhead).
void runChannelStages(PianoEngine& engine, Voice& voice, const RenderPass& pass,
                      VoiceFrame& frame, const ExtraModesAhead* modesAhead = nullptr);
// The channel stages before the extra modes (key 67's and key 56's tones, the 5020 Hz ring),
// and whether no stage after them but the low keys' bank may run (none starts within a
// pass: only note-on sets them going). Then a run of frames may add the modes turned
// ahead and the bank (addSteadyLowKeyBank) to its channels after its frames.
void runChannelStagesBeforeExtraModes(Voice& voice, const RenderPass& pass, const VoiceFrame& frame);
bool onlyLowKeyBankFollowsExtraModes(const Voice& voice);
bool usesChannelStages(const Voice& voice, double sampleRate);
// Whether any channel stage other than the extra modes may change something.
bool usesChannelStagesBesideExtraModes(const Voice& voice, double sampleRate);
// The same beside the stages a steady pass runs over its channels on their own (key 67's
// tone, key 56's onset side window and the low keys' bank, see below), and whether those others only
// scale both channels alike (the gain curves that come last, which runChannelGainStages
// runs on their own), beside key 56's tone too with key56Tone (see key56ToneHoldsThrough).
bool usesChannelStagesBesideSteadyOnes(const Voice& voice, double sampleRate);
bool channelStagesBesideSteadyOnesOnlyScale(const Voice& voice, double sampleRate, bool key56Tone);
void runChannelGainStages(Voice& voice, double sampleRate);
// ...or whether, with key 76's or 75's windows running, they mix the channels (d, e) to
// (x d + y e, y d + x e) (the windows narrow them, and take a share of their sum away,
// both linear in them): steadyChannelMix runs one frame of them (on the channels, which
// it leaves at (x, y)) and gives x and y.
bool channelStagesBesideSteadyOnesOnlyMix(const Voice& voice, double sampleRate, bool key56Tone);
void steadyChannelMix(Voice& voice, double sampleRate, float& own, float& other);

// The extra modes through a run of frames whose channels are already formed. They run
// alike through the next `frames` frames when no timed pole change falls among them
// (their onset ramps may still rise: each frame then has its own levels); then
// addSteadyExtraModes adds them to the channels of those frames as the channel stages
// would, frame by frame.
bool extraModesHoldThrough(const Voice& voice, double sampleRate, int32_t frames);
// Key 67's tone, an oscillator the channel stages add first: addSteadyKey67Tone adds it
// to the channels of the next `frames` frames (while it runs), as they would, frame by
// frame.
void addSteadyKey67Tone(Voice& voice, double sampleRate, float* channelA, float* channelB, int32_t frames);
// Key 56's tone past its onset (from 0.28 s on) takes a fixed share of the two partials
// it replaces out of the channels: removal gain depth x restrike level, before the
// envelope and frame gain; with both partials in the bank, a steady pass takes that
// share out through the bank's gains (partials 0 and key56PartialCount weigh depth less)
// and addSteadyKey56Tone adds the oscillator to the channels of its frames, as the
// channel stages would, before the extra modes.
bool key56ToneHoldsThrough(const Voice& voice, double sampleRate);
// Before 0.16 s its removal gain and level are 0: it adds zeros to the channels (the
// partials' share it takes out too) while its oscillator turns. key56ToneSilentThrough:
// whether it stays so through the next `frames` frames, where addSteadyKey56Tone steps
// it, adding the same zeros, and a steady pass takes nothing out of the bank.
bool key56ToneSilentThrough(const Voice& voice, double sampleRate, int32_t frames);
void addSteadyKey56Tone(Voice& voice, double sampleRate, float* channelA, float* channelB, int32_t frames);
void addSteadyExtraModes(Voice& voice, double sampleRate, const PartialBankKernel& kernel, float* channelA,
                         float* channelB, int32_t frames);
// Key 56's onset side window narrows the channels after the extra modes: while
// steadyOnsetSideWindow holds (it runs, and for key 56, which moves the key stage
// counter in no other stage), runSteadyOnsetSideWindow runs it on the channels of the
// next `frames` frames, as the channel stages would, frame by frame. The low keys' bank
// adds to the channels after it: addSteadyLowKeyBank adds it to the channels of the next
// `frames` frames (while it runs), as the channel stages would, frame by frame.
bool steadyOnsetSideWindow(const Voice& voice, double sampleRate);
void runSteadyOnsetSideWindow(Voice& voice, double sampleRate, float* channelA, float* channelB, int32_t frames);
void addSteadyLowKeyBank(Voice& voice, double sampleRate, float* channelA, float* channelB, int32_t frames);

// The crossfeed term frame.crossfeed and the gain product frame.gainProduct of the
// channel pair (pair_stages.cpp).
void runCrossfeedAndGainStages(PianoEngine& engine, Voice& voice, const RenderPass& pass,
                               VoiceFrame& frame);
bool usesCrossfeedAndGainStages(const Voice& voice, double sampleRate);

// On the output pair (frame.left, frame.right) before voiceGain (pair_stages.cpp)...
void runPairStages(PianoEngine& engine, Voice& voice, const RenderPass& pass,
                   VoiceFrame& frame);
bool usesPairStages(const Voice& voice);
// ...and after it.
void runLateGainStages(PianoEngine& engine, Voice& voice, const RenderPass& pass,
                       VoiceFrame& frame);
bool usesLateGainStages(const Voice& voice);
// Whether the three groups above can only scale, narrow and widen the pair (the
// crossfeed terms are linear in the channels; no onset dip runs): what they do to a
// frame's pair is then a mix (L, R) -> (x L + y R, y L + x R) whose x and y do not
// depend on the channels.
bool pairStagesOnlyScaleAndWiden(const Voice& voice);

// Which of the three groups above run in a pass.
struct PairGainGroups {
    bool crossfeedAndGain;
    bool pair;
    bool late;
};
// The three groups over `frames` frames of a pass in which they only scale and widen the
// pair: frame i's gain product starts from gainProduct[i] with release fade
// releaseFade[i], and (left[i], right[i]) is the pair the channels (1, 0) give through the
// groups and the voice gain, as frame by frame. Each stage runs over all the frames
// before the next. A null gainProduct or releaseFade stands for 1 in every frame (the
// frame's own start values).
void runPairGainStageFrames(PianoEngine& engine, Voice& voice, const RenderPass& pass, const PairGainGroups& groups,
                            const float* gainProduct, const float* releaseFade, float* left, float* right,
                            int32_t frames);
// Each frame's channels with the start value and release fade of its gain product, as
// the frame has them before its channel pair is formed.
struct ChannelPairFrames {
    float channelA[kMaxChunkFrames];
    float channelB[kMaxChunkFrames];
    float gainProduct[kMaxChunkFrames];
    float releaseFade[kMaxChunkFrames];
};
// The output pairs (left[i], right[i]) of frames first .. end-1 from their channels as
// the frames form them: the crossfeed and gain product stages (groups.crossfeedAndGain,
// else the start value times the release fade), the stages on the pair (groups.pair), the
// voice gain and the late gain stages (groups.late). Each stage runs over all the frames
// before the next; every pair is its frame's, bit for bit.
void runChannelPairFrames(PianoEngine& engine, Voice& voice, const RenderPass& pass, const PairGainGroups& groups,
                          const ChannelPairFrames& channels, int32_t first, int32_t end, float* left, float* right);

// The voice's quadrature bands on the output pair. A voice's bands run at the rate of
// the engine (note-on sets them up at it, and a new rate frees every voice), so the
// pass's tracking coefficient is theirs.
inline void runQuadratureBands(Voice& voice, const RenderPass& pass, VoiceFrame& frame, bool damped) {
    pass.partialBank.quadratureBands(voice.quadratureBands, frame.left, frame.right, damped,
                                     pass.stages.quadratureGainTracking);
}

// The harmonic-mode banks: each returns what the voice adds to its bus this frame.
inline float renderSideModes(HarmonicModes& modes, float input, float sustain) {
    return renderHarmonicModes(modes, kSideModeGains, input, sustain);
}
inline float renderMidModes(HarmonicModes& modes, float input, float sustain) {
    return renderHarmonicModes(modes, kMidModeGains, input, sustain);
}

// Damped modes (onto the damped-mode buses), the resonator block and the key-95 curve,
// in this order, on the output pair.
template <bool kDampedModes = true>
inline void runBandStages(PianoEngine& engine, Voice& voice, RenderPass& pass, VoiceFrame& frame) {
    if constexpr (kDampedModes) {
        runDampedModes(voice, pass.renderBuses, frame.index, pass.sampleRate);
    }
    runResonatorBlock(voice, pass.sustainValues[frame.index], pass.sampleRate, frame.left, frame.right);
    runKey95Curve(voice, pass.sustainValues[frame.index], pass.sampleRate, frame.left, frame.right);
}

// After the pan rotation: the late decay set.
inline void runLateDecaySet(Voice& voice, const RenderPass& pass) { advanceLateDecaySet(voice, pass.sampleRate); }
// Whether the late decay set changes the partials' decays within the pass.
inline bool lateDecaySetWithin(const Voice& voice, const RenderPass& pass) {
    return voice.lateDecayFrame >= 0 && voice.lateDecayFrame + pass.frames >= static_cast<int32_t>(pass.sampleRate);
}

} // namespace kiro
