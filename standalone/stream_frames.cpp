/*
 * Turns device periods into frame counts and picks the queue depth and the opening silence by
 * stream mode.
 */
#include "stream_frames.h"

#include <algorithm>

namespace kiro::standalone {

uint32_t framesInDuration(int64_t duration, uint32_t sampleRate) {
    // 10 ms is 100000 units, so at 48000 Hz: 100000 * 48000 * 1e-7 = 480 frames.
    return static_cast<uint32_t>(static_cast<double>(duration) * sampleRate * 1e-7 + 0.5);
}

uint32_t targetFramesOf(bool exclusive, bool timerDriven, uint32_t sampleRate, uint32_t periodFrames,
                        uint32_t bufferFrames) {
    // At 48000 Hz with 480-frame periods: 96 + 480 = 576, or the buffer size if smaller.
    if (!exclusive)
        return std::min(sampleRate / 500 + periodFrames, bufferFrames);
    if (timerDriven)
        return std::min(sampleRate / 1000 + 2 * periodFrames, bufferFrames);
    return bufferFrames;
}

uint32_t preRollFrames(bool exclusive, bool timerDriven, uint32_t targetFrames, uint32_t bufferFrames) {
    if (!exclusive)
        return 0;
    return timerDriven ? targetFrames : bufferFrames;
}

} // namespace kiro::standalone
