/*
 * Checks how one packed MIDI message becomes a VST 3 note event or a parameter point. A table
 * pairs messages with the expected result, and one loop sends each through the two classifying
 * functions and then through translateMidiMessage, which writes into a parameter change list and
 * an event list supplied by the caller. The helpers pointsOf and eventsOf read both lists back, so
 * a case also shows that nothing landed in the wrong one. A second test uses very small lists to
 * pin down what happens when they run full, and there the order of the calls matters because each
 * one uses up room.
 */
#include "midi_translation.h"

#include <gtest/gtest.h>

#include "recording_processor.h"
#include "shell/parameter_ids.h"

namespace kiro::test {
namespace {

using Steinberg::Vst::Event;

// The result expected of one message. Both note kinds go to the event list, kPoint goes to the
// parameter changes, and kNothing must leave both empty.
enum class Outcome { kNothing, kNoteOn, kNoteOff, kPoint };

// The defaults let a row stop early: a kNothing row gives no fields after the outcome, and a note
// row leaves out id and value. A point row has to fill the three note fields with zeros to reach
// id and value, because the initialisers are positional.
struct TranslationCase {
    const char* what;
    std::uint32_t message;
    Outcome outcome;
    int channel = 0;     // notes
    int pitch = 0;       // notes
    float velocity = 0;  // notes
    Steinberg::Vst::ParamID id = 0;  // points
    double value = 0;                // points
};

// Expected numbers are compared without tolerance, so they are written as a multiplication by the
// reciprocal, in float for velocities and in double for points. Writing 100 / 127.0f instead could
// differ in the last bit. The low four bits of a note's status byte are its channel: 0x9F gives
// channel 15. The sustain rows on 0xB0 and 0xB5 expect the same parameter, so the channel of a
// controller has no influence.
const TranslationCase kCases[] = {
    {"note-on", midiMessage(0x90, 60, 100), Outcome::kNoteOn, 0, 60, 100 * (1.0f / 127.0f)},
    {"note-on keeps its channel", midiMessage(0x9F, 21, 127), Outcome::kNoteOn, 15, 21, 1.0f},
    {"note-on of velocity 0 is a note-off", midiMessage(0x99, 60, 0), Outcome::kNoteOff, 9, 60, 0.0f},
    {"note-off", midiMessage(0x83, 108, 64), Outcome::kNoteOff, 3, 108, 64 * (1.0f / 127.0f)},
    {"sustain fully down", midiMessage(0xB0, 64, 127), Outcome::kPoint, 0, 0, 0, kParamSustain, 1.0},
    {"sustain half down", midiMessage(0xB5, 64, 64), Outcome::kPoint, 0, 0, 0, kParamSustain, 64 * (1.0 / 127.0)},
    {"sustain up", midiMessage(0xB0, 64, 0), Outcome::kPoint, 0, 0, 0, kParamSustain, 0.0},
    {"sostenuto", midiMessage(0xB1, 66, 127), Outcome::kPoint, 0, 0, 0, kParamSostenuto, 1.0},
    {"soft pedal", midiMessage(0xB2, 67, 1), Outcome::kPoint, 0, 0, 0, kParamSoftPedal, 1.0 / 127.0},
    {"all notes off", midiMessage(0xB0, 123, 0), Outcome::kPoint, 0, 0, 0, kParamAllNotesOff, 0.0},
    {"all sound off of any value", midiMessage(0xB0, 120, 0), Outcome::kPoint, 0, 0, 0, kParamAllSoundOff, 1.0},
    {"another controller", midiMessage(0xB0, 7, 100), Outcome::kNothing},
    {"polyphonic aftertouch", midiMessage(0xA0, 60, 50), Outcome::kNothing},
    {"program change", midiMessage(0xC0, 5, 0), Outcome::kNothing},
    {"channel pressure", midiMessage(0xD0, 90, 0), Outcome::kNothing},
    {"pitch bend", midiMessage(0xE0, 0, 64), Outcome::kNothing},
    {"timing clock", midiMessage(0xF8, 0, 0), Outcome::kNothing},
    {"song position", midiMessage(0xF2, 10, 20), Outcome::kNothing},
};

TEST(MidiTranslation, TurnsEachMessageIntoItsEventOrPointAtTheOffsetGiven) {
    constexpr Steinberg::int32 kOffset = 17;
    for (const TranslationCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const bool note = c.outcome == Outcome::kNoteOn || c.outcome == Outcome::kNoteOff;
        EXPECT_EQ(midiMessageIsNote(c.message), note);
        // A message without a parameter gives -1, and that includes notes.
        EXPECT_EQ(midiMessageParameter(c.message), c.outcome == Outcome::kPoint ? static_cast<int>(c.id) : -1);
        // Both lists are made anew for each case, so the counts below concern this message alone.
        Steinberg::Vst::ParameterChanges changes(16);
        Steinberg::Vst::EventList events(512);
        // True is expected even for messages that add nothing: the result tells whether room was
        // lacking, not whether something was written.
        EXPECT_TRUE(translateMidiMessage(c.message, kOffset, changes, events));
        const std::vector<ReceivedPoint> points = pointsOf(&changes);
        const std::vector<Event> added = eventsOf(&events);
        if (c.outcome == Outcome::kPoint) {
            EXPECT_TRUE(added.empty());
            // A fatal assertion, since the next line indexes the vector. It ends the whole test,
            // so the rows after a failing one are not run.
            ASSERT_EQ(points.size(), 1u);
            EXPECT_EQ(points[0], (ReceivedPoint{c.id, kOffset, c.value}));  // exactly
            continue;
        }
        EXPECT_TRUE(points.empty());
        if (c.outcome == Outcome::kNothing) {
            EXPECT_TRUE(added.empty());
            continue;
        }
        ASSERT_EQ(added.size(), 1u);
        const Event& e = added[0];
        EXPECT_EQ(e.busIndex, 0);
        EXPECT_EQ(e.sampleOffset, kOffset);
        if (c.outcome == Outcome::kNoteOn) {
            // The type is asserted before the fields are read because noteOn and noteOff share
            // storage in the event's union.
            ASSERT_EQ(e.type, Event::kNoteOnEvent);
            EXPECT_EQ(e.noteOn.channel, c.channel);
            EXPECT_EQ(e.noteOn.pitch, c.pitch);
            EXPECT_EQ(e.noteOn.velocity, c.velocity);
            // In VST 3 a note id of -1 means that none is given, so a note-off is matched by
            // channel and pitch.
            EXPECT_EQ(e.noteOn.noteId, -1);
        } else {
            ASSERT_EQ(e.type, Event::kNoteOffEvent);
            EXPECT_EQ(e.noteOff.channel, c.channel);
            EXPECT_EQ(e.noteOff.pitch, c.pitch);
            EXPECT_EQ(e.noteOff.velocity, c.velocity);
            EXPECT_EQ(e.noteOff.noteId, -1);
        }
    }
}

TEST(MidiTranslation, AMessageFindingNoRoomAddsNothingWhileOthersStillFit) {
    Steinberg::Vst::ParameterChanges changes(2, 3);  // two queues of three points
    Steinberg::Vst::EventList events(1);
    ASSERT_TRUE(translateMidiMessage(midiMessage(0x90, 60, 100), 0, changes, events));
    // The single event slot is held by the note-on, so the note-off is refused and the count below
    // stays at 1.
    EXPECT_FALSE(translateMidiMessage(midiMessage(0x80, 60, 0), 1, changes, events));
    EXPECT_EQ(events.getEventCount(), 1);
    for (Steinberg::int32 offset = 0; offset < 3; ++offset)
        EXPECT_TRUE(translateMidiMessage(midiMessage(0xB0, 64, 127), offset, changes, events));
    // The sustain queue is full: a new offset finds no room, an offset it has replaces.
    EXPECT_FALSE(translateMidiMessage(midiMessage(0xB0, 64, 0), 3, changes, events));
    // Offset 2 already holds 1.0 from the loop. The pedal-up overwrites it, which is why the final
    // list shows 0.0 there and still three sustain points.
    EXPECT_TRUE(translateMidiMessage(midiMessage(0xB0, 64, 0), 2, changes, events));
    EXPECT_TRUE(translateMidiMessage(midiMessage(0xB0, 67, 127), 3, changes, events));
    // Both queues are taken: a third parameter finds none.
    EXPECT_FALSE(translateMidiMessage(midiMessage(0xB0, 66, 127), 3, changes, events));
    // Pitch bend yields neither event nor point, so it succeeds even with every event slot and
    // queue taken.
    EXPECT_TRUE(translateMidiMessage(midiMessage(0xE0, 0, 64), 3, changes, events));
    EXPECT_EQ(pointsOf(&changes), (std::vector<ReceivedPoint>{{kParamSustain, 0, 1.0},
                                                              {kParamSustain, 1, 1.0},
                                                              {kParamSustain, 2, 0.0},
                                                              {kParamSoftPedal, 3, 1.0}}));
}

} // namespace
} // namespace kiro::test
