// How the editor turns the user's mouse, wheel and keys into parameter edits, and how its
// 30 ms poll notices what changed elsewhere. Platform-free: the window translates its
// messages into the calls below and supplies the two small interfaces through which the
// gestures reach the controller and the window.
//
// Every edit is clamped to 0..1 and sent as setParamNormalized, then performEdit, inside
// beginEdit/endEdit. A drag keeps one gesture open from the press until the button comes
// up, the capture or the focus is lost, a double click or another press arrives, or the
// view goes; each of these ends it exactly once. Every other edit is a gesture of its own,
// and none begins while a drag is open: the keys' and the wheel's edits are ignored then
// (the drag's next move would set its own value over theirs).
#pragma once

#include <cstdint>

#include "editor/panel_controls.h"
#include "editor/panel_geometry.h"
#include "shell/held_keys_registry.h"

namespace kiro::editor {

// The controller as the editor uses it.
class EditorParameters {
public:
    virtual ~EditorParameters() = default;
    virtual double getParamNormalized(std::uint32_t id) = 0;
    virtual void setParamNormalized(std::uint32_t id, double value) = 0;
    virtual void beginEdit(std::uint32_t id) = 0;
    virtual void performEdit(std::uint32_t id, double value) = 0;
    virtual void endEdit(std::uint32_t id) = 0;
    // The keys the processor holds now; none when no processor is connected.
    virtual HeldKeysSnapshot heldKeys() = 0;
};

// The editor's window as its input uses it. Each call acts at once (a window may answer
// with a message of its own, such as the loss of the capture, before the call returns).
class EditorSurface {
public:
    virtual ~EditorSurface() = default;
    virtual void invalidate() = 0;      // the whole client area, without erasing
    virtual void takeFocus() = 0;       // the keyboard focus
    virtual void captureMouse() = 0;
    virtual void releaseCapture() = 0;  // only when the window holds the capture
};

enum class EditKey { Tab, Escape, Home, Left, Right, Up, Down, Other };

// The editor's fields that the gestures and the poll keep up to date. They belong to the
// editor object (which paints from them); the gestures work on them by reference.
struct EditFields {
    std::int32_t& focusedControl;                  // 0..4, the control the keyboard acts on
    std::int32_t& draggedControl;                  // the open drag gesture's control, -1 none
    std::int32_t& dragStartY;                      // client y at the press that opened it
    double& dragStartValue;                        // the parameter's value at that press
    double (&polledControlValues)[kControlCount];  // the poll's last reading
    double& polledPerspective;
    std::uint64_t (&shownHeldKeys)[2];             // the held keys as the poll last read them
};

// The same fields held on their own, at their initial values: no parameter is ever -1, so
// the first poll always finds a change.
struct EditState {
    std::int32_t focusedControl = kToneControl;
    std::int32_t draggedControl = kNoControl;
    std::int32_t dragStartY = 0;
    double dragStartValue = 0.0;
    double polledControlValues[kControlCount] = {-1.0, -1.0, -1.0, -1.0, -1.0};
    double polledPerspective = -1.0;
    std::uint64_t shownHeldKeys[2] = {0, 0};

    EditFields fields() {
        return {focusedControl,      draggedControl,    dragStartY,   dragStartValue,
                polledControlValues, polledPerspective, shownHeldKeys};
    }
};

class EditGestures {
public:
    EditGestures(EditorParameters& parameters, EditorSurface& surface, EditFields fields);
    EditGestures(const EditGestures&) = delete;
    EditGestures& operator=(const EditGestures&) = delete;

    // Left button down at a skin point; clientY is the client y in pixels. A press on the
    // PERSPECTIVE switch sets it; a press on a control focuses it and opens a drag (the
    // Output slider jumps to the pointer). A drag still open is ended first.
    void press(SkinPoint p, int clientY);
    // The second press of a double click: the switch to Player, a control to its reset value.
    void doubleClick(SkinPoint p);
    // Mouse move: the open drag follows. Knobs and the curve move by the vertical travel
    // from the press (350 skin units for the whole range, ten times as far with Shift); the
    // slider follows the pointer. clientHeight is the client area's height in pixels.
    void move(SkinPoint p, int clientY, int clientHeight, bool shift);
    void buttonUp();     // ends the drag and releases the capture
    void captureLost();  // ends the drag
    void focusGained();  // repaints (the focus caption)
    void focusLost();    // ends the drag, releases the capture, repaints
    // Tab and Shift+Tab move the focus; Home resets the focused control; the arrows step it
    // by 0.01 (0.001 with Shift), except while a drag is open. Escape and other keys do
    // nothing here.
    void key(EditKey key, bool shift);
    // Wheel over a control: delta / 120 steps of 0.01 (0.001 with Shift), except while a
    // drag is open. Focus stays.
    void wheel(SkinPoint p, int delta, bool shift);
    // Ends an open drag gesture, for the view going away; nothing when none is open.
    void endDrag();

    // The 30 ms tick: reads Perspective, the held keys and the five controls' values, and
    // repaints when any of them changed since the last tick. Returns whether it did.
    bool poll();

    int focusedControl() const { return state.focusedControl; }
    int draggedControl() const { return state.draggedControl; }

private:
    bool dragOpen() const { return state.draggedControl >= 0; }
    void editParameter(int control, double value);
    void setParameterOnce(int control, double value);
    bool clickPerspective(SkinPoint p, bool isDoubleClick);
    double valueOf(int control) const;

    EditorParameters& parameters;
    EditorSurface& surface;
    EditFields state;
};

} // namespace kiro::editor
