// Fade-in weight of velocity-dependent sound components.
#pragma once

namespace kiro {

// Weight of a component for a velocity x on the 0 to 127 scale: 0 up to 40, rising
// through a dB curve (linearly faded in up to 48) to 0.5 at 88, then linearly to 1.0 at
// 96 and above.
float velocityWeight(double x);

} // namespace kiro
