// The exclusive-mode ladder: period and drive by failure level, buffer alignment, and the
// level's life across devices.
#include <gtest/gtest.h>

#include "exclusive_ladder.h"
#include "stream_frames.h"

namespace kiro::standalone {
namespace {

// Checks the stream planning as plain arithmetic, with no audio device opened. A failure count,
// the presence of a timer and the device's two periods give a plan, which alignedPlan then adjusts
// to a buffer size in frames. The ladder object keeps that failure count and clears it when the
// device id changes. The last test turns durations into frames and derives the fill target and
// pre-roll from them.
constexpr int64_t kMs = 10000;  // 100 ns units

struct PlanCase {
    int32_t failures;
    bool haveTimer;
    int64_t defaultPeriod, minimumPeriod;
    ExclusivePlan plan;
};

TEST(ExclusiveLadder, PeriodAndDriveByFailureLevel) {
    // Level 0 takes the minimum period and level 1 doubles it, capped at the default: twice 6 ms
    // becomes 10 ms, not 12. Level 2 takes the default period and is event-driven even with a
    // timer. Timer-driven buffers span four periods, event-driven ones a single period.
    const PlanCase cases[] = {
        {0, true, 10 * kMs, 3 * kMs, {true, 3 * kMs, 12 * kMs, 3 * kMs}},
        {1, true, 10 * kMs, 3 * kMs, {true, 6 * kMs, 24 * kMs, 6 * kMs}},
        {2, true, 10 * kMs, 3 * kMs, {false, 10 * kMs, 10 * kMs, 10 * kMs}},
        {1, true, 10 * kMs, 6 * kMs, {true, 10 * kMs, 40 * kMs, 10 * kMs}},
        {0, false, 10 * kMs, 3 * kMs, {false, 3 * kMs, 3 * kMs, 3 * kMs}},
        {1, false, 10 * kMs, 3 * kMs, {false, 6 * kMs, 6 * kMs, 6 * kMs}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.failures << " timer " << c.haveTimer);
        const ExclusivePlan p = planExclusiveStream(c.failures, c.haveTimer, c.defaultPeriod, c.minimumPeriod);
        EXPECT_EQ(p.timerDriven, c.plan.timerDriven);
        EXPECT_EQ(p.period, c.plan.period);
        EXPECT_EQ(p.bufferDuration, c.plan.bufferDuration);
        EXPECT_EQ(p.periodicity, c.plan.periodicity);
    }
}

TEST(ExclusiveLadder, AnAlignedRetryTakesTheReportedBufferAsDuration) {
    // 441 frames at 44.1 kHz are 10 ms; 145 frames at 48 kHz are 30208.33 -> 30208.
    const ExclusivePlan timer = alignedPlan(planExclusiveStream(0, true, 10 * kMs, 3 * kMs), 441, 44100);
    // The 12 ms buffer of the level 0 plan gives way to the reported one, while the timer-driven
    // periodicity stays at 3 ms.
    EXPECT_EQ(timer.bufferDuration, 10 * kMs);
    EXPECT_EQ(timer.periodicity, 3 * kMs);
    const ExclusivePlan event = alignedPlan(planExclusiveStream(2, true, 10 * kMs, 3 * kMs), 145, 48000);
    EXPECT_EQ(event.bufferDuration, 30208);
    // Without a timer drive the periodicity follows the new duration, keeping the two equal as in
    // the event-driven plans above.
    EXPECT_EQ(event.periodicity, 30208);
}

TEST(ExclusiveLadder, ThreeFailedWindowsDisableExclusiveModeUntilAnotherDevice) {
    ExclusiveLadder ladder;
    ladder.noteDevice(L"speakers");
    for (int i = 0; i < 2; ++i)
        ladder.recordFailedWindow();
    // Noting the same id again must keep the count at 2, so that the next failure is the third and
    // disables the mode.
    ladder.noteDevice(L"speakers");
    EXPECT_EQ(ladder.exclusiveFailures, 2);
    EXPECT_FALSE(ladder.exclusiveDisabled);
    ladder.recordFailedWindow();
    EXPECT_TRUE(ladder.exclusiveDisabled);

    ladder.noteDevice(L"headphones");
    EXPECT_EQ(ladder.exclusiveFailures, 0);
    EXPECT_FALSE(ladder.exclusiveDisabled);
    // Makes the count nonzero again, so that the zero expected below proves a reset.
    ladder.recordFailedWindow();
    ladder.noteDevice(L"");  // the id could not be read: another device as well
    EXPECT_EQ(ladder.exclusiveFailures, 0);
    EXPECT_EQ(ladder.audioDeviceId, L"");
}

TEST(StreamFrames, PeriodsTargetsAndPreRoll) {
    // Duration times rate over 10,000,000: 30000 * 48000 gives 144 frames.
    EXPECT_EQ(framesInDuration(30000, 48000), 144u);
    EXPECT_EQ(framesInDuration(29999, 44100), 132u);  // 132.2955..
    EXPECT_EQ(framesInDuration(100000, 44100), 441u);

    struct Case {
        bool exclusive, timerDriven;
        uint32_t bufferFrames, target, preRoll;
    };
    // 48 kHz, period 144 frames.
    const Case cases[] = {
        {true, true, 576, 336, 336},  // 1 ms + two periods
        {true, true, 300, 300, 300},  // never more than the buffer
        {true, false, 144, 144, 144},
        {false, false, 1440, 240, 0},  // 2 ms + one period
        {false, false, 200, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.exclusive << c.timerDriven << " " << c.bufferFrames);
        const uint32_t target = targetFramesOf(c.exclusive, c.timerDriven, 48000, 144, c.bufferFrames);
        EXPECT_EQ(target, c.target);
        // Takes the computed target, so a wrong target can fail this check too. The exclusive rows
        // pre-roll their whole target, the shared rows nothing.
        EXPECT_EQ(preRollFrames(c.exclusive, c.timerDriven, target, c.bufferFrames), c.preRoll);
    }
}

}  // namespace
} // namespace kiro::standalone
