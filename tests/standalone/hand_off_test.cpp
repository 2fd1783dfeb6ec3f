/*
 * Feeds MIDI messages and parameter edits into a `HandOff` and checks which process call receives
 * them, at which frame and in what order. Messages go in through `midi.push` and edits through a
 * `Handler` bound to `edits`. A rendered buffer then carries them to a `RecordingProcessor`, whose
 * `calls` the tests compare with expected points and events. The last test takes the same route
 * through free functions that share global state, so it first clears out leftovers and resets the
 * processor pointer before its local processor goes away.
 */
#include "hand_off.h"

#include <memory>

#include <gtest/gtest.h>

#include "component_handler.h"
#include "hand_off_device_buffer.h"
#include "recording_processor.h"
#include "sdk/allocation_counter.h"
#include "standalone_hand_off.h"

namespace kiro::test {
namespace {

using Steinberg::int32;
using Steinberg::Vst::Event;

// The key of a note event, whichever kind it is.
int pitchOf(const Event& e) {
    // Both kinds of note data share one union in `Event`, so the type has to choose the member.
    // Whatever is not a note-on is read as a note-off, so pass only these two kinds.
    return e.type == Event::kNoteOnEvent ? e.noteOn.pitch : e.noteOff.pitch;
}

TEST(HandOff, MidiBeyondTheEventListWaitsForTheNextBlockInOrder) {
    auto handOff = std::make_unique<HandOff>();
    // 700 notes: a note-on and its note-off for 350 keys, then the sustain pedal lifted.
    for (std::uint32_t i = 0; i < 350; ++i) {
        // The key wraps after 127, so key number 130 of the loop goes out as pitch 2.
        ASSERT_TRUE(handOff->midi.push(midiMessage(0x90, i % 128, 100)));
        ASSERT_TRUE(handOff->midi.push(midiMessage(0x80, i % 128, 0)));
    }
    ASSERT_TRUE(handOff->midi.push(midiMessage(0xB0, 64, 0)));
    RecordingProcessor processor;
    // Two blocks are enough to take everything; the other two show that nothing is delivered
    // twice.
    for (int block = 0; block < 4; ++block) renderDeviceBuffer(*handOff, processor, 256);
    ASSERT_EQ(processor.calls.size(), 4u);
    // The pedal comes last in arrival order, so it stays behind the waiting notes although this
    // block has no parameter points at all.
    EXPECT_EQ(processor.calls[0].events.size(), static_cast<size_t>(HandOff::kEventRoom));
    EXPECT_TRUE(processor.calls[0].points.empty());
    // This split holds only while `kEventRoom` is at least 350 and below 700, so that the second
    // block can take the whole remainder.
    EXPECT_EQ(processor.calls[1].events.size(), 700u - HandOff::kEventRoom);
    // The pedal follows the notes, one frame after them.
    EXPECT_EQ(processor.calls[1].points, (std::vector<ReceivedPoint>{{kParamSustain, 1, 0.0}}));
    for (int block : {2, 3}) {
        EXPECT_TRUE(processor.calls[block].events.empty());
        EXPECT_TRUE(processor.calls[block].points.empty());
    }
    std::vector<Event> all = processor.calls[0].events;
    all.insert(all.end(), processor.calls[1].events.begin(), processor.calls[1].events.end());
    // Joined together, the two blocks must give back the push order. Index 2k is a note-on and
    // 2k+1 its note-off: index 257 gives k = 128, so a note-off with pitch 0.
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].type, i % 2 == 0 ? Event::kNoteOnEvent : Event::kNoteOffEvent) << i;
        EXPECT_EQ(pitchOf(all[i]), static_cast<int>((i / 2) % 128)) << i;
    }
}

