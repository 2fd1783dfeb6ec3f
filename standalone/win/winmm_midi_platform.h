// The MIDI-input manager's system side on Windows: WinMM input devices delivering to
// midiInputCallback, and the choice remembered in the registry.
#pragma once

#include "midi_platform.h"

namespace kiro {

class WinMmMidiPlatform final : public MidiPlatform {
public:
    std::uint32_t inputCount() override;
    bool inputName(std::uint32_t id, std::wstring& name) override;
    bool openInput(std::uint32_t id, InputHandle& handle) override;
    void startInput(InputHandle handle) override;
    void closeInput(InputHandle handle) override;
    std::wstring readChoice() override;
    bool writeChoice(const std::wstring& name) override;
};

} // namespace kiro
