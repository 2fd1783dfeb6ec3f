// What the MIDI-input manager asks of the system: the MIDI input devices and the
// remembered choice. On Windows these are WinMM and the registry (win/); tests use a
// table of fake devices.
#pragma once

#include <cstdint>
#include <string>

namespace kiro {

class MidiPlatform {
public:
    using InputHandle = std::uintptr_t;

    virtual ~MidiPlatform() = default;

    // The number of input devices; device identifiers run from 0 to this - 1.
    virtual std::uint32_t inputCount() = 0;
    // The name of a device; false when its capabilities cannot be read.
    virtual bool inputName(std::uint32_t id, std::wstring& name) = 0;
    // Opens a device so that it delivers to the hand-off's MIDI callback; false when it
    // cannot be opened.
    virtual bool openInput(std::uint32_t id, InputHandle& handle) = 0;
    // Starts an opened input; a failure is not reported.
    virtual void startInput(InputHandle handle) = 0;
    // Stops, resets and closes an opened input, ignoring failures. Once it returns the
    // input delivers nothing more.
    virtual void closeInput(InputHandle handle) = 0;

    // The remembered device name; empty (all inputs) when none is stored or it cannot be
    // read as text that fits.
    virtual std::wstring readChoice() = 0;
    // Remembers a device name (empty for all inputs); false when it could not be stored.
    virtual bool writeChoice(const std::wstring& name) = 0;
};

} // namespace kiro
