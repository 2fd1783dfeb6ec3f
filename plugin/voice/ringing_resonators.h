// The short ringing resonators of keys 99 (5020 and 10230 Hz) and 101 (5649 Hz).
#pragma once

#include <cstdint>

#include "engine/voice.h"

namespace kiro {

// Sets up the resonators of `key` struck at curvedVelocity127 `v` at rate `sampleRate`;
// other keys, soft strikes and rates too low for a resonator leave the voice unchanged.
void setUpRingingResonators(Voice& voice, int32_t key, double v, double sampleRate);

} // namespace kiro
