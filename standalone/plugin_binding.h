// The plug-in core inside the standalone program: the processor and the controller made
// through the program's own class factory, initialised, connected and given their buses,
// as a host would; the instrument state handed in at start and taken out at exit; and
// everything released again at the end.
//
// Main thread only. While the audio thread runs, gComponent and gAudioProcessor belong to
// it: the state is restored before that thread starts and taken after it has been joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace Steinberg::Vst {
class HostApplication;
}

namespace kiro::standalone {

// Filled by bindPlugin; connections may stay null. Each holds one reference.
extern Steinberg::Vst::HostApplication* gHostApplication;  // made once, never freed
extern Steinberg::Vst::IComponent* gComponent;
extern Steinberg::Vst::IEditController* gEditController;
extern Steinberg::Vst::IAudioProcessor* gAudioProcessor;
extern Steinberg::Vst::IConnectionPoint* gComponentConnection;
extern Steinberg::Vst::IConnectionPoint* gControllerConnection;

// A state file is read up to this many bytes; the rest is never passed on.
inline constexpr std::size_t kStateFileReadLimit = 4096;

// Creates, initialises and connects the processor and the controller through
// GetPluginFactory, installs `handler` as the controller's component handler and activates
// the event input and the stereo output. False when the core cannot start: no factory, no
// class of category "Audio Module Class", a failed createInstance, initialize or
// getControllerClassId, or no IAudioProcessor. What was made stays for releasePlugin.
bool bindPlugin(Steinberg::Vst::IComponentHandler* handler);

// Hands the bytes of the state file (possibly none) to the processor, then the processor's
// actual state to the controller, so that the controller always starts with the values
// the processor has. A rejected blob leaves the processor's defaults.
void restoreProcessorState(const std::vector<std::uint8_t>& fileBytes);

// The processor's state blob, or nothing when there is no processor or getState fails.
std::optional<std::vector<std::uint8_t>> currentProcessorState();

// Disconnects the processor side first, then the controller side, then releases the
// connections, the processor interface, the component handler, terminates and releases
// the controller and the component. Every global is null afterwards.
void releasePlugin();

} // namespace kiro::standalone
