// The processor's audio path: held keys, parameter values, the channel exchange of the
// Player perspective, blocks without a usable output, the floating-point mode and
// allocation.
#include <xmmintrin.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "sdk/allocation_counter.h"
#include "shell/parameter_ids.h"
#include "shell_test_support.h"

namespace kiro {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using test::Block;
using test::makeActiveProcessor;
using test::noteOffEvent;
using test::noteOnEvent;
using test::runEmptyBlock;

// Fed to the processor as velocities. A plain test such as velocity <= 0 is false for NaN, so
// non-finite values need a check of their own.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Reads the unit's slots directly, so call it between blocks, on the thread that runs them. One
// active slot is enough for true.
bool anyDamperSlotActive(const DamperNoise& unit) {
    for (const DamperSlot& slot : unit.slots) {
        if (slot.active) return true;
    }
    return false;
}

// A key's bit is its number minus 21, spread over two 64-bit words. Key 84 gives 63, the last bit
// of word 0. Key 108 gives 87, which is bit 87 - 64 = 23 of word 1. The three keys thus cover both
// ends of the range and the edge between the words.
TEST(ProcessorHeldKeys, NoteEventsSetAndClearTheKeysBit) {
    IPtr<Processor> p = makeActiveProcessor();
    Block(32).event(noteOnEvent(0, 21, 0.5f)).event(noteOnEvent(4, 84, 0.5f)).event(noteOnEvent(8, 108, 1.0f)).run(*p);
    EXPECT_EQ(p->heldKeys.words[0].load(), (uint64_t{1} << 0) | (uint64_t{1} << 63));  // keys 21 and 84
    EXPECT_EQ(p->heldKeys.words[1].load(), uint64_t{1} << 23);                         // key 108

    Block(32).event(noteOffEvent(0, 84)).run(*p);
    EXPECT_FALSE(p->heldKeys.isHeld(84));
    EXPECT_TRUE(p->heldKeys.isHeld(21));

    // A note-off on another channel than the note's still clears the bit.
    Block(32).event(noteOffEvent(0, 21, 1)).run(*p);
    EXPECT_FALSE(p->heldKeys.isHeld(21));
    EXPECT_TRUE(p->heldKeys.isHeld(108));
}

// A note-on with zero, negative or non-finite velocity acts as a release. Key 60 is pressed
// properly first, so a cleared bit shows that the second event released it and was not merely
// ignored.
TEST(ProcessorHeldKeys, NoteOnWithoutUsableVelocityClearsTheBitAndStartsNoDamperNoise) {
    const float velocities[] = {0.0f, -0.5f, kNaN, kInf, -kInf};
    for (const float velocity : velocities) {
        IPtr<Processor> p = makeActiveProcessor();
        Block(16).event(noteOnEvent(0, 60, 0.7f)).run(*p);
        ASSERT_TRUE(p->heldKeys.isHeld(60));
        // The first note-on may have started damper noise of its own. Without this reset the check
        // below could not tell that noise from noise started by the second event.
        p->damperNoise.reset();

        Block(16).event(noteOnEvent(0, 60, velocity)).run(*p);
        EXPECT_FALSE(p->heldKeys.isHeld(60)) << velocity;
        EXPECT_FALSE(anyDamperSlotActive(p->damperNoise)) << velocity;
    }
}

// 1e30 is huge but finite, so unlike kInf it is taken as a real press: the bit is set and a damper
// slot starts.
TEST(ProcessorHeldKeys, VelocityAboveOneCountsAsOne) {
    IPtr<Processor> p = makeActiveProcessor();
    Block(16).event(noteOnEvent(0, 60, 1e30f)).run(*p);
    EXPECT_TRUE(p->heldKeys.isHeld(60));
    EXPECT_TRUE(anyDamperSlotActive(p->damperNoise));
}

// The piano spans keys 21 to 108, so 20 and 109 are the nearest keys outside it. For -1 and 32767,
// subtracting 21 gives -22 and 32746, far outside the two words, so the range check has to come
// before any bit is computed. Key 60 is held beforehand so that a stray clear would show as well
// as a stray set.
TEST(ProcessorHeldKeys, KeysOutsideThePianoLeaveTheWordsAlone) {
    IPtr<Processor> p = makeActiveProcessor();
    Block(16).event(noteOnEvent(0, 60, 0.7f)).run(*p);
    const uint64_t before0 = p->heldKeys.words[0].load();
    const uint64_t before1 = p->heldKeys.words[1].load();
    Block(16).event(noteOnEvent(0, 20, 1.0f)).event(noteOnEvent(0, 109, 1.0f)).event(noteOffEvent(0, 20))
        .event(noteOffEvent(0, 109)).event(noteOnEvent(0, -1, 1.0f)).event(noteOnEvent(0, 32767, 0.0f)).run(*p);
    EXPECT_EQ(p->heldKeys.words[0].load(), before0);
    EXPECT_EQ(p->heldKeys.words[1].load(), before1);
}

// The presence of the point triggers the clearing, whatever its value, hence the runs with 0.0 and
// 1.0. Points and events arrive in separate lists, so the processor has to merge them by offset:
// keys 30 and 100 at frame 0 are cleared by the point at frame 10, while key 50 at frame 20
// survives.
TEST(ProcessorHeldKeys, AllSoundOffAtAnyValueClearsEveryKeyFromItsFrame) {
    for (const double value : {0.0, 1.0}) {
        IPtr<Processor> p = makeActiveProcessor();
        Block block(64);
        block.event(noteOnEvent(0, 30, 1.0f)).event(noteOnEvent(0, 100, 1.0f)).point(kParamAllSoundOff, 10, value);
        block.event(noteOnEvent(20, 50, 1.0f));
        block.run(*p);
        EXPECT_EQ(p->heldKeys.words[0].load(), HeldKeys::bitOf(50)) << value;
        EXPECT_EQ(p->heldKeys.words[1].load(), 0u) << value;
    }
}

// Like the test above, but the chord is pressed in an earlier block, so the release must also
// reach keys that were already down when the block began.
TEST(ProcessorHeldKeys, AllNotesOffAtAnyValueReleasesEveryKeyFromItsFrame) {
    for (const double value : {0.0, 1.0}) {
        IPtr<Processor> p = makeActiveProcessor();
        Block chord(64);
        // Keys 21 to 84 fall in word 0 and key 108 in word 1, so clearing just one word would be
        // noticed.
        for (const int16 key : {21, 60, 64, 67, 84, 108}) chord.event(noteOnEvent(0, key, 0.8f));
        chord.run(*p);
        ASSERT_NE(p->heldKeys.words[0].load(), 0u);
        ASSERT_NE(p->heldKeys.words[1].load(), 0u);

        Block off(64);
        off.point(kParamAllNotesOff, 10, value).event(noteOnEvent(5, 50, 1.0f)).event(noteOnEvent(20, 72, 1.0f));
        off.run(*p);
        // The key pressed before the point went up with the others; the one after is down.
        EXPECT_EQ(p->heldKeys.words[0].load(), HeldKeys::bitOf(72)) << value;
        EXPECT_EQ(p->heldKeys.words[1].load(), 0u) << value;

        // The release does not latch: a key pressed in the next block is held as usual, and key 72
        // stays down because the point is not applied a second time.
        Block(16).event(noteOnEvent(0, 100, 0.5f)).run(*p);
        EXPECT_TRUE(p->heldKeys.isHeld(100)) << value;
        EXPECT_TRUE(p->heldKeys.isHeld(72)) << value;
    }
}

// Finds the voice that is still held under a note id. The id alone is not enough, since a voice
// may keep it after its key went up, so key and keyHeld are tested too. Null means that no held
// voice carries the id.
const Voice* heldVoiceWithNoteId(const PianoEngine& engine, int32_t noteId) {
    for (const Voice& v : engine.voices) {
        if (v.key >= 0 && v.keyHeld && v.noteId == noteId) return &v;
    }
    return nullptr;
}

TEST(ProcessorNoteOff, OnlyNoteOffsOfPianoKeysReachTheEngine) {
    IPtr<Processor> p = makeActiveProcessor();
    // The last argument is the note id, 7. The events below reuse it with other keys.
    Block(16).event(noteOnEvent(0, 60, 0.8f, 0, 7)).run(*p);
    ASSERT_NE(heldVoiceWithNoteId(p->engine, 7), nullptr);

    // The engine matches by note id whatever the key, so a note-off of key 20 with the
    // note's id would release it; the processor passes piano keys only.
    Block(16).event(noteOffEvent(0, 20, 0, 7)).event(noteOffEvent(0, 109, 0, 7)).run(*p);
    EXPECT_NE(heldVoiceWithNoteId(p->engine, 7), nullptr);
    EXPECT_TRUE(p->heldKeys.isHeld(60));

    // Key 61 is a piano key, so the event passes the processor's filter and the engine releases
    // the voice by its id, although that voice plays key 60. The held-key bits go by the event's
    // key instead, so the two records may differ after such an event.
    Block(16).event(noteOffEvent(0, 61, 0, 7)).run(*p);
    EXPECT_EQ(heldVoiceWithNoteId(p->engine, 7), nullptr);
    EXPECT_TRUE(p->heldKeys.isHeld(60));  // the event's own key (61) was cleared, not the voice's
}

// Both events are note-ons with just the type changed. Code that read the note fields without
// looking at the type would set bits 60 and 61. The real note-on after them shows that the rest of
// the list is still processed.
TEST(ProcessorHeldKeys, UnknownEventTypesAreConsumedWithoutEffect) {
    IPtr<Processor> p = makeActiveProcessor();
    Event strange = noteOnEvent(0, 60, 1.0f);
    strange.type = 0x7fff;
    Event polyPressure = noteOnEvent(0, 61, 1.0f);
    polyPressure.type = Event::kPolyPressureEvent;
    Block(16).event(strange).event(polyPressure).event(noteOnEvent(1, 62, 1.0f)).run(*p);
    EXPECT_FALSE(p->heldKeys.isHeld(60));
    EXPECT_FALSE(p->heldKeys.isHeld(61));
    EXPECT_TRUE(p->heldKeys.isHeld(62));
}

// Finite values are clamped to 0..1, so 1.5 becomes 1.0 and -0.2 becomes 0.0. Infinities are not
// clamped to an end: like NaN they are dropped, and tone keeps its default of 0.48.
TEST(ProcessorParameters, ValuesAreClampedAndNonFiniteValuesIgnored) {
    const struct {
        double value;
        double expected;
    } cases[] = {{0.3, 0.3}, {1.5, 1.0}, {-0.2, 0.0}, {std::nan(""), 0.48}, {HUGE_VAL, 0.48}, {-HUGE_VAL, 0.48}};
    for (const auto& c : cases) {
        IPtr<Processor> p = makeActiveProcessor();
        p->applyParameter(kParamTone, c.value);
        EXPECT_EQ(p->engine.tone, c.expected) << c.value;
    }
}

// One parameter drives two values. The engine stores twice the parameter, and the damper gain
// follows that doubled value on a curve: 2 gives 64, 1 gives 1 and 0.5 gives 0.25. These equal 2
// to the sixth and 0.5 squared, so no single power fits both sides of 1. All the numbers are exact
// in float, which allows plain equality.
TEST(ProcessorParameters, PedalNoiseIsStoredDoubledAndSetsTheDamperReleaseGain) {
    const struct {
        double value;
        float pedalNoise;
        float releaseGain;
    } cases[] = {{1.0, 2.0f, 64.0f}, {0.5, 1.0f, 1.0f}, {0.25, 0.5f, 0.25f}};
    for (const auto& c : cases) {
        IPtr<Processor> p = makeActiveProcessor();
        Block(8).point(kParamPedalNoise, 0, c.value).run(*p);
        EXPECT_EQ(p->engine.pedalNoise, c.pedalNoise) << c.value;
        EXPECT_EQ(p->damperNoise.gain, c.releaseGain) << c.value;
    }
}

TEST(ProcessorParameters, OutputSetsTheLayerGain) {
    IPtr<Processor> p = makeActiveProcessor();
    EXPECT_DOUBLE_EQ(p->layerGain(), 0.9999999999999999);
    EXPECT_EQ(static_cast<float>(p->layerGain()), 1.0f);
    p->applyParameter(kParamOutput, 1.0);
    EXPECT_EQ(p->layerGain(), 2.0408163265306123);
    p->applyParameter(kParamOutput, 0.0);
    EXPECT_EQ(p->layerGain(), 0.0);
}

// The frames of this block are 0 to 255. A point at 256 is applied after the last frame, so tone
// is already 0.9 when the call returns. The point at 300 lies beyond the end and is dropped, so
// body keeps its default of 0.57.
TEST(ProcessorParameters, PointsAtTheBlockEndShapeTheNextBlockLaterOnesNever) {
    IPtr<Processor> p = makeActiveProcessor();
    Block(256).point(kParamTone, 256, 0.9).point(kParamBody, 300, 0.1).run(*p);
    EXPECT_EQ(p->engine.tone, 0.9);
    EXPECT_EQ(p->engine.body, 0.57);
}

TEST(ProcessorParameters, ZeroFrameBlockAppliesOffsetZeroPointsAndWritesNoFrame) {
    IPtr<Processor> p = makeActiveProcessor();
    Block block(0);
    block.point(kParamTone, 0, 0.1).point(kParamPerspective, 0, 1.0).event(noteOnEvent(0, 64, 0.5f));
    EXPECT_EQ(block.run(*p), kResultOk);
    EXPECT_EQ(p->engine.tone, 0.1);
    EXPECT_TRUE(p->audiencePerspective);
    EXPECT_TRUE(p->heldKeys.isHeld(64));
    // Block allocates one element more than its frame count, so index 0 is the guard element here.
    EXPECT_EQ(block.left()[0], Block::kMarker);
    // Block presets the flags to 3, so the processor cleared them even though there were no frames
    // to write.
    EXPECT_EQ(block.bus().silenceFlags, 0u);
}

// Two processors get the same notes; one turns to the Audience perspective at frame 100 of
// a block, the other is Audience throughout. Before frame 100 the first one's channels
// are the second one's exchanged, from frame 100 on they are the same (up to rounding:
// the point splits the first one's passes elsewhere, and a stage whose weights move
// through a pass weighs its frames from the pass's ends).
TEST(ProcessorPerspective, PlayerExchangesTheChannelsUpToThePointsOffset) {
    IPtr<Processor> turning = makeActiveProcessor();
    IPtr<Processor> audience = makeActiveProcessor();
    constexpr int32 kFrames = 512;
    Block a(kFrames);
    a.event(noteOnEvent(0, 48, 1.0f)).event(noteOnEvent(0, 67, 0.9f)).point(kParamPerspective, 100, 1.0);
    Block b(kFrames);
    b.event(noteOnEvent(0, 48, 1.0f)).event(noteOnEvent(0, 67, 0.9f)).point(kParamPerspective, 0, 1.0);
    a.run(*turning);
    b.run(*audience);

    bool stereo = false;
    for (int32 k = 0; k < kFrames; ++k) {
        constexpr float kRounding = 1e-6f;
        if (k < 100) {
            EXPECT_NEAR(a.left()[k], b.right()[k], kRounding) << k;
            EXPECT_NEAR(a.right()[k], b.left()[k], kRounding) << k;
            // Without a clear difference between the channels, exchanged and unexchanged output
            // would look alike and the comparisons would prove nothing. One frame that differs by
            // more than 1e-4 is enough.
            stereo = stereo || std::fabs(b.left()[k] - b.right()[k]) > 100 * kRounding;
        } else {
            EXPECT_NEAR(a.left()[k], b.left()[k], kRounding) << k;
            EXPECT_NEAR(a.right()[k], b.right()[k], kRounding) << k;
        }
    }
    EXPECT_TRUE(stereo) << "the notes should sound different in the two channels";
    EXPECT_EQ(a.left()[kFrames], Block::kMarker);  // nothing written past the block
}

// Output is usable with exactly two channels whose buffers are both present. In the other cases
// nothing is rendered, yet the point and the note must take effect, or the state would drift from
// what the host sent.
TEST(ProcessorOutput, BlockWithoutUsableOutputStillAppliesPointsAndEvents) {
    const struct {
        const char* name;
        int32 numOutputs;
        int32 numChannels;
        bool nullBuffers;
        bool nullRight;
    } cases[] = {
        {"no output bus", 0, 2, false, false},
        {"mono bus", 1, 1, false, false},
        {"three channels", 1, 3, false, false},
        {"null buffer array", 1, 2, true, false},
        {"null right channel", 1, 2, false, true},
    };
    for (const auto& c : cases) {
        IPtr<Processor> p = makeActiveProcessor();
        Block block(128);
        block.point(kParamTone, 10, 0.2).event(noteOnEvent(20, 60, 1.0f));
        block.data().numOutputs = c.numOutputs;
        block.bus().numChannels = c.numChannels;
        // Three entries, so that the three-channel case has an array as long as its channel count.
        // The array must outlive the run call, because the bus merely points to it.
        float* channels[3] = {block.bus().channelBuffers32[0], c.nullRight ? nullptr : block.bus().channelBuffers32[1],
                              nullptr};
        block.bus().channelBuffers32 = c.nullBuffers ? nullptr : channels;
        EXPECT_EQ(block.run(*p), kResultOk) << c.name;
        EXPECT_EQ(p->engine.tone, 0.2) << c.name;
        EXPECT_TRUE(p->heldKeys.isHeld(60)) << c.name;
        // The flags start at 3 and must still be 3 afterwards, since no sound was written.
        EXPECT_EQ(block.bus().silenceFlags, 3u) << c.name;
        for (int k = 0; k <= 128; ++k) {
            ASSERT_EQ(block.left()[k], Block::kMarker) << c.name;
            ASSERT_EQ(block.right()[k], Block::kMarker) << c.name;
        }
    }
}

// The point at 50 and the note at 120 fall inside the block, and the frames before the note must
// be written as well. The silence flags are cleared although the first 120 frames precede the
// note.
TEST(ProcessorOutput, UsableOutputIsWrittenOverTheBlockAndNeverReportedSilent) {
    IPtr<Processor> p = makeActiveProcessor();
    Block block(200);
    block.point(kParamTone, 50, 0.7).event(noteOnEvent(120, 60, 1.0f));
    block.run(*p);
    for (int k = 0; k < 200; ++k) {
        ASSERT_NE(block.left()[k], Block::kMarker) << k;
        ASSERT_TRUE(std::isfinite(block.left()[k]) && std::isfinite(block.right()[k])) << k;
    }
    EXPECT_EQ(block.left()[200], Block::kMarker);
    EXPECT_EQ(block.bus().silenceFlags, 0u);
}

// Rendering may change the flush modes and raise sticky exception flags, so the comparison covers
// the whole control word and not just the rounding mode.
TEST(ProcessorFloatingPoint, CallersControlWordIsRestoredExactly) {
    IPtr<Processor> p = makeActiveProcessor();
    const unsigned original = _mm_getcsr();
    // Round toward zero, all exceptions masked, no flush modes, and a sticky precision flag.
    const unsigned callers = 0x1F80u | 0x6000u | 0x0020u;
    _mm_setcsr(callers);
    Block block(300);
    block.event(noteOnEvent(0, 40, 1.0f)).event(noteOnEvent(0, 99, 0.5f)).point(kParamOutput, 30, 1.0);
    block.point(kParamAllSoundOff, 200, 1.0);
    block.run(*p);
    const unsigned after = _mm_getcsr();
    // The original word goes back before the check, so that the test framework and later tests on
    // this thread do not run with rounding toward zero.
    _mm_setcsr(original);
    EXPECT_EQ(after, callers);
}

TEST(ProcessorRealTime, ProcessAllocatesNothing) {
    IPtr<Processor> p = makeActiveProcessor();
    // One block runs before the counting starts, so the measurement covers a processor that has
    // already processed.
    Block warmUp(64);
    warmUp.run(*p);
    Block block(1024);
    block.event(noteOnEvent(0, 60, 1.0f)).event(noteOnEvent(3, 105, 1.0f)).event(noteOnEvent(5, 99, 0.5f));
    block.event(noteOnEvent(7, 107, 0.5f)).event(noteOffEvent(400, 60));
    for (ParamID id = 0; id < static_cast<ParamID>(kParamCount); ++id) block.point(id, static_cast<int32>(50 * id), 0.6);
    // Filling the block's lists may allocate, so the count is taken after the last event and point
    // have been added.
    const std::size_t before = test::allocationCount();
    block.run(*p);
    EXPECT_EQ(test::allocationCount(), before);
}

} // namespace
} // namespace kiro
