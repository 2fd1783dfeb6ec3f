/*
 * Passes the message code and first parameter of a WinMM input callback to parkMidiInput.
 */
#include "win/midi_input_callback.h"

#include "standalone_hand_off.h"

namespace kiro {

static_assert(kMidiInputData == MIM_DATA);

void CALLBACK midiInputCallback(HMIDIIN, UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
    parkMidiInput(message, param1);
}

} // namespace kiro
