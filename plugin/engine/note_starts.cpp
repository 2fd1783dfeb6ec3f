#include "engine/note_starts.h"

#include <algorithm>

#include "engine/restrike_tails.h"
#include "engine/voice_gains.h"
#include "voice/key_range.h"
#include "voice/key_row_prefetch.h"
#include "voice/note_level_tables.h"
#include "voice/voice_choice.h"

namespace kiro {
namespace {

// Whether the voice of the slot cannot free itself within the next `frames` frames: its
// level estimate falls only by its decays, which only the damper code changes.
bool keepsSoundingThrough(const PianoEngine& engine, int32_t slot, int32_t frames) {
    const Voice& voice = engine.voices[slot];
    return voice.key < 0 || (!damperTimersRun(voice) && restrikeTailOf(engine, slot) < 0 &&
                             levelStaysAtLeastThrough(voice, frames, kSilenceLevel));
}

// What the late starts of one pass are decided on, as it stands before the pass.
class LateStartWindow {
public:
    LateStartWindow(const PianoEngine& engine, int32_t offset, int32_t frames, const MasterChange* changes,
                    const MasterChange* lastChange)
        : engine_(engine), frames_(frames), lateStartsBefore_(frames) {
        for (const MasterChange* c = changes; c != lastChange && c->frame < offset + frames; ++c) {
            if (c->kind == MasterChange::kSustain) {
                lateStartsBefore_ = std::max(c->frame - offset, 0);
                break;
            }
        }
        // A voice that holds the bus resonator and may free itself would change the
        // resonator's decay at a cut.
        if (engine.sustainState <= 0.0f) {
            for (int32_t slot = 0; slot < kVoiceCount; ++slot) {
                const Voice& voice = engine.voices[slot];
                if (voice.key == kBusResonatorKey && voice.damperEngaged == 0 &&
                    !keepsSoundingThrough(engine, slot, frames)) {
                    lateStartsBefore_ = 0;
                }
            }
        }
    }

    // Whether a note at frame `at` of the pass may start late into the free slot.
    bool allows(int32_t at, int32_t slot) {
        if (at >= lateStartsBefore_) return false;
        while (checked_ < slot && firstUnsure_ == kVoiceCount) {
            if (!keepsSoundingThrough(engine_, checked_, frames_)) firstUnsure_ = checked_;
            ++checked_;
        }
        for (int32_t below = firstUnsure_; below < slot; ++below) {
            if (!keepsSoundingThrough(engine_, below, at)) return false;
        }
        return true;
    }

    // A voice started late into the slot: the lower slots checked so far take it in.
    void started(int32_t slot) {
        if (slot < checked_ && slot < firstUnsure_ && !keepsSoundingThrough(engine_, slot, frames_)) {
            firstUnsure_ = slot;
        }
    }

private:
    const PianoEngine& engine_;
    int32_t frames_;
    int32_t lateStartsBefore_;      // notes before this frame of the pass may start late
    int32_t checked_ = 0;             // slots below this are checked through the whole pass
    int32_t firstUnsure_ = kVoiceCount;  // the lowest of them that might free itself in it
};

void startNote(PianoEngine& engine, const NoteStart& note) {
    engine.noteOn(note.key, note.noteId, note.channel, note.velocity);
}

// Starts the note before the pass when it may start late at frame `at` of it.
bool startLate(PianoEngine& engine, RenderPass& pass, LateStartWindow& window, const NoteStart& note, int32_t at) {
    if (!isPianoKey(note.key)) {
        startNote(engine, note);  // changes nothing
        return true;
    }
    prefetchKeyRows(engine.noteOnCaches, note.key, engine.sampleRate);
    const VoiceChoice choice = chooseVoice(engine, note.key, note.channel);
    if (choice.isRestrike || engine.voices[choice.slot].key >= 0 || restrikeTailOf(engine, choice.slot) >= 0) {
        return false;
    }
    if (!window.allows(at, choice.slot)) return false;
    if (note.key == kBusResonatorKey && !busResonatorHeld(engine)) return false;
    const bool treble = note.key >= kTrebleVelocityFirstKey;
    if (treble && engine.trebleCountdown < at) return false;

    noteOnInChoice(engine, choice, note.key, note.noteId, note.channel, note.velocity);
    // The countdown as it stands before the pass: it runs on through the pass and ends where
    // the note's own countdown would end after a cut at `at`.
    if (treble) engine.trebleCountdown += at;
    window.started(choice.slot);
    int32_t n = pass.lateStartCount;
    for (; n > 0 && pass.lateStarts[n - 1].slot > choice.slot; --n) pass.lateStarts[n] = pass.lateStarts[n - 1];
    pass.lateStarts[n] = {choice.slot, at};
    ++pass.lateStartCount;
    return true;
}

} // namespace

int32_t startNotesOfPass(PianoEngine& engine, RenderPass& pass, const NoteStart*& next, const NoteStart* last,
                         int32_t offset, int32_t frames, const MasterChange* changes, const MasterChange* lastChange) {
    pass.lateStartCount = 0;
    for (; next != last && next->frame <= offset; ++next) startNote(engine, *next);
    if (next == last || next->frame >= offset + frames) return frames;
    LateStartWindow window(engine, offset, frames, changes, lastChange);
    for (; next != last && next->frame < offset + frames; ++next) {
        const int32_t at = next->frame - offset;
        if (!startLate(engine, pass, window, *next, at)) return at;
    }
    return frames;
}

} // namespace kiro
