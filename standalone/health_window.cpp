/*
 * Gathers frames and empty-buffer wakes and turns them into a verdict when a window is long
 * enough. begin comes first, since elapsed time counts from windowStart.
 */
#include "health_window.h"

namespace kiro::standalone {

void HealthWindow::begin(int64_t now) {
    windowStart = now;
    framesInWindow = 0;
    underruns = 0;
    wakeCount = 0;
}

void HealthWindow::noteTimerWake(uint32_t queued) {
    ++wakeCount;
    if (wakeCount > kStartUpWakes && queued == 0)
        ++underruns;
}

HealthWindow::Verdict HealthWindow::afterWrite(uint32_t frames, int64_t now, int64_t frequency, bool timerDriven,
                                               uint32_t sampleRate) {
    framesInWindow += frames;
    const double elapsed = static_cast<double>(now - windowStart) / static_cast<double>(frequency);
    if (elapsed < 1.5)
        return kPending;
    // At 48000 Hz over 2 s, about 94560 of 96000 frames must have been delivered.
    const bool healthy = timerDriven
                             ? underruns <= 1
                             : static_cast<double>(framesInWindow) / (elapsed * sampleRate) >= kKeepingUpShare;
    if (!healthy)
        return kFailed;
    // wakeCount stays, so the start-up allowance is not granted again.
    windowStart = now;
    framesInWindow = 0;
    underruns = 0;
    return kHealthy;
}

} // namespace kiro::standalone
