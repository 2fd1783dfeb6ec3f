// The remembered MIDI-input choice in the registry: the string value "MidiInput" under
// HKEY_CURRENT_USER "Software\VORDALEN\Kiro", the chosen device's name, empty for all
// inputs.
#pragma once

#include <string>

namespace kiro {

// The stored name; empty when the value is missing, is not a string, or does not fit in
// 1024 bytes.
std::wstring readMidiInputChoice();
// Stores the name (and its terminating null); false when the key or value cannot be written.
bool writeMidiInputChoice(const std::wstring& name);

} // namespace kiro