TEST(HandOff, EachMessageTakesTheFirstOffsetThatKeepsTheArrivalOrder) {
    // Each row: the messages parked before the first device buffer (of `frames`), then
    // what each buffer's process call receives. Notes are written as their key and offset.
    struct Note {
        int key;
        int32 offset;
        bool operator==(const Note&) const = default;
    };
    // Points stand grouped by parameter, in the order each parameter first got a value, and not by
    // time. That is why the third row lists sustain at offsets 0 and 3 before the soft pedal at 0.
    struct BlockContents {
        std::vector<ReceivedPoint> points;
        std::vector<Note> notes;
    };
    struct OrderCase {
        const char* what;
        int32 frames;
        std::vector<std::uint32_t> messages;
        std::vector<BlockContents> blocks;
    };
    const std::uint32_t pedalDown = midiMessage(0xB0, 64, 127);
    const std::uint32_t pedalUp = midiMessage(0xB0, 64, 0);
    // Within one offset, controllers count as coming before notes, and in rising id order. In the
    // third row sustain and soft pedal share 0, sostenuto has a lower id than soft pedal and moves
    // to 1, its second value moves to 2, and the pedal-up to 3. In the two-frame row the note-on
    // takes 0, and the pedal and the note-off take 1. The pedal-up would need offset 2, so it and
    // all that follows wait for the next buffer, where offsets start at 0 again.
    const OrderCase cases[] = {
        {"controllers before notes share the offset", 64,
         {pedalDown, midiMessage(0x90, 60, 90), midiMessage(0x90, 62, 90)},
         {{{{kParamSustain, 0, 1.0}}, {{60, 0}, {62, 0}}}}},
        {"a controller after a note takes the next frame, a note after it stays", 64,
         {midiMessage(0x90, 60, 90), midiMessage(0xB0, 123, 0), midiMessage(0x90, 62, 90), pedalDown},
         {{{{kParamAllNotesOff, 1, 0.0}, {kParamSustain, 2, 1.0}}, {{60, 0}, {62, 1}}}}},
        {"controllers of rising ids share the offset, a lower or the same id moves on", 64,
         {pedalDown, midiMessage(0xB0, 67, 127), midiMessage(0xB0, 66, 127), midiMessage(0xB0, 66, 0), pedalUp},
         {{{{kParamSustain, 0, 1.0}, {kParamSustain, 3, 0.0}, {kParamSoftPedal, 0, 1.0}, {kParamSostenuto, 1, 1.0},
            {kParamSostenuto, 2, 0.0}},
           {}}}},
        {"messages that make nothing never move the offset nor hold the drain up", 64,
         {midiMessage(0x90, 60, 90), midiMessage(0xE0, 0, 64), midiMessage(0xB0, 7, 1), midiMessage(0x80, 60, 0)},
         {{{}, {{60, 0}, {60, 0}}}}},
        {"past the block's last frame the rest waits for the next buffer", 2,
         {midiMessage(0x90, 60, 90), pedalDown, midiMessage(0x80, 60, 0), pedalUp, midiMessage(0x90, 61, 90),
          pedalDown},
         {{{{kParamSustain, 1, 1.0}}, {{60, 0}, {60, 1}}},
          {{{kParamSustain, 0, 0.0}, {kParamSustain, 1, 1.0}}, {{61, 0}}}}},
        {"a block of one frame takes only what keeps its order at offset 0", 1,
         {midiMessage(0x90, 60, 90), pedalDown, midiMessage(0x80, 60, 0)},
         {{{}, {{60, 0}}}, {{{kParamSustain, 0, 1.0}}, {{60, 0}}}}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto handOff = std::make_unique<HandOff>();
        for (std::uint32_t m : c.messages) ASSERT_TRUE(handOff->midi.push(m));
        RecordingProcessor processor;
        // Renders one buffer more than the row describes, so that leftovers or repeats would show
        // up in the last call.
        for (size_t b = 0; b <= c.blocks.size(); ++b) renderDeviceBuffer(*handOff, processor, c.frames);
        // Index b matches a buffer because these lengths, 64 frames at most, each fit in a single
        // process call.
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            SCOPED_TRACE(b);
            EXPECT_EQ(processor.calls[b].points, c.blocks[b].points);
            std::vector<Note> notes;
            for (const Event& e : processor.calls[b].events) notes.push_back({pitchOf(e), e.sampleOffset});
            EXPECT_EQ(notes, c.blocks[b].notes);
        }
        // The last call belongs to the extra buffer, which must find nothing left.
        EXPECT_TRUE(processor.calls.back().points.empty());
        EXPECT_TRUE(processor.calls.back().events.empty());
    }
}

