// The MIDI-input selector's behaviour: a press on the closed box lists the devices afresh
// and opens the list; any press while it is open closes it, and a press on a row chooses
// that row's input; the mouse hovering over the rows and Escape. Reached only while the
// standalone program offers its MIDI inputs (a null manager: the selector takes nothing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editor/edit_gestures.h"
#include "editor/midi_selector_layout.h"
#include "editor/standalone_midi.h"

namespace kiro::editor {

// The editor's fields of the selector, handed over by reference. Paint sets the two
// rectangles (the box's width stays 0 until the selector has been painted).
struct MidiSelectorFields {
    bool& midiListOpen;
    std::int32_t& hoveredMidiRow;             // row under the mouse, -1 none
    SkinRect& midiBoxRect;                    // the closed box's hit area
    SkinRect& midiListRect;                   // the open list, all 0 while closed
    std::vector<std::wstring>& midiRowTexts;  // taken when the list opened
};

// The manager's present choice, asked once for each paint of the selector (the chosen
// device, then the number of devices); the label and the chosen row both come from it.
struct MidiChoice {
    std::int32_t selected;  // the chosen device, -1 for all inputs
    std::int32_t count;     // the devices in the present list
};
MidiChoice readMidiChoice(KiroStandaloneMidi& midi);

// The label of the closed box for that choice; the manager is asked only for the chosen
// device's name.
std::wstring midiSelectorLabel(KiroStandaloneMidi& midi, const MidiChoice& choice);

class MidiSelector {
public:
    MidiSelector(EditorSurface& surface, MidiSelectorFields fields);

    // A left-button press or double click at p: true when the selector took it (then
    // nothing else may act on it). midi is the manager, or null.
    bool press(KiroStandaloneMidi* midi, SkinPoint p);
    // The mouse moved to p: the hovered row follows while the list is open.
    void hover(SkinPoint p);
    // Escape: closes an open list; false when it was closed.
    bool escape();
    // The row of the open list under p, or -1.
    int rowAt(SkinPoint p) const;

private:
    EditorSurface& surface;
    MidiSelectorFields state;
};

} // namespace kiro::editor
