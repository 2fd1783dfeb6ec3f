/*
 * Defines the objects shared between the threads and forwards the free functions to the one
 * HandOff.
 */
#include "standalone_hand_off.h"

namespace kiro {

HandOff gHandOff;
// Must stay below gHandOff: objects in one source file are initialised in order of definition, and
// this one takes its edits.
Handler gHandler{gHandOff.edits};
float gOutputLeft[HandOff::kMaxSubBlockFrames] = {};
float gOutputRight[HandOff::kMaxSubBlockFrames] = {};
Steinberg::Vst::IAudioProcessor* gAudioProcessor = nullptr;

void prepareProcessInputs(bool firstSubBlock, Steinberg::int32 frames) {
    gHandOff.prepareProcessInputs(firstSubBlock, frames);
}

void processSubBlock(Steinberg::int32 frames) {
    if (gAudioProcessor) gHandOff.processSubBlock(*gAudioProcessor, frames, gOutputLeft, gOutputRight);
}

void parkMidiInput(unsigned driverMessage, std::uintptr_t param1) {
    if (driverMessage == kMidiInputData) gHandOff.midi.push(static_cast<std::uint32_t>(param1));
}

} // namespace kiro
