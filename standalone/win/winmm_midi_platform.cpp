/*
 * Maps the MIDI platform interface onto WinMM input devices and the stored choice. An input is
 * opened, started and closed through an opaque handle, which is the HMIDIIN itself cast to another
 * type.
 */
#include "win/winmm_midi_platform.h"

#include <windows.h>
#include <mmsystem.h>

#include <cwchar>

#include "win/midi_choice_registry.h"
#include "win/midi_input_callback.h"

namespace kiro {

namespace {
HMIDIIN inputOf(MidiPlatform::InputHandle handle) {
    return reinterpret_cast<HMIDIIN>(handle);
}
} // namespace

std::uint32_t WinMmMidiPlatform::inputCount() {
    return midiInGetNumDevs();
}

bool WinMmMidiPlatform::inputName(std::uint32_t id, std::wstring& name) {
    MIDIINCAPSW caps = {};
    if (midiInGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return false;
    // The length is bounded by the array, so a name that fills it without a terminator is not read
    // past its end.
    name.assign(caps.szPname, wcsnlen(caps.szPname, MAXPNAMELEN));
    return true;
}

// The opened device delivers nothing until startInput; on failure the handle is left unchanged.
bool WinMmMidiPlatform::openInput(std::uint32_t id, InputHandle& handle) {
    HMIDIIN input = nullptr;
    if (midiInOpen(&input, id, reinterpret_cast<DWORD_PTR>(&midiInputCallback), 0, CALLBACK_FUNCTION) !=
        MMSYSERR_NOERROR) {
        return false;
    }
    handle = reinterpret_cast<InputHandle>(input);
    return true;
}

void WinMmMidiPlatform::startInput(InputHandle handle) {
    midiInStart(inputOf(handle));
}

void WinMmMidiPlatform::closeInput(InputHandle handle) {
    // Input stops and queued buffers are handed back first, because midiInClose fails while
    // buffers are queued.
    midiInStop(inputOf(handle));
    midiInReset(inputOf(handle));
    midiInClose(inputOf(handle));
}

std::wstring WinMmMidiPlatform::readChoice() {
    return readMidiInputChoice();
}

bool WinMmMidiPlatform::writeChoice(const std::wstring& name) {
    return writeMidiInputChoice(name);
}

} // namespace kiro
