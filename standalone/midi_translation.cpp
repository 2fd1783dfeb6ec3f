/*
 * Unpacks a short MIDI message by masks and shifts and turns it into at most one note event or one
 * parameter point. A static table look-up decides which controllers count, and both the query
 * functions and the translation use the same decoding of the status byte. The boolean result
 * speaks only of room: a message that stands for nothing is also reported as done, so false always
 * means nothing was added.
 */
#include "midi_translation.h"

#include "shell/parameter_ids.h"

namespace kiro {

using Steinberg::int16;
using Steinberg::int32;
using Steinberg::Vst::Event;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::ParamValue;

namespace {

constexpr float kVelocityScale = 1.0f / 127.0f;
constexpr double kControllerScale = 1.0 / 127.0;

bool addNote(Steinberg::Vst::EventList& events, int32 sampleOffset, Event::EventTypes type, int16 channel,
             int16 pitch, int32 data2) {
    // The list is checked before the event is built, because the result of addEvent below is not
    // looked at.
    if (events.getEventCount() >= events.getMaxEvents()) return false;
    Event e = {};
    e.busIndex = 0;
    e.sampleOffset = sampleOffset;
    e.type = type;
    const float velocity = static_cast<float>(data2) * kVelocityScale;
    if (type == Event::kNoteOnEvent) {
        e.noteOn.channel = channel;
        e.noteOn.pitch = pitch;
        e.noteOn.velocity = velocity;
        // In VST 3 a note id of -1 means that none is given, so a note-off is matched by channel
        // and pitch.
        e.noteOn.noteId = -1;
    } else {
        e.noteOff.channel = channel;
        e.noteOff.pitch = pitch;
        e.noteOff.velocity = velocity;
        e.noteOff.noteId = -1;
    }
    events.addEvent(e);
    return true;
}

bool addPoint(Steinberg::Vst::ParameterChanges& changes, int32 sampleOffset, ParamID id, ParamValue value) {
    int32 index = 0;
    Steinberg::Vst::IParamValueQueue* queue = changes.addParameterData(id, index);
    return queue && queue->addPoint(sampleOffset, value, index) == Steinberg::kResultOk;
}

// The parameter of a mapped controller; -1 for any other controller.
int32 parameterOfController(int32 controller) {
    // The position in the table is the offset from kFirstMappedParam, so the table and the
    // parameter ids must keep the same order.
    for (size_t i = 0; i < kMappedControllerNumbers.size(); ++i) {
        if (kMappedControllerNumbers[i] == controller) return kFirstMappedParam + static_cast<int32>(i);
    }
    return -1;
}

} // namespace

bool midiMessageIsNote(std::uint32_t message) {
    const std::uint32_t type = message & 0xF0;
    return type == 0x90 || type == 0x80;
}

int32 midiMessageParameter(std::uint32_t message) {
    return (message & 0xF0) == 0xB0 ? parameterOfController(static_cast<int32>((message >> 8) & 0x7F)) : -1;
}

bool translateMidiMessage(std::uint32_t message, int32 sampleOffset, Steinberg::Vst::ParameterChanges& changes,
                          Steinberg::Vst::EventList& events) {
    const std::uint32_t type = message & 0xF0;
    const auto channel = static_cast<int16>(message & 0x0F);
    const auto data1 = static_cast<int32>((message >> 8) & 0x7F);
    const auto data2 = static_cast<int32>((message >> 16) & 0x7F);
    switch (type) {
        case 0x90:
            return addNote(events, sampleOffset, data2 > 0 ? Event::kNoteOnEvent : Event::kNoteOffEvent, channel,
                           static_cast<int16>(data1), data2);
        case 0x80:
            return addNote(events, sampleOffset, Event::kNoteOffEvent, channel, static_cast<int16>(data1), data2);
        case 0xB0: {
            const int32 id = parameterOfController(data1);
            // True, not false: a caller that keeps refused messages for later would otherwise hold
            // this one for ever.
            if (id < 0) return true;
            // All-sound-off ignores its data byte, which may well be 0; a pedal at 64 gives 64 /
            // 127, about 0.504.
            const ParamValue value = id == kParamAllSoundOff ? 1.0 : data2 * kControllerScale;
            return addPoint(changes, sampleOffset, static_cast<ParamID>(id), value);
        }
        default:
            return true;
    }
}

} // namespace kiro
