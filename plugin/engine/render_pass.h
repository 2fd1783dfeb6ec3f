// One pass of the block renderer: at most kMaxChunkFrames frames, rendered voice after
// voice and then through the master stage.
//
// A pass owns its buses (written by the voices, read by the master stage) and the
// constants that every frame of the pass shares, so that no frame recomputes a value
// whose inputs cannot change within the pass.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "engine/partial_bank.h"
#include "engine/partial_stage_constants.h"
#include "engine/piano_engine.h"

namespace kiro {

// Level estimate below which a voice is silent and is freed.
inline constexpr float kSilenceLevel = 8e-7f;

// Frame-invariant constants of the optional voice stages, prepared once per pass
// (prepareStageConstants). Each stage group adds the members it needs.
struct StageConstants {
    PartialStageConstants partial;
    // Band processors: tracking coefficient of the quadrature band gains.
    double quadratureGainTracking = 0.0;
};

// The five buses of a pass, in bus order (0 to 4). Voices add to them frame by frame;
// the master stage reads them. Zeroed over all 128 entries at the start of a pass.
struct RenderBuses {
    float resonatorBus[kMaxChunkFrames];
    float sideModeBus[kMaxChunkFrames];
    float dampedModeBusLeft[kMaxChunkFrames];
    float dampedModeBusRight[kMaxChunkFrames];
    float midModeBus[kMaxChunkFrames];
};

// Changes of the weighted bank's gains at fixed frames of a pass (see
// foldSteadyPartialSumStages), in the order of their frames: from frames[n] on, deltas[n]
// is added to them. Room for one change every 16 frames and one every 32. Only the first
// `count` entries are ever read, so the others are left as they are (a list is made
// often, and emptied by setting its count).
struct PartialGainChanges {
    static constexpr int32_t kCapacity = kMaxChunkFrames / 16 + kMaxChunkFrames / 32;
    int32_t count = 0;
    int32_t next = 0;  // the next change the frames are to make
    int32_t frames[kCapacity];
    float deltas[kCapacity][kVoicePartials];

    // Adds a change after those of the same frame or earlier; false when there is no room.
    bool add(int32_t frame, const float* delta) {
        if (count == kCapacity) {
            return false;
        }
        int32_t n = count;
        for (; n > 0 && frames[n - 1] > frame; --n) {
            frames[n] = frames[n - 1];
            std::copy(deltas[n - 1], deltas[n - 1] + kVoicePartials, deltas[n]);
        }
        frames[n] = frame;
        std::copy(delta, delta + kVoicePartials, deltas[n]);
        ++count;
        return true;
    }
};

// A voice whose note started at a frame after the pass's first (see startNotesOfPass): it
// renders frames [frame, frames) of the pass.
struct LateStart {
    int32_t slot;
    int32_t frame;
};

struct RenderPass {
    int32_t frames = 0;
    // Every voice renders frame by frame, the reference the steady passes are held to
    // (tests set it on a pass before its set-up, which leaves it as it is).
    bool framesOnly = false;
    // The frame-by-frame path runs every stage of a frame before the next frame, the
    // reference its two-loop form is held to (tests set it as framesOnly).
    bool framesInOneLoop = false;
    RenderBuses renderBuses;
    // Per-frame decay of the second bus resonator: 1 while the sustain pedal or an
    // undamped key-59 voice holds it, else a 60 dB fall in 4.5 s.
    float busResonatorDecay = 1.0f;

    // Frame-invariant constants of the voice frame.
    PartialBankKernel partialBank = {};
    double sampleRate = 0.0;
    double samplePeriod = 0.0;        // 1 / sampleRate
    double attackDipFrames = 0.0;     // length of the attack dip, 9 ms in frames
    int32_t contactFrames = 0;        // hammer contact window, int(0.012 fs)
    int32_t onsetBoostFrames = 0;     // length of the onset boost, int(0.045 fs)
    float carryDecay = 0.0f;          // per-frame factor of the re-strike carries
    float resonatorSendSide = 0.0f;   // float(12 / fs): side weight of the key-59 bus send
    float resonatorSendSum = 0.0f;    // float(24 / fs): sum weight of the key-59 bus send
    // The block's changes up to the pass's last frame, at frames counted from the block's
    // first frame, which lies masterChangeOffset frames before the pass's first frame; those
    // of earlier frames take effect before the pass's first. The pass's own changes start
    // at masterChangeFirst (the earlier ones are those of earlier passes).
    const MasterChange* masterChanges = nullptr;
    int32_t masterChangeCount = 0;
    int32_t masterChangeOffset = 0;
    int32_t masterChangeFirst = 0;
    // The sustain pedal's value in each frame of the pass, and whether it changes within
    // the pass (pedal events come between passes; sustain changes that switch nothing may
    // come at any frame). Every reader of the value reads its own frame's.
    bool sustainMoves = false;
    float sustainValues[kMaxChunkFrames] = {};

