// Short sounds that belong to particular keys and velocities, played on top of the string
// sound: sampled attack transients for the loud top keys 103 to 107, a two-tone ping for
// key 99, and low thumps for soft notes on keys 91 to 101 (burst pool A) and for keys 106
// to 108 (burst pool B). Every kind lives in a fixed pool with a round-robin cursor; a new
// sound takes the next slot and replaces what played there.
//
// The processor owns one KeyTransients record and passes the engine's sample rate to
// trigger and the layer gain (Output squared / 0.49) to render. A freshly constructed
// record holds every voice in its construction state; nothing sounds until a trigger.
#pragma once

#include "engine/burst_voice.h"
#include "engine/ping_voice.h"
#include "engine/sample_player.h"

#include <array>
#include <cstdint>

namespace kiro {

struct KeyTransients {
    std::array<BurstVoice, 32> burstVoicesA;
    std::array<PingVoice, 16> pingVoices;
    std::array<SamplePlayer, 32> samplePlayers;
    uint32_t samplePlayerCursor = 0;
    uint32_t pingVoiceCursor = 0;
    uint32_t burstCursorB = 0;
    std::array<BurstVoice, 16> burstVoicesB;
    uint32_t burstCursorA = 0;
    // The voices of each pool that may sound, bit i for voice i: set when a trigger starts
    // the voice, cleared once render finds it ended, so that render visits only these. All
    // set at first, as a voice's construction state counts as sounding.
    uint32_t mayPlayBurstA = ~0u;
    uint32_t mayPlaySample = ~0u;
    uint32_t mayPlayPing = 0xffffu;
    uint32_t mayPlayBurstB = 0xffffu;

    // Starts the transient voices that key and velocity (0 to 1) call for. sampleRate is the
    // engine's rate; rates below kMinSampleRate count as that rate.
    void trigger(int key, float velocity, double sampleRate);
    // Adds every sounding transient voice to both buffers, times the layer gain.
    void render(float* left, float* right, int frames, double gain);
    // Silences every voice and rewinds the cursors.
    void reset();
};

} // namespace kiro