TEST(HandOff, ManyEditsOfOneParameterArriveAsItsLastValue) {
    auto handOff = std::make_unique<HandOff>();
    Handler handler(handOff->edits);
    RecordingProcessor processor;
    // A buffer before any edit shows that untouched parameters produce no points.
    renderDeviceBuffer(*handOff, processor, 128);
    // The last step, i = 2000, gives exactly 0.5, the one value expected to arrive out of 2000.
    for (int i = 1; i <= 2000; ++i) ASSERT_EQ(handler.performEdit(kParamTone, i / 2000.0 * 0.5), Steinberg::kResultOk);
    ASSERT_EQ(handler.performEdit(kParamPerspective, 1.0), Steinberg::kResultOk);
    ASSERT_TRUE(handOff->midi.push(midiMessage(0xB0, 67, 127)));
    renderDeviceBuffer(*handOff, processor, 128);
    // Reading a value uses it up, so this buffer must not receive the edits again.
    renderDeviceBuffer(*handOff, processor, 128);
    ASSERT_EQ(processor.calls.size(), 3u);
    EXPECT_TRUE(processor.calls[0].points.empty());
    // The editor's values come first, in id order, then the MIDI controllers.
    EXPECT_EQ(processor.calls[1].points, (std::vector<ReceivedPoint>{
                                             {kParamTone, 0, 0.5}, {kParamPerspective, 0, 1.0}, {kParamSoftPedal, 0, 1.0}}));
    EXPECT_TRUE(processor.calls[2].points.empty());
}

TEST(HandOff, OnlyTheFirstSubBlockOfALongRequestGetsTheInputs) {
    auto handOff = std::make_unique<HandOff>();
    Handler handler(handOff->edits);
    handler.performEdit(kParamBody, 0.25);
    handOff->midi.push(midiMessage(0x90, 64, 90));
    RecordingProcessor processor;
    // 2548 frames are split into 1024, 1024 and 500, which makes three process calls from one
    // request.
    renderDeviceBuffer(*handOff, processor, 2548);
    handOff->midi.push(midiMessage(0x80, 64, 0));
    renderDeviceBuffer(*handOff, processor, 1024);

    struct Expected { int32 frames; size_t points; size_t events; };
    // The first three rows belong to the long request and the fourth to the next one. The note-off
    // was pushed between them, so it arrives in row four and without the edit, which was already
    // delivered.
    const Expected expected[] = {{1024, 1, 1}, {1024, 0, 0}, {500, 0, 0}, {1024, 0, 1}};
    // Has to stop the test on a mismatch, because the loop indexes `calls` by the expected rows.
    ASSERT_EQ(processor.calls.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const Steinberg::Vst::ProcessData& d = processor.calls[i].data;
        EXPECT_EQ(d.numSamples, expected[i].frames);
        EXPECT_EQ(processor.calls[i].points.size(), expected[i].points);
        EXPECT_EQ(processor.calls[i].events.size(), expected[i].events);
        // The settings from here on must be the same in every sub-block, not just in the one that
        // carries inputs.
        EXPECT_EQ(d.processMode, Steinberg::Vst::kRealtime);
        EXPECT_EQ(d.symbolicSampleSize, Steinberg::Vst::kSample32);
        EXPECT_EQ(d.numInputs, 0);
        EXPECT_EQ(d.numOutputs, 1);
        EXPECT_EQ(d.outputParameterChanges, nullptr);
        EXPECT_EQ(d.outputEvents, nullptr);
        EXPECT_EQ(d.processContext, nullptr);
    }
    EXPECT_EQ(processor.calls[3].events[0].type, Event::kNoteOffEvent);
}

