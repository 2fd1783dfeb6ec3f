/*
 * Turns pointer, wheel and key input into parameter edits, and polls for values that changed
 * elsewhere. draggedControl is the shared state: press sets it and opens the parameter's gesture,
 * move edits inside that gesture, and endDrag clears it and closes the gesture, whichever event
 * ends the drag. Edits outside a drag go through setParameterOnce or clickPerspective, which open
 * and close a gesture around a single value.
 */
#include "editor/edit_gestures.h"

namespace kiro::editor {
namespace {

constexpr double kKeyStep = 0.01;
constexpr double kFineKeyStep = 0.001;
constexpr double kWheelStep = 1.0 / 12000.0;  // 0.01 per notch of 120
constexpr double kFineWheelStep = 1.0 / 120000.0;
constexpr double kDragRange = 350.0;          // skin units of vertical travel for the whole range
constexpr double kFineDragScale = 0.1;

double clampToUnit(double x) {
    if (x > 1.0) return 1.0;
    if (x >= 0.0) return x;
    return 0.0;  // below 0, and not a number
}

// Unequal as an ordered comparison: a value that is not a number never counts as a change.
bool differs(double a, double b) { return a < b || b < a; }

} // namespace

// Copying fields copies its references, so state writes straight into the owner's variables, which
// must outlive this object.
EditGestures::EditGestures(EditorParameters& parameters_, EditorSurface& surface_, EditFields fields)
    : parameters(parameters_), surface(surface_), state(fields) {}

double EditGestures::valueOf(int control) const { return parameters.getParamNormalized(kControlParamIds[control]); }

// The caller must have opened the gesture for this control. Out-of-range values may be passed in,
// as the arrows do near an end: 0.995 plus 0.01 is sent as 1.
void EditGestures::editParameter(int control, double value) {
    const std::uint32_t id = kControlParamIds[control];
    const double v = clampToUnit(value);
    parameters.setParamNormalized(id, v);
    parameters.performEdit(id, v);
    surface.invalidate();
}

void EditGestures::setParameterOnce(int control, double value) {
    const std::uint32_t id = kControlParamIds[control];
    parameters.beginEdit(id);
    editParameter(control, value);
    parameters.endEdit(id);
}

void EditGestures::endDrag() {
    // Makes a repeated call harmless, and keeps an index outside the control table from being used
    // for a lookup.
    if (state.draggedControl < 0 || state.draggedControl >= kControlCount) {
        state.draggedControl = kNoControl;
        return;
    }
    const std::uint32_t id = kControlParamIds[state.draggedControl];
    state.draggedControl = kNoControl;  // before the call, so that nothing it sets off ends the gesture again
    parameters.endEdit(id);
}

// Returns true whenever the switch was hit, even if its value stays the same, so that the caller
// does not go on to look for a control there.
bool EditGestures::clickPerspective(SkinPoint p, bool isDoubleClick) {
    if (!onPerspectiveSwitch(p)) return false;
    const double v = !isDoubleClick && onAudienceSide(p) ? 1.0 : 0.0;
    parameters.beginEdit(kParamPerspective);
    parameters.setParamNormalized(kParamPerspective, v);
    parameters.performEdit(kParamPerspective, v);
    parameters.endEdit(kParamPerspective);
    surface.invalidate();
    return true;
}

void EditGestures::press(SkinPoint p, int clientY) {
    // A press while a drag is open (its button-up never came): close that gesture first,
    // as the button-up would have.
    if (dragOpen()) buttonUp();
    if (clickPerspective(p, false)) return;
    const int control = controlAt(p);
    if (control < 0) return;

    surface.takeFocus();
    // The drag is recorded before beginEdit and captureMouse, so a message that either sets off
    // already finds it open and can end it.
    state.draggedControl = control;
    state.dragStartY = clientY;
    state.focusedControl = control;
    state.dragStartValue = valueOf(control);
    parameters.beginEdit(kControlParamIds[control]);
    surface.captureMouse();
    if (control == kOutputControl) editParameter(control, outputSliderValueAt(p.y));
}

void EditGestures::doubleClick(SkinPoint p) {
    // Must come before the edits below, which open gestures of their own.
    if (dragOpen()) buttonUp();
    if (clickPerspective(p, true)) return;
    const int control = controlAt(p);
    buttonUp();  // no drag begins here
    if (control >= 0) setParameterOnce(control, kControlDefaults[control]);
}

void EditGestures::move(SkinPoint p, int clientY, int clientHeight, bool shift) {
    if (!dragOpen()) return;
    if (state.draggedControl == kOutputControl) {
        editParameter(state.draggedControl, outputSliderValueAt(p.y));
        return;
    }
    const int height = clientHeight < 1 ? 1 : clientHeight;
    // Client y grows downward, so upward travel raises the value. At a client height of
    // kSkinHeight, 35 pixels up add 0.1, or 0.01 with Shift. The offset counts from the press and
    // not from the last move, so rounding does not build up, and pressing Shift midway rescales
    // the whole travel.
    double offset = double(state.dragStartY - clientY) * kSkinHeight / height / kDragRange;
    if (shift) offset *= kFineDragScale;
    editParameter(state.draggedControl, state.dragStartValue + offset);
}

void EditGestures::buttonUp() {
    // The drag ends before the capture is released, because the release can call captureLost
    // before it returns; that call then finds nothing to end.
    endDrag();
    surface.releaseCapture();
}

void EditGestures::captureLost() { endDrag(); }

void EditGestures::focusGained() { surface.invalidate(); }

void EditGestures::focusLost() {
    endDrag();
    surface.releaseCapture();
    surface.invalidate();
}

void EditGestures::key(EditKey key, bool shift) {
    if (key == EditKey::Tab) {
        // Going back adds kControlCount - 1 instead of subtracting 1, which keeps the remainder
        // from turning negative at control 0. Moving the focus is allowed during a drag, since the
        // drag keeps its own control.
        state.focusedControl = (state.focusedControl + (shift ? kControlCount - 1 : 1)) % kControlCount;
        surface.invalidate();
        return;
    }
    if (dragOpen()) return;
    const double step = shift ? kFineKeyStep : kKeyStep;
    switch (key) {
    case EditKey::Home: setParameterOnce(state.focusedControl, kControlDefaults[state.focusedControl]); break;
    case EditKey::Right:
    case EditKey::Up: setParameterOnce(state.focusedControl, valueOf(state.focusedControl) + step); break;
    case EditKey::Left:
    case EditKey::Down: setParameterOnce(state.focusedControl, valueOf(state.focusedControl) - step); break;
    case EditKey::Tab:
    case EditKey::Escape:
    case EditKey::Other: break;
    }
}

void EditGestures::wheel(SkinPoint p, int delta, bool shift) {
    if (dragOpen()) return;
    const int control = controlAt(p);
    if (control < 0) return;
    // A delta of 30 from a finely stepped wheel adds 0.0025, and a negative delta lowers the
    // value.
    setParameterOnce(control, valueOf(control) + delta * (shift ? kFineWheelStep : kWheelStep));
}

bool EditGestures::poll() {
    bool changed = false;
    const double perspective = parameters.getParamNormalized(kParamPerspective);
    if (differs(perspective, state.polledPerspective)) {
        state.polledPerspective = perspective;
        changed = true;
    }
    const HeldKeysSnapshot keys = parameters.heldKeys();
    if (keys.words[0] != state.shownHeldKeys[0] || keys.words[1] != state.shownHeldKeys[1]) {
        state.shownHeldKeys[0] = keys.words[0];
        state.shownHeldKeys[1] = keys.words[1];
        changed = true;
    }
    // The loop does not stop at the first difference: every reading has to be stored, or the
    // remaining changes would each cause another repaint on later ticks.
    for (int control = 0; control < kControlCount; ++control) {
        const double v = valueOf(control);
        if (differs(v, state.polledControlValues[control])) changed = true;
        state.polledControlValues[control] = v;
    }
    if (changed) surface.invalidate();
    return changed;
}

} // namespace kiro::editor
