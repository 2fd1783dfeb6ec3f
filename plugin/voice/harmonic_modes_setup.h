// Set-up of a voice's two banks of harmonic modes (sideModes and midModes): twelve
// damped resonant modes at harmonics 1 to 12 of the key's fundamental, driven by the
// voice's side and mid signals. Only keys 53, 54 and 57 ring side modes and only
// key 54 rings mid modes; every other key leaves both banks off.
#pragma once

#include <cstdint>

#include "engine/voice_records.h"

namespace kiro {

// Both set up a bank at its default (mode -1, off), as note-on's slot holds it; for any
// other key than theirs they write nothing and the bank stays off (writing its mode again
// would only take the record's line from memory).
//
// Side modes of keys 53 (mode 0), 54 (mode 1) and 57 (mode 2). velocity127 is the raw
// note-on velocity x 127 (not Touch-curved).
void setupSideModes(HarmonicModes& modes, double sampleRate, int32_t key, double velocity127);
// Mid modes of key 54 (mode 0).
void setupMidModes(HarmonicModes& modes, double sampleRate, int32_t key, double velocity127);

} // namespace kiro
