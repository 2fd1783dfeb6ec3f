// How many frames a shared-mode stream keeps queued in the device buffer. The depth starts
// at the opening's target (two milliseconds of frames plus one device period) and grows by
// one period, up to the whole buffer, each time the device shows that the stream does not
// keep it fed, after the first kStartUpWakes wakes:
//   - the device ran dry: a wake finds the buffer empty, and since the previous wake the
//     device took fewer frames than its rate called for; or
//   - the device falls behind its clock: since the depth last changed (or, while it holds,
//     since the start of the current second) it took fewer frames than kKeepingUpShare of
//     what its rate calls for over that time, less two periods for the steps in which it
//     takes them.
// Some mixers take the queue in steps coarser than the target: Wine's shared streams count
// everything handed on to the device at one 10 ms step as played at the next, so a queue
// topped up to T frames plays at T/2 per step, and a 12 ms queue at 0.6 of real time, the
// device running dry every other step. There the depth grows within a fraction of a
// second; where the device keeps up, the latency stays at the target. The depth holds for
// the rest of the session.
//
// Audio thread only: no allocation, no system call.
#pragma once

#include <cstdint>

namespace kiro::standalone {

class SharedStreamDepth {
public:
    // targetFrames: the opening's target; periodFrames: the device period (the depth grows
    // by 10 ms of frames when it is 0); bufferFrames: the most the buffer holds;
    // frequency: counter ticks per second.
    SharedStreamDepth(uint32_t targetFrames, uint32_t periodFrames, uint32_t bufferFrames, uint32_t sampleRate,
                      int64_t frequency);

    // A wake found `queued` frames in the buffer at counter value now. Returns the frames to
    // write to bring the queue up to the depth: 0 when it is there already.
    uint32_t framesToWrite(uint32_t queued, int64_t now);

    uint32_t depthFrames() const { return depth; }

private:
    // The frames the device's rate calls for over the counter ticks.
    double framesDue(int64_t ticks) const;
    void startMeasuring(int64_t now);

    uint32_t depth;
    uint32_t step;
    uint32_t limit;
    double sampleRate;
    int64_t frequency;
    uint32_t wakes = 0;  // counted up to kStartUpWakes
    int64_t measuredSince = 0;   // counter value where the current measurement began
    uint64_t takenSince = 0;     // frames the device took since then
    int64_t previousWake = 0;
    uint32_t queuedAfterWake = 0;  // what the previous wake left queued
};

} // namespace kiro::standalone
