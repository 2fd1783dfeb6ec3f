// Filling one device buffer: the request is cut into sub-blocks of at most
// kMaxSubBlockFrames, each rendered by the processor and converted into the device's
// encoding at its place in the buffer. Audio thread; allocates nothing.
#pragma once

#include <cstdint>

#include "hand_off.h"
#include "sample_conversion.h"

namespace kiro::standalone {

// The largest process call: the maxSamplesPerBlock the processor is set up with, and the
// length of the hand-off's output buffers.
inline constexpr uint32_t kMaxSubBlockFrames = HandOff::kMaxSubBlockFrames;

// Where the frames come from: the hand-off's calls before and for each sub-block (both
// given the sub-block's frames), and the two channel buffers (kMaxSubBlockFrames long) the
// processor writes.
struct SubBlockSource {
    void (*prepareInputs)(bool firstSubBlock, int32_t frames);
    void (*process)(int32_t frames);
    const float* left;
    const float* right;
};

void renderDeviceBuffer(const SubBlockSource& source, uint32_t frames, void* buffer, uint32_t channelCount,
                        SampleKind kind);

} // namespace kiro::standalone
