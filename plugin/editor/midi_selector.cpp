/*
 * Turns presses, mouse moves and Escape into changes of the editor's open flag, hovered row and
 * row texts, and invalidates the surface after each change. A press on the closed box takes a
 * snapshot of the device names; the next press closes the list and, on a row, hands that snapshot
 * to chooseMidiInputRow. Hit tests read the editor's shared rectangles, so they follow what paint
 * last stored there.
 */
#include "editor/midi_selector.h"

namespace kiro::editor {

MidiChoice readMidiChoice(KiroStandaloneMidi& midi) {
    const std::int32_t selected = midi.selectedDevice();
    return {selected, midi.deviceCount()};
}

std::wstring midiSelectorLabel(KiroStandaloneMidi& midi, const MidiChoice& choice) {
    if (choice.count == 0) return kNoMidiInput;
    if (choice.selected >= 0 && choice.selected < choice.count) return midi.deviceName(choice.selected);
    return kAllMidiInputs;
}

MidiSelector::MidiSelector(EditorSurface& surface_, MidiSelectorFields fields) : surface(surface_), state(fields) {}

int MidiSelector::rowAt(SkinPoint p) const {
    if (!state.midiListOpen) return -1;
    return midiRowAt(state.midiListRect, static_cast<int>(state.midiRowTexts.size()), p);
}

bool MidiSelector::press(KiroStandaloneMidi* midi, SkinPoint p) {
    if (!midi) return false;
    if (state.midiListOpen) {
        // Found before the flag is cleared, because rowAt answers -1 for a closed list.
        const int row = rowAt(p);
        state.midiListOpen = false;
        state.hoveredMidiRow = -1;
        // By the row's device name: the manager may have listed the devices again since
        // the rows were taken.
        if (row >= 0) chooseMidiInputRow(*midi, row, state.midiRowTexts);
        surface.invalidate();
        return true;
    }
    if (!(state.midiBoxRect.width > 0.0f) || !holdsPoint(state.midiBoxRect, p)) return false;

    midi->refresh();
    // Row 0 is the fixed text, so device i lands in row i + 1, the same numbering midiChosenRow
    // uses.
    state.midiRowTexts.assign(1, kAllMidiInputs);
    for (std::int32_t i = 0; i < midi->deviceCount(); ++i) state.midiRowTexts.push_back(midi->deviceName(i));
    state.midiListOpen = true;
    state.hoveredMidiRow = -1;
    surface.invalidate();
    return true;
}

void MidiSelector::hover(SkinPoint p) {
    if (!state.midiListOpen) return;
    const int row = rowAt(p);
    if (row == state.hoveredMidiRow) return;
    state.hoveredMidiRow = row;
    surface.invalidate();
}

bool MidiSelector::escape() {
    if (!state.midiListOpen) return false;
    state.midiListOpen = false;
    surface.invalidate();
    return true;
}

} // namespace kiro::editor
