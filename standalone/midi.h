// The standalone program's MIDI inputs: the list of the computer's input devices, the
// remembered choice of one of them (or of all), and the inputs opened for it, which
// deliver their messages to the hand-off into the audio thread. The device list is looked
// at again on request (the editor's selector and a periodic timer); the inputs are
// reopened only when the list changed or the user chooses. Whenever inputs are closed, an
// all-notes-off goes into the hand-off so that notes they held do not hang.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "editor/standalone_midi.h"
#include "midi_platform.h"
#include "midi_ring.h"

namespace kiro {

class Midi final : public KiroStandaloneMidi {
public:
    // Reads the remembered choice, lists the devices and opens the inputs. Messages go to
    // `ring`, as does the all-notes-off of closed inputs.
    Midi(MidiPlatform& platform, MidiRing& ring);
    ~Midi() override;
    Midi(const Midi&) = delete;
    Midi& operator=(const Midi&) = delete;

    void refresh() override { refreshMidiInputs(); }
    std::int32_t deviceCount() override { return static_cast<std::int32_t>(deviceNames.size()); }
    std::wstring deviceName(std::int32_t index) override;
    std::int32_t selectedDevice() override;
    // Remembers the device's name (empty, all inputs, outside the list), stores it and
    // reopens the inputs, also when the choice is unchanged.
    void selectDevice(std::int32_t index) override;

    // Lists the devices again and reopens the inputs only when the list changed.
    void refreshMidiInputs();
    // The device names, each followed by "|": what tells one device list from another.
    std::wstring midiDeviceListSignature() const;
    // Closes every open input; an all-notes-off follows their messages when any was open,
    // also with the ring full.
    void closeMidiInputs();

    const std::vector<MidiPlatform::InputHandle>& inputs() const { return openInputs; }

private:
    void enumerateMidiInputs();
    // Closes the inputs, then opens the remembered device when it is present, else every
    // device.
    void openMidiInputs();
    // The first device of that name; -1 for none.
    std::int32_t indexOf(const std::wstring& name) const;

    MidiPlatform& platform;
    MidiRing& ring;
    std::vector<std::wstring> deviceNames;  // index = device identifier
    std::vector<MidiPlatform::InputHandle> openInputs;
    std::wstring rememberedName;  // empty: all inputs
    std::wstring deviceListSignature;  // of deviceNames when the inputs were last opened
};

} // namespace kiro
