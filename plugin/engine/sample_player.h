// Plays one attack transient from the transient sample table: two neighbouring velocity
// rows of a key block blended together, plus the second layer for key 104, resampled
// from 44.1 kHz by linear interpolation.
#pragma once

#include "engine/transient_samples.h"

#include <cstdint>

namespace kiro {

struct SamplePlayer {
    double position = 8192.0;  // read position in table frames; 8192 or more = finished
    double step = 1.0;         // 44100 / sample rate
    double rowBlend = 0.0;     // blend from velocity row `row` to `row` + 1
    double gain = 0.0;         // level of the main rows
    int32_t block = 0;         // key - 103 (0 to 4)
    int32_t row = 0;           // lower velocity row (0 or 1)
    double layer2Blend = 0.0;  // blend of the second-layer rows
    double layer2Gain = 0.0;   // level of the second layer (block 1 only)

    bool isPlaying() const { return position < kTransientSampleLength; }

    // Adds the transient to both buffers, times the layer gain; stops at the end of the table.
    void render(const float* table, float* left, float* right, int frames, double layerGain);
};

} // namespace kiro
