// A table of MIDI input devices and a remembered choice standing in for WinMM and the
// registry, noting every input opened, started and closed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "midi_platform.h"

namespace kiro::test {

struct FakeMidiDevice {
    std::optional<std::wstring> name;  // none: its capabilities cannot be read
    bool opens = true;
};

class FakeMidiPlatform : public MidiPlatform {
public:
    struct Input {
        std::uint32_t id;
        bool started = false;
        bool closed = false;
    };

    std::vector<FakeMidiDevice> devices;
    std::wstring choice;
    bool choiceWritable = true;
    std::vector<std::wstring> choicesWritten;
    std::vector<Input> inputs;  // every input ever opened; its handle is its index + 1

    std::uint32_t inputCount() override { return static_cast<std::uint32_t>(devices.size()); }
    bool inputName(std::uint32_t id, std::wstring& name) override {
        if (id >= devices.size() || !devices[id].name) return false;
        name = *devices[id].name;
        return true;
    }
    bool openInput(std::uint32_t id, InputHandle& handle) override {
        if (id >= devices.size() || !devices[id].opens) return false;
        inputs.push_back({id});
        handle = inputs.size();
        return true;
    }
    void startInput(InputHandle handle) override { inputs.at(handle - 1).started = true; }
    void closeInput(InputHandle handle) override { inputs.at(handle - 1).closed = true; }
    std::wstring readChoice() override { return choice; }
    bool writeChoice(const std::wstring& name) override {
        choicesWritten.push_back(name);
        if (choiceWritable) choice = name;
        return choiceWritable;
    }

    // The devices whose inputs are open and started now, by identifier.
    std::vector<std::uint32_t> openIds() const {
        std::vector<std::uint32_t> ids;
        for (const Input& input : inputs) {
            if (input.started && !input.closed) ids.push_back(input.id);
        }
        return ids;
    }
};

} // namespace kiro::test