TEST(HandOff, AFullMidiRingRefusesTheNewestAndTakesMessagesAgainOnceRead) {
    auto handOff = std::make_unique<HandOff>();
    RecordingProcessor processor;
    // Several laps round the ring, each filled to the brim with pedal steps, each step
    // a frame after the one before; a block takes one queue's worth of them.
    std::uint32_t step = 0;
    // Both counters run on across the laps. `step` counts what was pushed and `taken` what was
    // read, so `taken` also tells which pedal value has to come next.
    std::uint32_t taken = 0;
    for (int lap = 0; lap < 3; ++lap) {
        for (std::uint32_t i = 0; i < MidiRing::kCapacity; ++i)
            ASSERT_TRUE(handOff->midi.push(midiMessage(0xB0, 64, step++ % 128)));
        // The refused push must leave the parked messages alone; the value check below would
        // reveal a lost or overwritten one.
        EXPECT_FALSE(handOff->midi.push(midiMessage(0x90, 60, 100)));
        // The count at the end of the lap covers this lap's blocks only.
        processor.calls.clear();
        while (taken < step) {
            renderDeviceBuffer(*handOff, processor, 1024);
            const std::vector<ReceivedPoint>& points = processor.calls.back().points;
            // Without a point `taken` would not advance and the loop would never end.
            ASSERT_FALSE(points.empty());
            for (size_t k = 0; k < points.size(); ++k, ++taken) {
                // Multiplying by the reciprocal can differ in the last bit from dividing by 127,
                // which matters when doubles are compared. For `taken` = 130 the pedal step is 2,
                // so the value is 2 times 1/127.
                const double value = (taken % 128) * (1.0 / 127.0);
                // Steps of the same parameter cannot share a frame, so the k-th point of a block
                // sits at offset k.
                ASSERT_EQ(points[k], (ReceivedPoint{kParamSustain, static_cast<int32>(k), value}));
            }
        }
        // Holds only if the capacity is a multiple of the points per queue; a remainder would take
        // one more block than this division gives.
        EXPECT_EQ(processor.calls.size(), MidiRing::kCapacity / HandOff::kPointsPerQueue);
    }
}

TEST(HandOff, SubBlocksOutsideOneToTheMostFramesMakeNoProcessCall) {
    auto handOff = std::make_unique<HandOff>();
    RecordingProcessor processor;
    float left[HandOff::kMaxSubBlockFrames];
    float right[HandOff::kMaxSubBlockFrames];
    // The arrays hold exactly the largest sub-block, so the last of these lengths would not fit
    // into them.
    for (int32 frames : {0, -5, HandOff::kMaxSubBlockFrames + 1}) handOff->processSubBlock(processor, frames, left, right);
    handOff->processSubBlock(processor, HandOff::kMaxSubBlockFrames, left, right);
    // The one call comes from the largest length, which is itself still allowed.
    ASSERT_EQ(processor.calls.size(), 1u);
    EXPECT_EQ(processor.calls[0].outputChannels, 2);
}

TEST(HandOff, TheAudioSideAndTheProducersAllocateNothing) {
    auto handOff = std::make_unique<HandOff>();
    Handler handler(handOff->edits);
    // A processor that reads its inputs without keeping them.
    struct ReadingProcessor : RecordingProcessor {
        // Replaces the recording version, so that storing calls does not add allocations of its
        // own to the count. The event is copied into a local on the stack.
        Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override {
            Event e = {};
            for (int32 i = 0; i < data.inputEvents->getEventCount(); ++i) data.inputEvents->getEvent(i, e);
            return Steinberg::kResultOk;
        }
    } processor;
    float left[HandOff::kMaxSubBlockFrames];
    float right[HandOff::kMaxSubBlockFrames];
    // Taken after the setup, which allocates. Everything up to the final comparison counts, so
    // keep allocating code, test helpers included, out of the loop.
    const std::size_t before = allocationCount();
    for (int block = 0; block < 4; ++block) {
        // Every third message is a pedal controller and the rest are note-ons, so both paths run.
        // The result is ignored because a ring that still holds messages may refuse some.
        for (std::uint32_t i = 0; i < MidiRing::kCapacity; ++i) handOff->midi.push(midiMessage(i % 3 == 0 ? 0xB0 : 0x90, 64, i % 128));
        for (Steinberg::Vst::ParamID id = 0; id < kParamCount; ++id) handler.performEdit(id, 0.5);
        // Inputs are prepared before each sub-block and for the same length, once with each value
        // of the flag.
        handOff->prepareProcessInputs(true, 1024);
        handOff->processSubBlock(processor, 1024, left, right);
        handOff->prepareProcessInputs(false, 512);
        handOff->processSubBlock(processor, 512, left, right);
    }
    EXPECT_EQ(allocationCount(), before);
}

