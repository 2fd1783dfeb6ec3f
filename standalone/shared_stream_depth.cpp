/*
 * Decides at each wake how many frames to add, by comparing what the device consumed with what its
 * clock called for. Consumption is inferred from the queue left by the previous wake, so the
 * caller must write exactly the frames returned. Only the depth carries lasting history; the
 * measurement restarts after start-up wakes, growth and each full second.
 */
#include "shared_stream_depth.h"

#include <algorithm>

#include "health_window.h"

namespace kiro::standalone {

SharedStreamDepth::SharedStreamDepth(uint32_t targetFrames, uint32_t periodFrames, uint32_t bufferFrames,
                                     uint32_t rate, int64_t counterFrequency)
    : depth(std::min(targetFrames, bufferFrames)),
      step(periodFrames > 0 ? periodFrames : rate / 100),
      limit(bufferFrames),
      sampleRate(rate),
      frequency(counterFrequency) {}

uint32_t SharedStreamDepth::framesToWrite(uint32_t queued, int64_t now) {
    const bool startingUp = wakes < kStartUpWakes;
    if (startingUp) ++wakes;
    // If the last wake left 576 frames and 96 remain, 480 were taken.
    const uint32_t taken = queued < queuedAfterWake ? queuedAfterWake - queued : 0;
    takenSince += taken;
    const bool ranDry = queued == 0 && taken < framesDue(now - previousWake);
    const bool fallingBehind =
        static_cast<double>(takenSince) < framesDue(now - measuredSince) * kKeepingUpShare - 2.0 * step;
    if (startingUp) {
        startMeasuring(now);
    } else if (ranDry || fallingBehind) {
        // The new measurement gives the larger depth time to work before it is judged.
        depth = std::min(depth + step, limit);
        startMeasuring(now);
    } else if (now - measuredSince >= frequency) {
        startMeasuring(now);
    }
    const uint32_t frames = queued < depth ? depth - queued : 0;
    previousWake = now;
    queuedAfterWake = queued + frames;
    return frames;
}

double SharedStreamDepth::framesDue(int64_t ticks) const {
    return static_cast<double>(ticks) / static_cast<double>(frequency) * sampleRate;
}

void SharedStreamDepth::startMeasuring(int64_t now) {
    measuredSince = now;
    takenSince = 0;
}

} // namespace kiro::standalone
