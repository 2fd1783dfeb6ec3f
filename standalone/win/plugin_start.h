// Start and end of the plug-in core in the program: binding it and restoring the state
// file before the audio thread starts, saving the state after the audio thread has been
// joined.
#pragma once

#include <string>

namespace kiro::standalone {

// Binds the processor and the controller (plugin_binding.h) and starts them from the
// state file. False when the core cannot start.
bool startPlugin();

// Writes the processor's current state over the state file; when the state cannot be
// taken or written, the file stays as it was.
void saveStandaloneState();
bool saveProcessorStateTo(const std::wstring& path);

} // namespace kiro::standalone
