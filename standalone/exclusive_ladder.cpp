/*
 * Turns an endpoint's count of failed windows into the timing of its next exclusive stream. The
 * struct keeps the count; the two planning functions keep nothing and work from their arguments
 * alone.
 */
#include "exclusive_ladder.h"

#include <algorithm>

namespace kiro::standalone {

void ExclusiveLadder::noteDevice(std::wstring_view id) {
    if (id == audioDeviceId)
        return;
    audioDeviceId = id;
    exclusiveFailures = 0;
    exclusiveDisabled = false;
}

void ExclusiveLadder::recordFailedWindow() {
    ++exclusiveFailures;
    if (exclusiveFailures > 2)
        exclusiveDisabled = true;
}

ExclusivePlan planExclusiveStream(int32_t exclusiveFailures, bool haveTimer, int64_t defaultPeriod,
                                  int64_t minimumPeriod) {
    ExclusivePlan plan{};
    plan.timerDriven = exclusiveFailures <= 1 && haveTimer;
    if (exclusiveFailures <= 0)
        plan.period = minimumPeriod;
    else if (exclusiveFailures == 1)
        plan.period = std::min(2 * minimumPeriod, defaultPeriod);
    else
        plan.period = defaultPeriod;
    plan.bufferDuration = plan.timerDriven ? 4 * plan.period : plan.period;
    plan.periodicity = plan.period;
    return plan;
}

ExclusivePlan alignedPlan(const ExclusivePlan& plan, uint32_t bufferFrames, uint32_t sampleRate) {
    ExclusivePlan aligned = plan;
    // Adding 0.5 rounds to the nearest unit: 128 frames at 48000 Hz last 26666.67 units and give
    // 26667.
    aligned.bufferDuration = static_cast<int64_t>(10000000.0 * bufferFrames / sampleRate + 0.5);
    if (!plan.timerDriven)
        aligned.periodicity = aligned.bufferDuration;
    return aligned;
}

} // namespace kiro::standalone
