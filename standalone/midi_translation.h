// One short MIDI message turned into what the processor takes: a note event, or a point
// of one of the pedal and "all off" parameters, at a given sample offset.
#pragma once

#include <cstdint>

#include "public.sdk/source/vst/hosting/eventlist.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"

namespace kiro {

// Whether a packed message stands for a note event (note-on or note-off).
bool midiMessageIsNote(std::uint32_t message);
// The parameter a packed message sets a point of (the mapped controllers); -1 for none.
Steinberg::int32 midiMessageParameter(std::uint32_t message);

// Adds what the packed message (status byte in bits 0 to 7, data bytes in bits 8 to 15
// and 16 to 23) stands for, at sampleOffset:
//   note-on (0x9n) with velocity > 0       note-on event
//   note-on with velocity 0, note-off (0x8n) note-off event
//   controllers 64, 66, 67, 123 (0xBn)       a point of value data2 / 127 for the sustain,
//                                            sostenuto, soft-pedal, all-notes-off parameter
//   controller 120                           a point of 1.0 for the all-sound-off parameter
// Other controllers, aftertouch, program change, pitch bend and system messages add
// nothing. False when the message needs room that is not there (a note with the event
// list full, a point with no queue or a full queue); nothing is added then, so the
// message can wait for the next block. A point at an offset where its parameter already
// has one replaces that point's value. Allocates nothing.
bool translateMidiMessage(std::uint32_t message, Steinberg::int32 sampleOffset,
                          Steinberg::Vst::ParameterChanges& changes, Steinberg::Vst::EventList& events);

} // namespace kiro
