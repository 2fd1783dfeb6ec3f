// The editor's window onto the standalone program's MIDI inputs. The program implements
// KiroStandaloneMidi and points gStandaloneMidi at it while it runs; in the plug-in
// module the pointer stays null and the editor shows no MIDI-input selector. The editor
// reads the pointer afresh whenever it needs it and never owns or frees the object.
// Everything here runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiro {

class KiroStandaloneMidi {
public:
    virtual ~KiroStandaloneMidi() = default;
    // Lists the computer's MIDI inputs again (reopening the inputs when the list changed).
    virtual void refresh() = 0;
    // The number of devices in the present list.
    virtual std::int32_t deviceCount() = 0;
    // The name of device index of the present list; empty outside 0 to deviceCount() - 1.
    virtual std::wstring deviceName(std::int32_t index) = 0;
    // The chosen device's index in the present list; -1 for all inputs, also when the
    // chosen device is not in the list.
    virtual std::int32_t selectedDevice() = 0;
    // Chooses device index of the present list; -1 or any index outside it chooses all
    // inputs. Takes effect at once and is remembered across runs.
    virtual void selectDevice(std::int32_t index) = 0;
};

extern KiroStandaloneMidi* gStandaloneMidi;

// A press on row `row` of the selector's open list, whose texts were taken when the list
// opened: row 0 ("All MIDI inputs") chooses all inputs, row r >= 1 the device of that
// name in the present list (which may have changed since the list opened; of devices
// sharing a name, the first). False, choosing nothing, when the row is outside rowTexts
// or its device is no longer present.
bool chooseMidiInputRow(KiroStandaloneMidi& midi, std::int32_t row, const std::vector<std::wstring>& rowTexts);

} // namespace kiro
