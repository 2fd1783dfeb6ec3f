/*
 * Keeps the chosen MIDI input name under the current user's registry key. Reading turns a failure
 * into an empty name, the same as no choice; writing reports it.
 */
#include "win/midi_choice_registry.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <iterator>

namespace kiro {

namespace {
constexpr wchar_t kProgramKey[] = L"Software\\VORDALEN\\Kiro";
constexpr wchar_t kMidiInputValue[] = L"MidiInput";
} // namespace

std::wstring readMidiInputChoice() {
    wchar_t text[512] = {};
    // Goes in as the room in the buffer, 1024 bytes, and comes back as the bytes stored.
    DWORD bytes = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, kProgramKey, kMidiInputValue, RRF_RT_REG_SZ, nullptr, text, &bytes) !=
        ERROR_SUCCESS) {
        return {};
    }
    // The text ends at its null, and never past what was written into the buffer.
    const std::size_t units = std::min<std::size_t>(bytes / sizeof(wchar_t), std::size(text));
    // For "Abc" 8 bytes come back, so units is 4 and the null ends the count at 3.
    return std::wstring(text, wcsnlen(text, units));
}

bool writeMidiInputChoice(const std::wstring& name) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kProgramKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // The size includes the null: five characters make (5 + 1) * 2 = 12 bytes.
    const auto bytes = static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t));
    const bool written = RegSetValueExW(key, kMidiInputValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                                        bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

} // namespace kiro
