// The WinMM input callback that every opened MIDI input delivers to (CALLBACK_FUNCTION,
// instance data 0). It parks short messages for the audio thread and ignores the rest.
#pragma once

#include <windows.h>
#include <mmsystem.h>

namespace kiro {

void CALLBACK midiInputCallback(HMIDIIN input, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

} // namespace kiro
