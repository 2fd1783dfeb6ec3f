// Keeping the plug-in's processor at the output device's sample rate. The processor stays
// set up, active and processing from one audio session to the next while the rate holds,
// so a device change at the same rate does not reset the sound. Audio thread only.
#pragma once

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

namespace kiro::standalone {

// When activeRate (0 = not active) differs from deviceRate: stops and deactivates the
// processor if it was active, sets it up for real-time 32-bit blocks of at most 1024
// frames at deviceRate, activates it, starts processing, and stores deviceRate in
// activeRate. Otherwise makes no call.
void bringProcessorToRate(Steinberg::Vst::IComponent& component, Steinberg::Vst::IAudioProcessor& processor,
                          double& activeRate, double deviceRate);

// When the processor is active: stops processing, deactivates it and sets activeRate to 0.
void deactivateProcessor(Steinberg::Vst::IComponent& component, Steinberg::Vst::IAudioProcessor& processor,
                         double& activeRate);

} // namespace kiro::standalone