    // Frame-invariant constants of the optional voice stages.
    StageConstants stages;

    // The onset boost's shape (onsetBoostShapeAt) at the ages [onsetShapeAge, onsetShapeAge
    // + onsetShapeCount), kept for the steady passes of the voices whose ages fall among
    // them: notes struck together share their ages. Emptied by the set-up.
    int32_t onsetShapeAge = 0;
    int32_t onsetShapeCount = 0;
    double onsetShapes[kMaxChunkFrames];

    // The frame of the engine's per-frame inputs (lowModeInput, bodyExcitation) that is the
    // pass's frame 0: a voice that starts late renders as a pass of its own from its first
    // frame, which lies this far into them. 0 but for such a voice.
    int32_t engineInputOffset = 0;
    // The voices started late in the pass, in slot order (set before the set-up, which
    // leaves them as they are).
    int32_t lateStartCount = 0;
    LateStart lateStarts[kVoiceCount];
    // The slots whose voices freed themselves in the pass, in slot order (the set-up
    // clears them). Their records are reset once the pass is over (resetFreedVoices).
    int32_t freedSlotCount = 0;
    int32_t freedSlots[kVoiceCount];

    // The partials' terms of the frame being rendered (see PartialBankKernel), kept for
    // the stages on the partial sums.
    float partialTerms[2 * kVoicePartials];
    // The gains of the bank's weighted form for the voice being rendered, when it folds
    // stages into them; when the folded weights move through the pass, the gains of its
    // first frame and their step per frame, from which each frame sets partialGains.
    float partialGains[kVoicePartials];
    float partialGainStart[kVoicePartials];
    float partialGainSlopes[kVoicePartials];
    PartialGainChanges partialGainChanges;
    // Room for a voice's record for the renderer's own use within one voice's pass (a copy
    // to put back, or a few of its partials turned on their own); never a sounding voice.
    // Whatever uses it writes what it reads first, so the pass does not set up a record's
    // defaults in it each time.
    alignas(Voice) std::byte scratchRecord[sizeof(Voice)];
    Voice& scratchVoice() { return *std::launder(reinterpret_cast<Voice*>(scratchRecord)); }
};

// Makes the changes of the bank's gains that are due at the frame.
inline void applyPartialGainChanges(PartialGainChanges& changes, float* gains, int32_t frame) {
    while (changes.next < changes.count && changes.frames[changes.next] == frame) {
        for (int32_t k = 0; k < kVoicePartials; ++k) {
            gains[k] += changes.deltas[changes.next][k];
        }
        ++changes.next;
    }
}

// The weighted bank's gains of frame i of a pass whose folded weights move along their
// slopes.
inline void rampPartialGains(RenderPass& pass, int32_t i) {
    const float frame = static_cast<float>(i);
    for (int32_t k = 0; k < kVoicePartials; ++k) {
        pass.partialGains[k] = pass.partialGainStart[k] + frame * pass.partialGainSlopes[k];
    }
}

// The set-up of a pass of `frames` frames (at most kMaxChunkFrames): advances the
// sustain-event age and applies the pass's own sustain changes at their frames (each at
// the age of its frame) into sustainValues, clears the engine's per-frame inputs of the pass (the body-mode
// inputs only while the treble countdown runs), both channels and the buses, decides
// busResonatorDecay and prepares the pass's constants.
void setUpPass(PianoEngine& engine, RenderPass& pass, float* left, float* right, int32_t frames);

// The key whose undamped string keeps the second bus resonator ringing.
inline constexpr int32_t kBusResonatorKey = 59;

// Whether the second bus resonator holds its ring: the sustain pedal holds the dampers
// off, or an undamped key-59 voice sounds.
bool busResonatorHeld(const PianoEngine& engine);

// The voice loop of a pass that setUpPass has prepared: every sounding voice in slot
// order, each through all frames of the pass (none when the pass has no frames).
void renderSoundingVoices(PianoEngine& engine, RenderPass& pass, float* left, float* right);

// The set-up and voice loop of one pass of `frames` frames (at most kMaxChunkFrames):
// left and right are overwritten with the sum of the sounding voices, the pass's buses
// and the engine's per-frame inputs with their sends. The master stage comes next.
void renderPassVoices(PianoEngine& engine, RenderPass& pass, float* left, float* right, int32_t frames);

// Runs the master stage over the frames of the pass: turns the voice sums in left and
// right and the pass's buses into the engine output, in place.
void renderMasterStage(PianoEngine& engine, RenderPass& pass, float* left, float* right);

} // namespace kiro
