/*
 * Keeps the open MIDI inputs in step with the device list and the remembered choice. Listing
 * refreshes the names, and opening first closes what was open, then records the list it worked
 * from. A refresh compares the new list with that record and leaves running inputs alone when they
 * match.
 */
#include "midi.h"

namespace kiro {

namespace {
// All notes off (controller 123) on channel 1, as a MIDI input would send it.
constexpr std::uint32_t kAllNotesOff = 0xB0 | (123 << 8);
constexpr wchar_t kUnreadableDeviceName[] = L"MIDI input";
} // namespace

Midi::Midi(MidiPlatform& systemMidi, MidiRing& target) : platform(systemMidi), ring(target) {
    // The choice and the list must both be there before the inputs are opened.
    rememberedName = platform.readChoice();
    enumerateMidiInputs();
    openMidiInputs();
}

Midi::~Midi() {
    closeMidiInputs();
}

std::wstring Midi::deviceName(std::int32_t index) {
    if (index < 0 || index >= deviceCount()) return {};
    return deviceNames[static_cast<std::size_t>(index)];
}

// -1 also results when the remembered device is absent; the name is kept, so the device is
// selected again once it returns.
std::int32_t Midi::selectedDevice() {
    return rememberedName.empty() ? -1 : indexOf(rememberedName);
}

void Midi::selectDevice(std::int32_t index) {
    rememberedName = deviceName(index);
    platform.writeChoice(rememberedName);  // when it fails, the choice holds for this run
    openMidiInputs();
}

void Midi::refreshMidiInputs() {
    const std::wstring previous = deviceListSignature;
    enumerateMidiInputs();
    if (midiDeviceListSignature() != previous) openMidiInputs();
}

std::wstring Midi::midiDeviceListSignature() const {
    std::wstring signature;
    for (const std::wstring& name : deviceNames) signature += name + L"|";
    return signature;
}

void Midi::closeMidiInputs() {
    // Closing comes first, so no late note can follow the all-notes-off.
    for (MidiPlatform::InputHandle input : openInputs) platform.closeInput(input);
    // The reserved place: a ring full of the closed inputs' messages cannot refuse it.
    if (!openInputs.empty()) ring.pushReserved(kAllNotesOff);
    openInputs.clear();
}

void Midi::enumerateMidiInputs() {
    deviceNames.clear();
    const std::uint32_t count = platform.inputCount();
    for (std::uint32_t id = 0; id < count; ++id) {
        std::wstring name;
        // An unreadable device still gets an entry, or later indexes would no longer equal device
        // identifiers.
        deviceNames.push_back(platform.inputName(id, name) ? name : kUnreadableDeviceName);
    }
}

void Midi::openMidiInputs() {
    closeMidiInputs();
    // An absent device gives -1 as well, which opens every input.
    const std::int32_t target = rememberedName.empty() ? -1 : indexOf(rememberedName);
    for (std::int32_t id = 0; id < deviceCount(); ++id) {
        if (target >= 0 && id != target) continue;
        MidiPlatform::InputHandle input = 0;
        if (!platform.openInput(static_cast<std::uint32_t>(id), input)) continue;
        platform.startInput(input);
        openInputs.push_back(input);
    }
    deviceListSignature = midiDeviceListSignature();
}

std::int32_t Midi::indexOf(const std::wstring& name) const {
    for (std::size_t i = 0; i < deviceNames.size(); ++i) {
        // Of two devices with the same name, the first is taken.
        if (deviceNames[i] == name) return static_cast<std::int32_t>(i);
    }
    return -1;
}

} // namespace kiro
