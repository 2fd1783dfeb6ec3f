// What the editor and the MIDI inputs send to the processor, carried into the audio
// thread's process calls: the editor's newest parameter values, the parked MIDI messages,
// and the parameter changes and event list of the next process call, all of fixed size.
//
// Threads: the editor's edits arrive on the main thread (edits), MIDI messages on the
// drivers' callback threads (midi); everything else belongs to the audio thread, which
// neither allocates, nor locks, nor waits here.
#pragma once

#include "midi_ring.h"
#include "parameter_slots.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "public.sdk/source/vst/hosting/eventlist.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"

namespace kiro {

class HandOff {
public:
    static constexpr Steinberg::int32 kParameterQueues = 16;
    static constexpr Steinberg::int32 kPointsPerQueue = 64;
    static constexpr Steinberg::int32 kEventRoom = 512;
    static constexpr Steinberg::int32 kMaxSubBlockFrames = 1024;

    HandOff() = default;
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;

    // Audio thread, before every sub-block of a device buffer, of `frames`: empties the
    // parameter changes and the event list; before the first sub-block (firstSubBlock)
    // also fills them, the editor's values first (at offset 0), then every MIDI message
    // parked by now, each at the offset that has the processor take them in arrival order
    // (ArrivalOrderOffsets). Draining stops at the first message that finds no room (a
    // full event list or parameter queue) or no offset left in the sub-block; that message
    // and everything after it wait for the next device buffer.
    void prepareProcessInputs(bool firstSubBlock, Steinberg::int32 frames);

    // Audio thread: one process call of frames (1 to kMaxSubBlockFrames) into left and
    // right, with the parameter changes and events that prepareProcessInputs made. Frames
    // outside that range make no call. The result of process is not looked at.
    void processSubBlock(Steinberg::Vst::IAudioProcessor& processor, Steinberg::int32 frames, float* left,
                         float* right);

    // Once the audio thread has stopped, on the thread that took its place: the editor's
    // values still waiting reach the processor in one process call of no frames and no
    // output, the way hosts flush parameters, so that its state holds every edit. MIDI
    // messages stay parked: no note starts and no pedal moves. No call when no edit waits.
    void flushEdits(Steinberg::Vst::IAudioProcessor& processor);

    ParameterSlots edits;
    MidiRing midi;
    Steinberg::Vst::ParameterChanges inputParameterChanges{kParameterQueues, kPointsPerQueue};
    Steinberg::Vst::EventList inputEvents{kEventRoom};

private:
    // Empties the parameter changes and the event list.
    void clearInputs();
    // One process call of frames with the parameter changes and events, into output (none
    // when null).
    void process(Steinberg::Vst::IAudioProcessor& processor, Steinberg::int32 frames,
                 Steinberg::Vst::AudioBusBuffers* output);
};

} // namespace kiro
