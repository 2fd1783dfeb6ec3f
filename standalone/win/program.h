// The program from start to end: single instance, COM, the plug-in core, the audio thread,
// the main window with the editor, the message loop, and the shut-down in reverse.
#pragma once

#include <windows.h>

namespace kiro::standalone {

// Returns the exit code: 0 after a normal run and when another instance is running, 1 when
// the program could not start (after the message "Kiro could not start.").
int runProgram(HINSTANCE instance, int showCommand);

} // namespace kiro::standalone
