// A pianist's MIDI stream as an input delivers it, and a device with a clock that plays it
// through the standalone's hand-off: before each device buffer the messages that arrived
// by its start are parked in the MIDI ring (as the driver's callback parks them), then the
// buffer is rendered in sub-blocks as the audio thread renders it. The tally tells how
// long notes waited and what the ring dropped. Shared by the hand-off's tests and its
// benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "hand_off.h"
#include "hand_off_device_buffer.h"
#include "midi_translation.h"

namespace kiro::test {

inline constexpr double kPerformanceRate = 48000.0;

struct ArrivingMidiMessage {
    std::int64_t frame;  // when the input delivers it, at kPerformanceRate from the start
    std::uint32_t message;  // packed as WinMM delivers it
};

inline bool isNoteOffMessage(std::uint32_t message) {
    return (message & 0xF0) == 0x80 || ((message & 0xF0) == 0x90 && ((message >> 16) & 0x7F) == 0);
}

// `seconds` of playing over a sustain pedal that never rests: a note-on every 50 ms (20 a
// second) on keys 36 to 95 at velocities 40 to 109, each released 150 to 400 ms later
// (half of the releases as note-ons of velocity 0), and the pedal (controller 64) moving
// one step every 3 ms, from up to fully down and back in 0.76 s. Notes start only in the
// first `seconds` - 0.5 s, so every note is released before the end. In arrival order;
// the same stream on every call.
inline std::vector<ArrivingMidiMessage> pedalledPerformance(int seconds) {
    constexpr std::int64_t kNoteSpacing = 2400;  // 50 ms
    constexpr std::int64_t kPedalStep = 144;     // 3 ms
    const auto end = static_cast<std::int64_t>(seconds * kPerformanceRate);
    std::vector<ArrivingMidiMessage> messages;
    std::minstd_rand random(20240611u);
    const auto pick = [&random](std::uint32_t lowest, std::uint32_t count) {
        return lowest + static_cast<std::uint32_t>(random() % count);
    };
    bool asNoteOn = false;
    for (std::int64_t onset = 0; onset + 24000 <= end; onset += kNoteSpacing) {
        const std::uint32_t key = pick(36, 60);
        messages.push_back({onset, 0x90u | (key << 8) | (pick(40, 70) << 16)});
        const std::int64_t release = onset + pick(7200, 12001);  // 150 to 400 ms
        messages.push_back({release, (asNoteOn ? 0x90u : 0x80u) | (key << 8) | ((asNoteOn ? 0u : 64u) << 16)});
        asNoteOn = !asNoteOn;
    }
    for (std::int64_t step = 0; step * kPedalStep < end; ++step) {
        const std::int64_t phase = step % 254;  // 0 to 127 and back
        const auto value = static_cast<std::uint32_t>(phase < 127 ? phase + 1 : 254 - phase);
        messages.push_back({step * kPedalStep + 7, 0xB0u | (64u << 8) | (value << 16)});
    }
    std::stable_sort(messages.begin(), messages.end(),
                     [](const ArrivingMidiMessage& a, const ArrivingMidiMessage& b) { return a.frame < b.frame; });
    return messages;
}

struct PerformanceTally {
    std::int64_t worstNoteWait = 0;  // frames from a note's arrival to the start of the buffer that plays it
    std::size_t notesParked = 0;
    std::size_t notesPlayed = 0;
    std::size_t dropped = 0;          // messages the full ring refused
    std::size_t droppedNoteOffs = 0;  // of them
};

// Plays device buffers of `bufferFrames` through `handOff` into `processor` until every
// message of `stream` has arrived.
inline PerformanceTally playThroughHandOff(const std::vector<ArrivingMidiMessage>& stream, HandOff& handOff,
                                           Steinberg::Vst::IAudioProcessor& processor,
                                           Steinberg::int32 bufferFrames) {
    PerformanceTally tally;
    std::vector<std::int64_t> parkedNoteArrivals;  // of the notes in the ring, oldest first
    std::size_t nextArrival = 0;
    std::size_t nextMessage = 0;
    const std::int64_t end = stream.empty() ? 0 : stream.back().frame;
    for (std::int64_t start = 0; start <= end; start += bufferFrames) {
        for (; nextMessage < stream.size() && stream[nextMessage].frame <= start; ++nextMessage) {
            const ArrivingMidiMessage& m = stream[nextMessage];
            if (handOff.midi.push(m.message)) {
                if (midiMessageIsNote(m.message)) parkedNoteArrivals.push_back(m.frame);
            } else {
                ++tally.dropped;
                tally.droppedNoteOffs += isNoteOffMessage(m.message) ? 1 : 0;
            }
        }
        // Notes leave the ring in arrival order, so the k-th note played is the k-th parked.
        renderDeviceBuffer(handOff, processor, bufferFrames, [&](HandOff& taken) {
            for (Steinberg::int32 i = 0; i < taken.inputEvents.getEventCount(); ++i) {
                tally.worstNoteWait = std::max(tally.worstNoteWait, start - parkedNoteArrivals[nextArrival++]);
            }
        });
    }
    tally.notesParked = parkedNoteArrivals.size();
    tally.notesPlayed = nextArrival;
    return tally;
}

} // namespace kiro::test
