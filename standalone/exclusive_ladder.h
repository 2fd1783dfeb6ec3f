// The fallback ladder of exclusive mode. Every exclusive stream is judged in health
// windows; each failed window raises the failure level of the device, and the next opening
// asks for a longer period, then for event-driven operation, and after the third failure
// gives exclusive mode up for that device. Another endpoint as default device starts the
// ladder afresh. Audio thread only; kept from one session to the next.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiro::standalone {

struct ExclusiveLadder {
    std::wstring audioDeviceId;  // endpoint id of the last opening
    int32_t exclusiveFailures = 0;
    bool exclusiveDisabled = false;

    // The opening found endpoint id on duty: another endpoint (or an id that could not be
    // read, given as empty, after one that could) starts the ladder again.
    void noteDevice(std::wstring_view id);

    // A health window failed.
    void recordFailedWindow();
};

// How an exclusive stream is initialised. Durations in 100 ns units.
struct ExclusivePlan {
    bool timerDriven;        // fed on the millisecond timer rather than the buffer event
    int64_t period;          // the device period asked for
    int64_t bufferDuration;  // 4 periods when timer-driven, else one
    int64_t periodicity;
};

// The plan for a failure level, from the device's default and minimum periods; timer
// driving needs the millisecond timer.
ExclusivePlan planExclusiveStream(int32_t exclusiveFailures, bool haveTimer, int64_t defaultPeriod,
                                  int64_t minimumPeriod);

// The same plan after the device refused the buffer size as not aligned and reported a
// buffer of bufferFrames: the buffer duration becomes that buffer's duration, and so does
// the periodicity of an event-driven stream.
ExclusivePlan alignedPlan(const ExclusivePlan& plan, uint32_t bufferFrames, uint32_t sampleRate);

} // namespace kiro::standalone
