// The block renderer: splits a block into passes of at most kMaxChunkFrames frames and
// runs each pass: set-up, every sounding voice in slot order, then the master stage.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/note_starts.h"
#include "engine/piano_engine.h"
#include "engine/render_pass.h"
#include "engine/render_voice.h"
#include "engine/restrike_tails.h"
#include "engine/voice_stages.h"

namespace kiro {

namespace {

// Per-frame decay of the second bus resonator: a 60 dB fall in 4.5 s.
float busResonatorDecayFor(const PianoEngine& engine) {
    return busResonatorHeld(engine) ? 1.0f : static_cast<float>(std::exp(-1.5350877192982457 / engine.sampleRate));
}

// Advances the sustain-event age by `frames` frames; it stops at one second.
void ageSustainEvent(PianoEngine& engine, int32_t frames) {
    engine.sustainEventAge = std::min(engine.sustainEventAge + frames, static_cast<int32_t>(engine.sampleRate));
}

// The sustain value of every frame of the pass, with the pass's own sustain changes
// applied at their frames; the event age moves on through the pass around them.
void moveSustainThroughPass(PianoEngine& engine, RenderPass& pass) {
    const int32_t frames = std::max(pass.frames, 0);
    int32_t at = 0;
    bool changed = false;
    for (int32_t c = pass.masterChangeFirst; c < pass.masterChangeCount; ++c) {
        const MasterChange& change = pass.masterChanges[c];
        if (change.kind != MasterChange::kSustain) continue;
        const int32_t frame = std::clamp(change.frame - pass.masterChangeOffset, at, frames);
        std::fill(pass.sustainValues + at, pass.sustainValues + frame, engine.sustainValue);
        ageSustainEvent(engine, frame - at);
        at = frame;
        engine.moveSustain(static_cast<float>(change.value));
        changed = true;
    }
    ageSustainEvent(engine, pass.frames - at);
    float* const values = pass.sustainValues;
    std::fill(values + at, values + frames, engine.sustainValue);
    pass.sustainMoves =
        changed && std::any_of(values, values + frames, [&](float value) { return value != values[0]; });
}

// The pass's records indexed by frame that a voice reads or adds to.
constexpr int kPassFrameRows = 6;
std::array<float*, kPassFrameRows> passFrameRows(RenderPass& pass) {
    RenderBuses& buses = pass.renderBuses;
    return {pass.sustainValues,         buses.resonatorBus,       buses.sideModeBus,
            buses.dampedModeBusLeft,    buses.dampedModeBusRight, buses.midModeBus};
}

// Renders a voice started at frame `start` of the pass as a pass of its own over frames
// [start, frames) would render it: while it renders, the pass's records start at that
// frame (the frames before it are kept aside), and so do the channels and the engine's
// per-frame inputs. It adds to the buses and inputs in its slot's turn, as in such a pass.
void renderLateVoice(PianoEngine& engine, Voice& voice, RenderPass& pass, float* left, float* right,
                     int32_t start) {
    const int32_t frames = pass.frames;
    const int32_t rest = frames - start;
    const bool sustainMoves = pass.sustainMoves;
    const std::array<float*, kPassFrameRows> rows = passFrameRows(pass);
    float before[kPassFrameRows][kMaxChunkFrames];
    for (int r = 0; r < kPassFrameRows; ++r) {
        std::copy_n(rows[r], start, before[r]);
        std::copy(rows[r] + start, rows[r] + frames, rows[r]);
    }
    const float* const values = pass.sustainValues;
    pass.frames = rest;
    pass.engineInputOffset = start;
    pass.sustainMoves = sustainMoves && std::any_of(values, values + rest, [&](float v) { return v != values[0]; });

    renderVoice(engine, voice, pass, left + start, right + start);

    pass.frames = frames;
    pass.engineInputOffset = 0;
    pass.sustainMoves = sustainMoves;
    for (int r = 0; r < kPassFrameRows; ++r) {
        std::copy_backward(rows[r], rows[r] + rest, rows[r] + frames);
        std::copy_n(before[r], start, rows[r]);
    }
}

} // namespace

bool busResonatorHeld(const PianoEngine& engine) {
    bool held = engine.sustainState > 0.0f;
    for (const Voice& voice : engine.voices) {
        held = held || (voice.key == kBusResonatorKey && voice.damperEngaged == 0);
    }
    return held;
}

void setUpPass(PianoEngine& engine, RenderPass& pass, float* left, float* right, int32_t frames) {
    pass.frames = frames;
    moveSustainThroughPass(engine, pass);
    const int32_t touched = std::max(frames, 0);
    std::fill_n(engine.lowModeInput, touched, 0.0f);
    if (engine.trebleCountdown > 0) {
        std::fill_n(&engine.bodyExcitation[0][0], touched * kBodyExcitationInputs, 0.0f);
    }
    std::fill_n(left, touched, 0.0f);
    std::fill_n(right, touched, 0.0f);
    std::memset(&pass.renderBuses, 0, sizeof(pass.renderBuses));
    pass.busResonatorDecay = busResonatorDecayFor(engine);

    const double fs = engine.sampleRate;
    pass.partialBank = partialBankKernel();
    pass.sampleRate = fs;
    pass.samplePeriod = 1.0 / fs;
    pass.attackDipFrames = fs * 0.009;
    pass.contactFrames = static_cast<int32_t>(fs * 0.012);
    pass.onsetBoostFrames = static_cast<int32_t>(fs * 0.045);
    pass.carryDecay = 1.0f - 4.0f * engine.outputGainCoef;
    pass.resonatorSendSide = static_cast<float>(12.0 / fs);
    pass.resonatorSendSum = static_cast<float>(24.0 / fs);
    prepareStageConstants(pass.stages, engine);
    pass.onsetShapeCount = 0;
    pass.freedSlotCount = 0;
}

void renderSoundingVoices(PianoEngine& engine, RenderPass& pass, float* left, float* right) {
    if (pass.frames > 0) {
        const LateStart* late = pass.lateStarts;
        const LateStart* const lateEnd = late + pass.lateStartCount;
        for (int32_t slot = 0; slot < kVoiceCount; ++slot) {
            Voice& voice = engine.voices[slot];
            if (voice.key < 0) {
                continue;
            }
            engine.voiceTouched[slot] = kRecordTouched;
            if (late != lateEnd && late->slot == slot) {
                renderLateVoice(engine, voice, pass, left, right, late->frame);
                ++late;
            } else if (const int tail = restrikeTailOf(engine, slot); tail >= 0) {
                renderRestrikeCrossfade(engine, tail, voice, pass, left, right);
            } else {
                renderVoice(engine, voice, pass, left, right);
            }
            if (voice.key < 0) {
                pass.freedSlots[pass.freedSlotCount++] = slot;
            }
        }
    }
}

void renderPassVoices(PianoEngine& engine, RenderPass& pass, float* left, float* right, int32_t frames) {
    setUpPass(engine, pass, left, right, frames);
    renderSoundingVoices(engine, pass, left, right);
}

namespace {

// The voices that freed themselves in the pass leave records that are default but for
// what the next note in the slot takes over (resetFreedVoice), so that a note-on into
// the free slot need not reset it. A voice's last frames read its record up to the end
// of its turn, so the records are reset after the pass.
void resetFreedVoices(PianoEngine& engine, const RenderPass& pass) {
    for (int32_t i = 0; i < pass.freedSlotCount; ++i) {
        const int32_t slot = pass.freedSlots[i];
        resetFreedVoice(engine.voices[slot]);
        engine.voiceTouched[slot] = kRecordFreed;
    }
}

// One complete pass of at most kMaxChunkFrames frames, starting at frame offset of its
// block. Its master stage takes the block's master changes up to its last frame: those
// of earlier passes before its first frame, so that their values hold on.
void renderPass(PianoEngine& engine, RenderPass& pass, float* left, float* right, int32_t frames,
                const MasterChange* changes, const MasterChange*& changesEnd, const MasterChange* lastChange,
                int32_t offset) {
    pass.masterChanges = changes;
    pass.masterChangeFirst = static_cast<int32_t>(changesEnd - changes);
    while (changesEnd != lastChange && changesEnd->frame < offset + frames) ++changesEnd;
    pass.masterChangeCount = static_cast<int32_t>(changesEnd - changes);
    pass.masterChangeOffset = offset;
    renderPassVoices(engine, pass, left, right, frames);
    renderMasterStage(engine, pass, left, right);
    resetFreedVoices(engine, pass);
}

void renderPass(PianoEngine& engine, float* left, float* right, int32_t frames, const MasterChange* changes,
                const MasterChange*& changesEnd, const MasterChange* lastChange, int32_t offset) {
    RenderPass pass;
    renderPass(engine, pass, left, right, frames, changes, changesEnd, lastChange, offset);
}

} // namespace

void PianoEngine::renderBlock(float* left, float* right, int32_t frames) {
    renderBlock(left, right, frames, nullptr, 0);
}

void PianoEngine::renderBlock(float* left, float* right, int32_t frames, const MasterChange* changes,
                              int32_t changeCount) {
    const MasterChange* const lastChange = changes + std::max(changeCount, int32_t{0});
    const MasterChange* changesEnd = changes;
    int32_t offset = 0;
    if (frames > kMaxChunkFrames) {
        const uint32_t fullChunks = (static_cast<uint32_t>(frames - (kMaxChunkFrames + 1)) >> 7) + 1;
        for (uint32_t chunk = 0; chunk < fullChunks; ++chunk) {
            renderPass(*this, left, right, kMaxChunkFrames, changes, changesEnd, lastChange, offset);
            left += kMaxChunkFrames;
            right += kMaxChunkFrames;
            offset += kMaxChunkFrames;
        }
        frames -= static_cast<int32_t>(fullChunks) * kMaxChunkFrames;
    }
    renderPass(*this, left, right, frames, changes, changesEnd, lastChange, offset);
}

void PianoEngine::renderBlock(float* left, float* right, int32_t frames, const MasterChange* changes,
                              int32_t changeCount, const NoteStart* notes, int32_t noteCount) {
    if (noteCount <= 0) {
        renderBlock(left, right, frames, changes, changeCount);
        return;
    }
    const MasterChange* const lastChange = changes + std::max(changeCount, int32_t{0});
    const MasterChange* changesEnd = changes;
    const NoteStart* note = notes;
    const NoteStart* const lastNote = notes + noteCount;
    int32_t offset = 0;
    do {
        RenderPass pass;
        const int32_t passFrames = startNotesOfPass(*this, pass, note, lastNote, offset,
                                                    std::min(kMaxChunkFrames, frames - offset), changesEnd, lastChange);
        renderPass(*this, pass, left + offset, right + offset, passFrames, changes, changesEnd, lastChange, offset);
        offset += passFrames;
    } while (offset < frames);
    for (; note != lastNote; ++note) noteOn(note->key, note->noteId, note->channel, note->velocity);
}

} // namespace kiro
