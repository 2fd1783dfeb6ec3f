#include "editor/panel_controls.h"

namespace kiro::editor {
namespace {

struct OpenBox {
    float left, right, top, bottom;
    bool holds(SkinPoint p) const { return left < p.x && p.x < right && top < p.y && p.y < bottom; }
};

// By control index; they do not overlap.
constexpr std::array<OpenBox, kControlCount> kHitBoxes = {{
    {685.0f, 910.0f, 350.0f, 625.0f},   // Tone knob
    {945.0f, 1175.0f, 350.0f, 625.0f},  // Body knob
    {360.0f, 910.0f, 730.0f, 955.0f},   // velocity curve
    {1240.0f, 1400.0f, 365.0f, 960.0f}, // Output slider
    {990.0f, 1185.0f, 755.0f, 955.0f},  // Pedal Noise knob
}};

// The switch image as drawn: 305 units wide, 154 * 305 / 800 high.
constexpr float kSwitchRight = 335.0f;
constexpr float kSwitchBottom = 874.7125f;
constexpr float kSwitchMiddle = 182.5f;

} // namespace

int controlAt(SkinPoint p) {
    for (int control = 0; control < kControlCount; ++control)
        if (kHitBoxes[control].holds(p)) return control;
    return kNoControl;
}

bool onPerspectiveSwitch(SkinPoint p) {
    return kSwitchOrigin.x <= p.x && p.x <= kSwitchRight && kSwitchOrigin.y <= p.y &&
           p.y <= kSwitchBottom;
}

bool onAudienceSide(SkinPoint p) { return p.x > kSwitchMiddle; }

double outputSliderValueAt(float y) { return (910.0f - y) * (1.0f / 530.0f); }

} // namespace kiro::editor
