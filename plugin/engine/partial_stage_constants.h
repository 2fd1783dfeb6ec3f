// Frame-invariant values of the stages on partial states and partial sums, prepared
// once per renderer pass from the sample rate.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kiro {

struct PartialStageConstants {
    // The treble-extra decay window: its length in frames (0.52 s) and the per-frame
    // magnitude factors that open it (2.3 nepers per second faster) and close it again.
    int32_t trebleExtraWindowFrames = 0;
    float trebleExtraOpenFactor = 1.0f;
    float trebleExtraCloseFactor = 1.0f;
    // Two seconds in frames: the limit of the key-60 and marked-partial held counters.
    double twoSecondsFrames = 0.0;
};

// A frame counter that counts on while below `limit` frames (as the key-60 and marked-
// partial held counters do): its value n frames after `count`.
inline int32_t countedBelow(int32_t count, int32_t n, double limit) {
    const auto end = static_cast<int32_t>(std::ceil(limit));
    return count < limit ? std::min(count + n, end) : count;
}

inline void preparePartialStageConstants(PartialStageConstants& constants, double sampleRate) {
    constants.trebleExtraWindowFrames = static_cast<int32_t>(0.52 * sampleRate);
    constants.trebleExtraOpenFactor = static_cast<float>(std::exp(-2.3 / sampleRate));
    constants.trebleExtraCloseFactor = static_cast<float>(std::exp(2.3 / sampleRate));
    constants.twoSecondsFrames = 2.0 * sampleRate;
}

} // namespace kiro
