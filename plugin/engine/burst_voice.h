// A low-frequency thump of the key-transient layer: 24 sine oscillators between 20 and
// 200 Hz in three groups of eight, whose two amplitudes per group (first four, last four
// oscillators) follow straight envelope segments planned from the burst target tables.
// Pool A (soft notes on keys 91 to 101) plays five segments, pool B (keys 106 to 108)
// twelve. A voice can be damped and can crossfade from the sound it replaced.
#pragma once

#include "engine/dsp_math.h"

#include <cstdint>

namespace kiro {

struct BurstVoice {
    static constexpr int kOscillators = 24;
    static constexpr int kGroups = 3;
    static constexpr int kSegmentsA = 5;   // segment index at which a pool-A voice has ended
    static constexpr int kSegmentsB = 12;  // the same for pool B

    uint8_t poolB = 0;
    double lastLeft = 0.0;
    double lastRight = 0.0;
    double fadeFromLeft = 0.0;
    double fadeFromRight = 0.0;
    int32_t fadeLength = 0;
    int32_t fadeCount = 0;
    double level = 1.0;
    int32_t dampHold = 0;
    int32_t frameCount = 0;
    double dampGain = 1.0;
    double dampTarget = 1.0;  // 1.0 or more: no damping
    double dampCoef = 1.0;
    double groupAmp[kGroups][2] = {};
    double groupStep[kGroups][2] = {};
    int32_t segmentFrames = 0;
    int32_t segment = 0;
    int32_t sampleRateInt = 0;
    int32_t type = 0;
    int32_t row = 0;
    double yPrev[kOscillators] = {};
    double y[kOscillators] = {};
    double coef[kOscillators] = {};

    // Segment index at which this voice has ended.
    int32_t endSegment() const { return poolB ? kSegmentsB : kSegmentsA; }
    bool isSounding() const { return segment < endSegment() || segmentFrames != 0; }

    // Sets up the oscillators of a freshly defaulted voice (poolB already set). serial is
    // the pool cursor before its advance, modulo 65536; it also picks a provisional type
    // and row that the caller overwrites.
    void start(int serial, int sampleRate);
    // Plans the next envelope segment: its length and the per-frame amplitude steps.
    void nextSegment();
    // Adds the voice to both buffers, gain applied; stops early once the voice has ended.
    void render(float* left, float* right, int frames, float gain);
};

} // namespace kiro
