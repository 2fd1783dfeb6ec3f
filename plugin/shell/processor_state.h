// The instrument's persisted state: one small little-endian blob, written by the
// processor and read by the processor and the controller.
//
//   offset  size  field                                   versions
//        0     4  int32 version (1 to 4; 4 is written)     all
//        4     8  float64 Tone                             all
//       12     8  float64 Body                             all
//       20     8  float64 Touch                            all
//       28     8  float64 Output                           all
//       36     4  int32 tone-tilt flag (0 or 1)            3, 4   (absent: 0 in 1, 1 in 2)
//       40     8  float64 Pedal Noise, normalised          3, 4   (absent: 0.5)
//       48     8  float64 Perspective (0 Player, 1 Aud.)   4      (absent: 0.0)
//
// Every real must be finite and within 0 to 1. A blob with any bad or missing field is
// rejected whole; bytes after the fields of the blob's version are never read.
#pragma once

#include <array>
#include <cstdint>

#include "pluginterfaces/base/ibstream.h"

namespace kiro {

// The blob's normalised values, in blob order; the controller's parameters 0, 1, 2, 3, 9
// and 10 take them in this order.
enum ProcessorStateValue {
    kStateTone,
    kStateBody,
    kStateTouch,
    kStateOutput,
    kStatePedalNoise,
    kStatePerspective,
    kStateValueCount,
};
using ProcessorStateValues = std::array<double, kStateValueCount>;

inline constexpr int32_t kProcessorStateVersion = 4;
inline constexpr int32_t kProcessorStateSize = 56;  // bytes of a version-4 blob

// Reads one blob from the stream's current position (never seeks). Returns true when the
// whole blob is valid; then values holds its six values (defaults for fields its version
// lacks) and, when toneTiltOut is not null, *toneTiltOut the flag. On false, values may be
// partly overwritten and *toneTiltOut is untouched.
bool readProcessorState(Steinberg::IBStream* stream, ProcessorStateValues& values, bool* toneTiltOut);

// Writes a version-4 blob. Returns false as soon as the stream takes fewer bytes than a
// field needs (what was written stays in the stream).
bool writeProcessorState(Steinberg::IBStream* stream, const ProcessorStateValues& values, bool toneTilt);

} // namespace kiro
