// Frame counts of a render stream: device periods in frames, and how many frames the
// render loop keeps queued in the device buffer.
#pragma once

#include <cstdint>

namespace kiro::standalone {

// A duration in 100 ns units as frames at sampleRate, rounded half up.
uint32_t framesInDuration(int64_t duration, uint32_t sampleRate);

// Queued frames the render loop keeps: one millisecond of frames plus two periods for a
// timer-driven exclusive stream, the whole buffer for an event-driven exclusive one, two
// milliseconds plus one period in shared mode (where the stream deepens it when the device
// does not keep up, SharedStreamDepth); never more than the buffer.
uint32_t targetFramesOf(bool exclusive, bool timerDriven, uint32_t sampleRate, uint32_t periodFrames,
                        uint32_t bufferFrames);

// Silent frames written before the stream starts: the target of a timer-driven stream, the
// whole buffer of an event-driven exclusive one, none in shared mode.
uint32_t preRollFrames(bool exclusive, bool timerDriven, uint32_t targetFrames, uint32_t bufferFrames);

} // namespace kiro::standalone
