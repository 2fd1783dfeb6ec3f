// Note-ons inside one renderBlock call: the block sounds as the same block cut at each
// note's frame with noteOn called between the parts, every note takes the slot it takes
// there, and a note starts late (the pass runs on through it) only where noteOn at its
// frame would do what it does at the pass's first frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/note_starts.h"
#include "engine/piano_engine.h"
#include "engine/render_pass.h"
#include "engine_test_support.h"

namespace kiro {
namespace {

constexpr double kRate = 48000.0;
constexpr int kSustainController = 64;
// Twenty blocks of 128 frames are 2560 frames, about 53 ms at 48 kHz. They put the voices past
// their strike before a test touches them.
constexpr int kWarmBlocks = 20;

// `count` voices across the keyboard (none of key 59), struck with the pedal down or up
// and rendered for kWarmBlocks blocks of 128 frames.
std::unique_ptr<PianoEngine> soundingEngine(int count, bool pedal) {
    test::flushDenormalsToZero();
    auto engine = std::make_unique<PianoEngine>();
    engine->prepare(kRate);
    if (pedal) engine->applyController(kSustainController, 1.0f);
    for (int n = 0; n < count; ++n) {
        // 7 and 88 share no factor, so the first 88 voices step through the whole range 21 to 108
        // without a repeat. From n = 88 on the keys come round again, so the cases with 96 and 128
        // voices hold some keys twice. Key 59 comes up at n = 18 (126 % 88 = 38) and becomes 58,
        // which n = 43 strikes as well.
        int32_t key = 21 + (n * 7) % 88;
        if (key == 59) key = 58;
        // Channel 0 here, while the notes under test use channel 1. Velocities run from 0.35 (n =
        // 0) to 1.0 (n = 5, where 25 % 13 = 12), so neighbouring slots differ in loudness.
        engine->noteOn(key, -1, 0, 0.35f + 0.65f * static_cast<float>((n * 5) % 13) / 12.0f);
    }
    std::vector<float> left(128), right(128);
    // The buffers are overwritten by each block and dropped at the end; only the state left in the
    // engine matters.
    for (int b = 0; b < kWarmBlocks; ++b) engine->renderBlock(left.data(), right.data(), 128);
    return engine;
}

// Both lists must be in frame order, because renderCut looks only at the front entry of each to
// find its next cut.
struct Block {
    std::vector<NoteStart> notes;
    std::vector<MasterChange> changes;  // sustain changes only
};

// The block as the processor rendered it before notes could start inside a pass: cut at
// every note's and change's frame, notes started and values set between the parts (at
// one frame the notes first).
void renderCut(PianoEngine& engine, float* left, float* right, int32_t frames, const Block& block) {
    size_t n = 0;
    size_t c = 0;
    int32_t start = 0;
    for (;;) {
        // The next cut is the nearest of the block's end, the next note and the next change. Each
        // round short of the end uses up at least the entry that set the cut, so the loop ends.
        int32_t next = frames;
        if (n < block.notes.size()) next = std::min(next, block.notes[n].frame);
        if (c < block.changes.size()) next = std::min(next, block.changes[c].frame);
        // Entries at frame 0, or at a frame already reached, give no part to render, so
        // renderBlock is not called with zero frames.
        if (next > start) {
            engine.renderBlock(left + start, right + start, next - start);
            start = next;
        }
        // This runs before the end check below, so a note at exactly `frames` is started once the
        // whole block has been rendered. With 128 frames, a note at 128 makes no sound in the
        // block but still takes a slot and a serial. A note beyond `frames` is not started.
        for (; n < block.notes.size() && block.notes[n].frame <= std::max(next, start); ++n) {
            const NoteStart& note = block.notes[n];
            engine.noteOn(note.key, note.noteId, note.channel, note.velocity);
        }
        // Leaving here, between notes and changes, means a change at `frames` is not applied,
        // unlike a note there.
        if (next >= frames) break;
        for (; c < block.changes.size() && block.changes[c].frame <= next; ++c) {
            // The change's kind is not looked at: an entry of another kind would be sent as a
            // pedal value.
            engine.applyController(kSustainController, static_cast<float>(block.changes[c].value));
        }
    }
}

// `count` notes from frame `first`, one every `spacing` frames, keys from `key` by `step`.
std::vector<NoteStart> notes(int32_t first, int32_t spacing, int count, int32_t key, int32_t step) {
    std::vector<NoteStart> list;
    for (int n = 0; n < count; ++n) {
        // The braces hold frame, key, note id, channel and velocity. A spacing of 0 makes a chord:
        // notes(90, 0, 4, 90, 4) gives keys 90, 94, 98 and 102, all at frame 90. Velocities climb
        // from 0.3 to 0.93 and repeat after ten notes.
        list.push_back({first + n * spacing, key + n * step, -1, 1, 0.3f + 0.07f * static_cast<float>(n % 10)});
    }
    return list;
}

std::vector<NoteStart> joined(std::vector<NoteStart> a, const std::vector<NoteStart>& b) {
    a.insert(a.end(), b.begin(), b.end());
    // The sort is stable so that notes at one frame keep their order, those of `a` first. The
    // order matters, since the test compares slots and serials and these depend on which note is
    // started first.
    std::stable_sort(a.begin(), a.end(), [](const NoteStart& x, const NoteStart& y) { return x.frame < y.frame; });
    return a;
}

struct NoteCase {
    const char* name;
    int sounding;
    bool pedal;
    std::function<void(PianoEngine&)> before;  // applied to both engines before the block
    int32_t frames;
    Block block;
};

void nothing(PianoEngine&) {}

// Strikes the keys on channel 1 and releases them, so that notes of them strike again.
std::function<void(PianoEngine&)> released(std::vector<int32_t> keys) {
    // The keys are captured by copy because the function runs later, when a case is set up, and
    // once for each engine. All keys are struck before the first is released.
    return [keys](PianoEngine& engine) {
        for (int32_t key : keys) engine.noteOn(key, -1, 1, 0.6f);
        for (int32_t key : keys) engine.noteOff(key, -1, 1);
    };
}

const NoteCase kNoteCases[] = {
    {"a chord", 96, true, nothing, 128, {notes(37, 0, 6, 40, 5), {}}},
    {"a treble chord", 96, true, nothing, 128, {notes(90, 0, 4, 90, 4), {}}},
    {"chords", 96, true, nothing, 128, {joined(notes(20, 0, 4, 40, 4), notes(77, 0, 5, 62, 3)), {}}},
    {"a cluster, one note every frame", 96, true, nothing, 128, {notes(1, 1, 24, 45, 1), {}}},
    {"one note every fourth frame", 96, true, nothing, 128, {notes(0, 4, 32, 24, 2), {}}},
    {"notes across passes", 40, true, nothing, 300, {notes(3, 23, 13, 30, 5), {}}},
    {"repeated notes strike again",
     20,
     true,
     released({50, 52, 55}),
     128,
     {{{10, 50, -1, 1, 0.5f}, {30, 52, -1, 1, 0.7f}, {31, 60, -1, 1, 0.7f}, {60, 55, -1, 1, 0.4f},
       {90, 50, -1, 1, 0.9f}},
      {}}},
    {"all voices sound: notes steal", 128, true, nothing, 128, {notes(5, 9, 12, 30, 6), {}}},
    {"voices about to free themselves",
     50,
     true,
     [](PianoEngine& engine) {
         // Voices are edited by slot. The slots chosen lie below the 50 voices struck, and both
         // engines get the same edit, so they still start alike.
         engine.voices[3].stealStrength = 8.02e-7f;
         engine.voices[3].noteDecay = 0.999f;
         engine.voices[17].stealStrength = 8.5e-7f;
         engine.voices[17].noteDecay = 0.9995f;
         engine.voices[30].noteDecay = 0.9f;
     },
     128,
     {notes(6, 10, 12, 40, 3), {}}},
    {"treble notes while the countdown runs", 30, true, nothing, 256, {notes(7, 19, 12, 88, 2), {}}},
    {"treble notes as the countdown ends",
     30,
     true,
     [](PianoEngine& engine) { engine.trebleCountdown = 40; },
     128,
     {notes(20, 15, 6, 90, 3), {}}},
    {"treble notes without a countdown", 30, false, [](PianoEngine& engine) { engine.trebleCountdown = 0; }, 128,
     {notes(9, 30, 4, 95, 3), {}}},
    {"key 59 with the pedal up", 30, false, nothing, 128,
     {{{12, 57, -1, 1, 0.6f}, {40, 59, -1, 1, 0.8f}, {70, 61, -1, 1, 0.6f}}, {}}},
    {"key 59 with the pedal down", 30, true, nothing, 128,
     {{{12, 57, -1, 1, 0.6f}, {40, 59, -1, 1, 0.8f}, {70, 61, -1, 1, 0.6f}}, {}}},
    {"sustain changes in the pass",
     30,
     true,
     nothing,
     200,
     {notes(10, 15, 12, 33, 4),
      {{25, MasterChange::kSustain, 0.9}, {70, MasterChange::kSustain, 0.8}, {150, MasterChange::kSustain, 0.85}}}},
    {"notes at the first frame and past the end", 30, true, nothing, 128,
     {{{0, 44, -1, 1, 0.5f}, {0, 47, -1, 1, 0.5f}, {64, 49, -1, 1, 0.5f}, {128, 51, -1, 1, 0.5f}}, {}}},
    {"a silent note frees its slot at once", 30, true, nothing, 128,
     {{{10, 50, -1, 1, 0.0f}, {40, 52, -1, 1, 0.5f}, {41, 53, -1, 1, 0.0f}, {42, 54, -1, 1, 0.5f}}, {}}},
    {"keys off the keyboard", 30, true, nothing, 128,
     {{{5, 10, -1, 1, 0.5f}, {9, 47, -1, 1, 0.5f}, {64, 120, -1, 1, 0.5f}}, {}}},
};

TEST(NoteStarts, BlockWithNotesSoundsAsTheBlockCutAtThem) {
    for (const NoteCase& c : kNoteCases) {
        SCOPED_TRACE(c.name);
        // The two engines are built by the same calls and given the same set-up, so a difference
        // after the block comes from how the block was rendered.
        auto whole = soundingEngine(c.sounding, c.pedal);
        auto cut = soundingEngine(c.sounding, c.pedal);
        c.before(*whole);
        c.before(*cut);
        const Block& block = c.block;
        // Taken after `before` has run, so notes struck there count as old and a higher serial
        // marks a voice started by the block itself.
        const uint64_t serialBefore = whole->voiceSerial;
        // True when all notes share one frame and no change cuts the block. The chord at frame 37
        // then has the cut engine render 37 and 91 frames. With several cuts the parts differ from
        // the whole block's passes, and rounding may differ too, so bytes are not compared. An
        // empty note list gives true without reading notes[0].
        const bool oneCut = block.changes.empty() && std::all_of(block.notes.begin(), block.notes.end(), [&](const NoteStart& note) {
            return note.frame == block.notes[0].frame;
        });
        const int32_t frames = c.frames;
        std::vector<float> wholeLeft(frames), wholeRight(frames), cutLeft(frames), cutRight(frames);
                whole->renderBlock(wholeLeft.data(), wholeRight.data(), frames, block.changes.data(),
                           static_cast<int32_t>(block.changes.size()), block.notes.data(),
                           static_cast<int32_t>(block.notes.size()));
        renderCut(*cut, cutLeft.data(), cutRight.data(), frames, block);

        // Every note took the slot it takes in the cut block, and the same voices sound.
        for (int slot = 0; slot < kVoiceCount; ++slot) {
            const Voice& a = whole->voices[slot];
            const Voice& b = cut->voices[slot];
            // Key and serial are checked before free slots are skipped, so a slot free in one
            // engine must be free in the other with the same last serial.
            ASSERT_EQ(a.key, b.key) << slot;
            ASSERT_EQ(a.serial, b.serial) << slot;
            if (a.key < 0) continue;
            // A new voice renders as in a pass cut at its frame: with one cut, as in the cut block.
            if (oneCut && a.serial > serialBefore) {
                // The comparison covers every byte of the voice, so even a zero with the other
                // sign fails.
                EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(Voice))) << slot;
            }
            // The tolerance is relative to the cut engine's value: a strength of 1e-6 may differ
            // by 1e-11.
            EXPECT_NEAR(a.stealStrength, b.stealStrength, 1e-5f * b.stealStrength) << slot;
        }
        EXPECT_EQ(whole->trebleCountdown, cut->trebleCountdown);
        EXPECT_EQ(whole->sustainValue, cut->sustainValue);
        EXPECT_EQ(whole->sustainEventAge, cut->sustainEventAge);
        EXPECT_EQ(whole->voiceSerial, cut->voiceSerial);
        test::expectNearReference(wholeLeft.data(), wholeRight.data(), cutLeft.data(), cutRight.data(), frames, 1e-5f);
    }
}

