// A host's first use of the plug-in, as blocks of events and sustain points, for counting
// the page faults of the first blocks (the shell's test and the fault benchmark):
//   first kWindowBlocks blocks: the sustain pedal down and a five-note chord, released
//                               under the pedal;
//   from kLaterWindowStart:     new keys from the bottom to the top of the keyboard at
//                               velocities from soft to loud, the pedal lifted before and
//                               put down again halfway, so that note-on reaches rows of its
//                               per-key tables not read before.
// Blocks of kBlockFrames at 48000 Hz.
#pragma once

#include <utility>
#include <vector>

#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/vsttypes.h"

namespace kiro::test {

inline constexpr Steinberg::int32 kFirstUseBlockFrames = 256;
inline constexpr int kFirstUseWindowBlocks = 50;
inline constexpr int kFirstUseLaterWindowStart = 100;
inline constexpr int kFirstUseBlocks = kFirstUseLaterWindowStart + kFirstUseWindowBlocks;

// What one block carries.
struct FirstUseBlock {
    std::vector<Steinberg::Vst::Event> events;
    std::vector<std::pair<Steinberg::int32, double>> sustainPoints;  // offset, value
};

inline Steinberg::Vst::Event firstUseNote(bool on, Steinberg::int32 offset, Steinberg::int16 key, float velocity) {
    Steinberg::Vst::Event e{};
    e.type = on ? Steinberg::Vst::Event::kNoteOnEvent : Steinberg::Vst::Event::kNoteOffEvent;
    e.sampleOffset = offset;
    if (on) {
        e.noteOn = {0, key, 0.0f, velocity, 0, -1};
    } else {
        e.noteOff = {0, key, velocity, -1, 0.0f};
    }
    return e;
}

inline std::vector<FirstUseBlock> firstUseScore() {
    std::vector<FirstUseBlock> score(kFirstUseBlocks);
    // The chord under the pedal, released with the pedal still down.
    score[0].sustainPoints.push_back({0, 1.0});
    const Steinberg::int16 chord[5] = {48, 55, 60, 64, 67};
    const float chordVelocities[5] = {0.62f, 0.55f, 0.7f, 0.6f, 0.5f};
    for (int i = 0; i < 5; ++i) {
        score[0].events.push_back(firstUseNote(true, 3 * i, chord[i], chordVelocities[i]));
        score[30].events.push_back(firstUseNote(false, 40, chord[i], 0.5f));
    }
    score[70].sustainPoints.push_back({10, 0.0});
    // New keys, one every other block, each held for three blocks.
    for (int n = 0; n < kFirstUseWindowBlocks / 2; ++n) {
        const int block = kFirstUseLaterWindowStart + 2 * n;
        const auto key = static_cast<Steinberg::int16>(22 + (n * 85) / (kFirstUseWindowBlocks / 2 - 1) + (n % 2));
        const float velocity = 0.12f + 0.84f * static_cast<float>((n * 7) % 25) / 24.0f;
        score[block].events.push_back(firstUseNote(true, 17 * n % 200, key, velocity));
        if (block + 3 < kFirstUseBlocks) score[block + 3].events.push_back(firstUseNote(false, 60, key, 0.5f));
    }
    score[kFirstUseLaterWindowStart + kFirstUseWindowBlocks / 2].sustainPoints.push_back({100, 1.0});
    return score;
}

} // namespace kiro::test
