// The panel's five editable controls (by control index), the parameter and reset value of
// each, and where the mouse finds them and the PERSPECTIVE switch, in skin units.
#pragma once

#include <array>
#include <cstdint>

#include "editor/panel_geometry.h"
#include "shell/parameter_ids.h"

namespace kiro::editor {

enum PanelControl : int {
    kNoControl = -1,
    kToneControl = 0,
    kBodyControl = 1,
    kCurveControl = 2,
    kOutputControl = 3,
    kPedalNoiseControl = 4,
};
inline constexpr int kControlCount = 5;

inline constexpr std::array<std::uint32_t, kControlCount> kControlParamIds = {
    kParamTone, kParamBody, kParamTouch, kParamOutput, kParamPedalNoise};
inline constexpr std::array<double, kControlCount> kControlDefaults = {0.48, 0.57, 0.5, 0.7, 0.5};

// The control whose hit box holds the point, or kNoControl. The boxes are open: a point on
// an edge is outside.
int controlAt(SkinPoint p);

// Whether the point lies on the PERSPECTIVE switch (a closed rectangle), and which side:
// right of its middle stands for Audience.
bool onPerspectiveSwitch(SkinPoint p);
bool onAudienceSide(SkinPoint p);

// The Output slider's value at a skin y: 1 at y 380, 0 at y 910, not clamped.
double outputSliderValueAt(float y);

} // namespace kiro::editor
