// The standalone program's one hand-off into its audio thread, and the entry points that
// the controller, the MIDI inputs and the audio thread use.
#pragma once

#include <cstdint>

#include "component_handler.h"
#include "hand_off.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace kiro {

extern HandOff gHandOff;
// The controller's component handler; it keeps the editor's edits in gHandOff.
extern Handler gHandler;
// The processor's output bus of every sub-block: frames 0 to frames - 1 after processSubBlock.
extern float gOutputLeft[HandOff::kMaxSubBlockFrames];
extern float gOutputRight[HandOff::kMaxSubBlockFrames];
// The processor that processSubBlock drives; set while the plug-in core is bound.
extern Steinberg::Vst::IAudioProcessor* gAudioProcessor;

// Audio thread, around every sub-block of a device buffer (HandOff).
void prepareProcessInputs(bool firstSubBlock, Steinberg::int32 frames);
void processSubBlock(Steinberg::int32 frames);

// What a MIDI input's driver callback passes on: the driver's message and its first
// parameter. Only short-message data (MIM_DATA) is kept, the packed message being the
// low 32 bits of param1. Any thread; never waits.
inline constexpr unsigned kMidiInputData = 0x3C3;
void parkMidiInput(unsigned driverMessage, std::uintptr_t param1);

} // namespace kiro
