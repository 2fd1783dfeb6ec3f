// The extra modes turned through a run of frames at once, laid out mode by mode so that
// one frame turns several of them in a vector, and their additions to the channels
// added back in mode order. Three widths go with the partial bank's kernels (4-wide SSE,
// 8-wide AVX2, 16-wide AVX-512; see PartialBankKernel). Every lane goes through the same
// products and sums, each rounded on its own (no fused multiply-add), so all widths agree
// bit for bit.
#pragma once

#include <cstdint>

#include "engine/piano_engine.h"

namespace kiro {

// The modes of a run of frames: each mode's state, pole, gains, level and damping, in
// lanes padded with zeros to whole 16-wide vectors. While the onset ramps run, each frame
// has its own levels: early[i] for the modes before the split (those whose `early` mask is
// set), late[i] for the others.
struct SteadyExtraModes {
    static constexpr int32_t kModes = 20;  // room for all of them, rounded up to whole quads
    static constexpr int32_t kLanes = 32;  // kModes rounded up to whole 16-wide vectors
    float re[kLanes];
    float im[kLanes];
    float poleCos[kLanes];
    float poleSin[kLanes];
    float gains[4][kLanes];
    float level[kLanes];
    float damping[kLanes];
    uint32_t earlyMask[kLanes];  // all bits set for a mode before the split
    float early[kMaxChunkFrames];
    float late[kMaxChunkFrames];
};

// Whether any of the first modeCount modes is damped. Where none is, the runs leave out
// the product of each state with its damping: a product with 1 changes nothing (the
// renderer flushes subnormals to zero and treats them as zero together, so the sum it
// would scale is never subnormal), and each frame's chain of the modes' states is a
// product shorter.
inline bool extraModesDamped(const SteadyExtraModes& modes, int32_t modeCount) {
    for (int32_t m = 0; m < modeCount; ++m) {
        if (modes.damping[m] != 1.0f) {
            return true;
        }
    }
    return false;
}

// Where a run takes the modes' levels from: each frame's ramp levels, each mode's own
// level, or every level 1. A product with a level of 1 gives back the value it scales bit
// for bit (the value is a difference, never a subnormal where they flush to zero), so
// runs whose levels are all 1 leave the products out.
enum class ModeLevels { kRamps, kHeld, kOne };

// The levels of the first modeCount modes in a run with or without ramps.
inline ModeLevels modeLevelsOf(const SteadyExtraModes& modes, int32_t modeCount, bool ramps) {
    if (ramps) {
        return ModeLevels::kRamps;
    }
    for (int32_t m = 0; m < modeCount; ++m) {
        if (modes.level[m] != 1.0f) {
            return ModeLevels::kHeld;
        }
    }
    return ModeLevels::kOne;
}

// One row a frame: what each mode adds to a channel in that frame (lanes up to the mode
// count rounded up to a multiple of 4 are written).
using ExtraModeRows = float (*)[SteadyExtraModes::kModes];

// Rows of a few frames at a time, each a whole number of 16-wide vectors, so that no
// vector store into them straddles two cache lines.
struct ExtraModeBlockRows {
    static constexpr int32_t kStride = SteadyExtraModes::kLanes;
};

// Adds each frame's row to its channel value, mode after mode in mode order, one frame
// after the other.
template <int32_t kStride>
inline void addRowsOneByOne(const float (*added)[kStride], int32_t modeCount, float* channel, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        float d = channel[i];
        for (int32_t m = 0; m < modeCount; ++m) {
            d += added[i][m];
        }
        channel[i] = d;
    }
}

// Turns the first modeCount modes (1 to kModes) through `frames` frames, keeping each
// frame's row of additions to each channel; with `ramps` each frame's ramp levels weigh
// them, else each mode's level. The modes' states move on.
using ExtraModesTurn = void (*)(SteadyExtraModes& modes, ExtraModeRows addedA, ExtraModeRows addedB,
                                int32_t modeCount, int32_t frames, bool ramps);
// Adds each frame's row to its channel value, mode after mode in mode order.
using ExtraModesAdd = void (*)(const float (*added)[SteadyExtraModes::kModes], int32_t modeCount, float* channel,
                               int32_t frames);
// Both at once, a few frames at a time: turns the modes through `frames` frames and adds
// each frame's additions to channelA and channelB, as the two above would.
using ExtraModesTurnAndAdd = void (*)(SteadyExtraModes& modes, int32_t modeCount, float* channelA, float* channelB,
                                      int32_t frames, bool ramps);

void turnExtraModesSse(SteadyExtraModes& modes, ExtraModeRows addedA, ExtraModeRows addedB, int32_t modeCount,
                       int32_t frames, bool ramps);
void addExtraModesSse(const float (*added)[SteadyExtraModes::kModes], int32_t modeCount, float* channel,
                      int32_t frames);
void turnAndAddExtraModesSse(SteadyExtraModes& modes, int32_t modeCount, float* channelA, float* channelB,
                             int32_t frames, bool ramps);
// Only where the processor runs AVX2.
void turnExtraModesAvx2(SteadyExtraModes& modes, ExtraModeRows addedA, ExtraModeRows addedB, int32_t modeCount,
                        int32_t frames, bool ramps);
void addExtraModesAvx2(const float (*added)[SteadyExtraModes::kModes], int32_t modeCount, float* channel,
                       int32_t frames);
void turnAndAddExtraModesAvx2(SteadyExtraModes& modes, int32_t modeCount, float* channelA, float* channelB,
                              int32_t frames, bool ramps);
// Only where the processor runs AVX-512F.
void turnExtraModesAvx512(SteadyExtraModes& modes, ExtraModeRows addedA, ExtraModeRows addedB, int32_t modeCount,
                          int32_t frames, bool ramps);
void addExtraModesAvx512(const float (*added)[SteadyExtraModes::kModes], int32_t modeCount, float* channel,
                         int32_t frames);
void turnAndAddExtraModesAvx512(SteadyExtraModes& modes, int32_t modeCount, float* channelA, float* channelB,
                                int32_t frames, bool ramps);

} // namespace kiro