TEST(Handler, AnswersAsAStaticObjectAndKeepsOnlyParameters) {
    ParameterSlots slots;
    Handler handler(slots);
    void* obj = nullptr;
    EXPECT_EQ(handler.queryInterface(Steinberg::Vst::IComponentHandler::iid, &obj), Steinberg::kResultOk);
    // The caller casts the untyped pointer back to the interface, so it has to be the address of
    // exactly that base.
    EXPECT_EQ(obj, static_cast<Steinberg::Vst::IComponentHandler*>(&handler));
    obj = nullptr;
    EXPECT_EQ(handler.queryInterface(Steinberg::FUnknown::iid, &obj), Steinberg::kResultOk);
    EXPECT_EQ(obj, static_cast<Steinberg::Vst::IComponentHandler*>(&handler));
    // `obj` still holds the pointer from the query before, so finding null proves that a refusal
    // clears it.
    EXPECT_EQ(handler.queryInterface(Steinberg::Vst::IAudioProcessor::iid, &obj), Steinberg::kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // Both calls answer 1 because references are not counted: the handler lives on the stack here
    // and must not delete itself.
    EXPECT_EQ(handler.addRef(), 1u);
    EXPECT_EQ(handler.release(), 1u);
    EXPECT_EQ(handler.beginEdit(kParamTone), Steinberg::kResultOk);
    EXPECT_EQ(handler.endEdit(kParamTone), Steinberg::kResultOk);
    EXPECT_EQ(handler.restartComponent(1), Steinberg::kResultOk);
    // `kParamCount` is one past the last id and so the first one to be refused.
    EXPECT_EQ(handler.performEdit(kParamCount, 0.5), Steinberg::kInvalidArgument);
    EXPECT_EQ(handler.performEdit(kParamPerspective, 0.5), Steinberg::kResultOk);
}

TEST(StandaloneHandOff, CarriesTheControllersEditsAndTheDriversShortMessagesToTheProcessor) {
    RecordingProcessor processor;
    gAudioProcessor = &processor;
    prepareProcessInputs(true, 300);  // whatever an earlier test left
    processor.calls.clear();

    gHandler.performEdit(kParamOutput, 0.75);
    parkMidiInput(kMidiInputData, midiMessage(0x90, 72, 127));
    parkMidiInput(0x3C1, midiMessage(0x90, 73, 127));  // an open notice, not data
    parkMidiInput(0x3C4, midiMessage(0x90, 74, 127));  // long data
    prepareProcessInputs(true, 300);
    processSubBlock(300);
    // With no processor set, the next sub-block must make no call, which the count of one below
    // confirms. It also keeps the global from pointing at a local that is about to be destroyed.
    gAudioProcessor = nullptr;
    processSubBlock(300);

    ASSERT_EQ(processor.calls.size(), 1u);
    EXPECT_EQ(processor.calls[0].data.numSamples, 300);
    EXPECT_EQ(processor.calls[0].outputChannels, 2);
    EXPECT_EQ(processor.calls[0].left, gOutputLeft);
    EXPECT_EQ(processor.calls[0].right, gOutputRight);
    EXPECT_EQ(processor.calls[0].points, (std::vector<ReceivedPoint>{{kParamOutput, 0, 0.75}}));
    // Only key 72 came in as short data; the two messages with other notice codes must leave no
    // event.
    ASSERT_EQ(processor.calls[0].events.size(), 1u);
    EXPECT_EQ(processor.calls[0].events[0].noteOn.pitch, 72);
}

} // namespace
} // namespace kiro::test
