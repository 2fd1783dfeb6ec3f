// The health of an exclusive-mode stream, judged over windows of at least 1.5 seconds.
// A timer-driven stream fails a window with more than one wake that found the device
// buffer empty (the first 20 wakes of a session never count); an event-driven stream fails
// when it delivered fewer than 98.5 % of the frames the elapsed time calls for. Shared
// streams are never judged. Audio thread only.
#pragma once

#include <cstdint>

namespace kiro::standalone {

// Wakes at the start of a session that never count against its stream: the device and
// the thread are still settling.
inline constexpr uint32_t kStartUpWakes = 20;

// The share of the frames the elapsed time calls for that a device must take to count as
// keeping up.
inline constexpr double kKeepingUpShare = 0.985;

struct HealthWindow {
    enum Verdict { kPending, kHealthy, kFailed };

    int64_t windowStart = 0;  // counter value where the window began
    uint64_t framesInWindow = 0;
    uint32_t underruns = 0;
    uint32_t wakeCount = 0;  // wakes of the session, across windows

    // A session starts: a fresh window at the counter value now.
    void begin(int64_t now);

    // A timer-driven wake that found queued frames in the device buffer.
    void noteTimerWake(uint32_t queued);

    // frames were handed to the device at counter value now (frequency ticks per second).
    // Judges the window once it has lasted 1.5 s; a healthy window starts the next.
    Verdict afterWrite(uint32_t frames, int64_t now, int64_t frequency, bool timerDriven, uint32_t sampleRate);
};

} // namespace kiro::standalone
