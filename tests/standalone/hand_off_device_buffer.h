// One device buffer rendered through the hand-off as the audio thread renders it: in
// sub-blocks of at most HandOff::kMaxSubBlockFrames, the inputs drained before the first.
#pragma once

#include <algorithm>

#include "hand_off.h"

namespace kiro::test {

// `taken` sees the hand-off's inputs of each sub-block before its process call.
template <class Taken>
void renderDeviceBuffer(HandOff& handOff, Steinberg::Vst::IAudioProcessor& processor, Steinberg::int32 frames,
                        Taken&& taken) {
    static float left[HandOff::kMaxSubBlockFrames];
    static float right[HandOff::kMaxSubBlockFrames];
    for (Steinberg::int32 offset = 0; offset < frames; offset += HandOff::kMaxSubBlockFrames) {
        const Steinberg::int32 subBlock = std::min(frames - offset, HandOff::kMaxSubBlockFrames);
        handOff.prepareProcessInputs(offset == 0, subBlock);
        taken(handOff);
        handOff.processSubBlock(processor, subBlock, left, right);
    }
}

inline void renderDeviceBuffer(HandOff& handOff, Steinberg::Vst::IAudioProcessor& processor, Steinberg::int32 frames) {
    renderDeviceBuffer(handOff, processor, frames, [](HandOff&) {});
}

} // namespace kiro::test
