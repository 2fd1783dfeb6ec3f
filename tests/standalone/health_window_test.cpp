// Judging exclusive streams over windows of 1.5 seconds.
#include <vector>

#include <gtest/gtest.h>

#include "health_window.h"

namespace kiro::standalone {
namespace {

constexpr int64_t kFrequency = 1000;  // counter ticks per second: one tick per millisecond
constexpr uint32_t kRate = 48000;

// A timer-driven window: wakes each finding `queued` frames; then one write at 1.5 s.
struct TimerCase {
    // One entry per wake, in frames still queued; 0 is an empty buffer and can count as an
    // underrun.
    std::vector<uint32_t> queuedPerWake;
    HealthWindow::Verdict verdict;
};

TEST(HealthWindow, TimerDrivenStreamFailsOnTheSecondUnderrunAfterTwentyWakes) {
    const std::vector<uint32_t> twentyEmpty(20, 0);
    // Takes its vectors by value, so `twentyEmpty` stays unchanged for the next row.
    auto then = [](std::vector<uint32_t> wakes, std::vector<uint32_t> more) {
        wakes.insert(wakes.end(), more.begin(), more.end());
        return wakes;
    };
    // The first twenty wakes are not judged. In the third row wakes 21 and 23 are empty, which
    // makes two underruns and a failure; the second row has only wake 21 and stays healthy.
    const TimerCase cases[] = {
        {twentyEmpty, HealthWindow::kHealthy},
        {then(twentyEmpty, {0}), HealthWindow::kHealthy},
        {then(twentyEmpty, {0, 5, 0}), HealthWindow::kFailed},
        {then(std::vector<uint32_t>(20, 5), {5, 0, 5, 5}), HealthWindow::kHealthy},
    };
    for (const TimerCase& c : cases) {
        HealthWindow w;
        w.begin(0);
        for (uint32_t queued : c.queuedPerWake) {
            w.noteTimerWake(queued);
            // At tick 1 the window is still open, so even two underruns give no verdict yet.
            EXPECT_EQ(w.afterWrite(48, 1, kFrequency, true, kRate), HealthWindow::kPending);
        }
        EXPECT_EQ(w.afterWrite(48, 1500, kFrequency, true, kRate), c.verdict);
    }
}

TEST(HealthWindow, EventDrivenStreamNeedsNinetyEightAndAHalfPercentOfTheFrames) {
    struct Case {
        uint64_t frames;
        HealthWindow::Verdict verdict;
    };
    // 1.5 s at 48 kHz call for 72000 frames; 98.5 % are 70920.
    const Case cases[] = {{70920, HealthWindow::kHealthy}, {70919, HealthWindow::kFailed}, {72000, HealthWindow::kHealthy}};
    for (const Case& c : cases) {
        HealthWindow w;
        w.begin(0);
        // One frame is held back until tick 1500, so the total is exact when the window closes and
        // tick 1499 proves it was still open.
        EXPECT_EQ(w.afterWrite(static_cast<uint32_t>(c.frames - 1), 1499, kFrequency, false, kRate), HealthWindow::kPending);
        EXPECT_EQ(w.afterWrite(1, 1500, kFrequency, false, kRate), c.verdict) << c.frames;
    }
}

TEST(HealthWindow, AHealthyWindowStartsTheNextButKeepsCountingWakes) {
    HealthWindow w;
    w.begin(100);
    for (int i = 0; i < 21; ++i)
        w.noteTimerWake(0);  // one underrun: healthy
    // The window began at 100, so it closes at 1600.
    EXPECT_EQ(w.afterWrite(10, 1600, kFrequency, true, kRate), HealthWindow::kHealthy);
    EXPECT_EQ(w.windowStart, 1600);
    EXPECT_EQ(w.framesInWindow, 0u);
    EXPECT_EQ(w.underruns, 0u);
    EXPECT_EQ(w.wakeCount, 21u);
    w.noteTimerWake(0);
    w.noteTimerWake(0);
    EXPECT_EQ(w.afterWrite(10, 3099, kFrequency, true, kRate), HealthWindow::kPending);
    // `wakeCount` stayed at 21, so the two empty wakes since then count at once instead of falling
    // under the first twenty. The second window closes at 1600 + 1500.
    EXPECT_EQ(w.afterWrite(10, 3100, kFrequency, true, kRate), HealthWindow::kFailed);
}

}  // namespace
} // namespace kiro::standalone
