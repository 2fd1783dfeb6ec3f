/*
 * Holds the pointer to the MIDI manager, null until it is set, and turns a pressed row into a
 * device by comparing names, because indexes may have shifted since the rows were taken.
 */
#include "editor/standalone_midi.h"

namespace kiro {

KiroStandaloneMidi* gStandaloneMidi = nullptr;

bool chooseMidiInputRow(KiroStandaloneMidi& midi, std::int32_t row, const std::vector<std::wstring>& rowTexts) {
    if (row < 0 || static_cast<std::size_t>(row) >= rowTexts.size()) return false;
    // Settled before the name search, so row 0's text is never compared with a device name.
    if (row == 0) {
        midi.selectDevice(-1);
        return true;
    }
    const std::wstring& name = rowTexts[static_cast<std::size_t>(row)];
    for (std::int32_t i = 0; i < midi.deviceCount(); ++i) {
        if (midi.deviceName(i) == name) {
            midi.selectDevice(i);
            return true;
        }
    }
    return false;
}

} // namespace kiro