// One call of startNotesOfPass and the decision expected of it. The first note that cannot start
// late ends the pass at its own frame, and later notes are left out even if they could start late.
// With notes at 10, 50 and 90 and the second refused, the pass has 50 frames and one late start.
struct DecisionCase {
    const char* name;
    int sounding;
    bool pedal;
    std::function<void(PianoEngine&)> before;
    std::vector<NoteStart> notes;
    std::vector<MasterChange> changes;
    int32_t passFrames;  // the pass's frames as the notes leave it
    // Notes at the pass's first frame are not counted, as they start before the pass.
    int lateStarts;
};

TEST(NoteStarts, NotesStartLateOnlyWhereNoteOnWouldDoTheSameAtThePassStart) {
    // Key 45 also sounds on channel 0 (slot order n = 16), yet three late starts are expected with
    // it; the re-strike case first plays it on channel 1.
    const std::vector<NoteStart> three = {{10, 40, -1, 1, 0.5f}, {50, 45, -1, 1, 0.5f}, {90, 47, -1, 1, 0.5f}};
    const DecisionCase cases[] = {
        {"free slots, loud voices", 40, true, nothing, three, {}, 128, 3},
        {"a note at the first frame starts before the pass", 40, true, nothing,
         {{0, 40, -1, 1, 0.5f}, {50, 45, -1, 1, 0.5f}}, {}, 128, 1},
        {"a re-strike", 40, true, released({45}), {{10, 40, -1, 1, 0.5f}, {50, 45, -1, 1, 0.5f}}, {}, 50, 1},
        {"no free slot", 128, true, nothing, three, {}, 10, 0},
        {"a lower voice may free itself before the note", 40, true,
         [](PianoEngine& engine) { engine.voices[5].stealStrength = 8.0005e-7f; }, three, {}, 10, 0},
        {"a lower voice lasts to the first note only", 40, true,
         [](PianoEngine& engine) {
             // 1e-6 times 0.99 to the 10th is about 9.0e-7, and to the 50th about 6.1e-7. The
             // notes at 10 and 50 thus fall on either side of the 8.0005e-7 used in the case
             // above.
             engine.voices[5].stealStrength = 1e-6f;
             engine.voices[5].noteDecay = 0.99f;
         },
         three, {}, 50, 1},
        {"a higher voice may free itself", 40, true,
         [](PianoEngine& engine) { engine.voices[39].stealStrength = 8.3e-7f; }, three, {}, 128, 3},
        {"a lower voice's damper timer runs", 40, true,
         [](PianoEngine& engine) { engine.voices[2].damperTimers[0] = 100; }, three, {}, 10, 0},
        {"a sustain change before a note", 40, true, nothing, three, {{50, MasterChange::kSustain, 0.9}}, 50, 1},
        {"key 59 while the bus resonator decays", 40, false, nothing,
         {{10, 40, -1, 1, 0.5f}, {50, 59, -1, 1, 0.5f}}, {}, 50, 1},
        {"key 59 while the pedal holds the resonator", 40, true, nothing,
         {{10, 40, -1, 1, 0.5f}, {50, 59, -1, 1, 0.5f}}, {}, 128, 2},
        {"a treble note after the countdown ends", 40, true,
         [](PianoEngine& engine) { engine.trebleCountdown = 30; },
         {{10, 100, -1, 1, 0.5f}, {50, 101, -1, 1, 0.5f}}, {}, 128, 2},
        {"a treble note after a short countdown ends", 40, true,
         [](PianoEngine& engine) { engine.trebleCountdown = 30; },
         {{10, 40, -1, 1, 0.5f}, {50, 101, -1, 1, 0.5f}}, {}, 50, 1},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = soundingEngine(c.sounding, c.pedal);
        c.before(*engine);
        auto pass = std::make_unique<RenderPass>();
        const NoteStart* next = c.notes.data();
        const MasterChange* changes = c.changes.data();
        // Only the decision is made here, nothing is rendered, so the results show the pass as the
        // notes leave it.
        const int32_t frames = startNotesOfPass(*engine, *pass, next, c.notes.data() + c.notes.size(), 0, 128,
                                                changes, changes + c.changes.size());
        EXPECT_EQ(frames, c.passFrames);
        EXPECT_EQ(pass->lateStartCount, c.lateStarts);
        // Late starts must be listed by rising slot, with no slot twice, whatever the frames of
        // their notes. With fewer than two there is nothing to compare.
        for (int n = 1; n < pass->lateStartCount; ++n) EXPECT_LT(pass->lateStarts[n - 1].slot, pass->lateStarts[n].slot);
    }
}

} // namespace
} // namespace kiro
