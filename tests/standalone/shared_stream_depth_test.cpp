// The depth of a shared-mode stream against simulated devices that play by a clock: the
// stream wakes after each device cycle (unless its thread is held up), reads what is still
// queued and tops the queue up.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "health_window.h"
#include "shared_stream_depth.h"

namespace kiro::standalone {
namespace {

constexpr int64_t kFrequency = 10'000'000;  // counter ticks per second (100 ns each)
constexpr uint32_t kRate = 48000;
constexpr uint32_t kPeriod = 480;   // 10 ms
constexpr uint32_t kBuffer = 1920;  // 40 ms
constexpr uint32_t kTarget = kRate / 500 + kPeriod;  // 576, as the opening asks
constexpr int64_t kCycle = kFrequency / 100;         // one device period on the counter
constexpr int64_t kWakeDelay = kFrequency / 10000;   // the stream wakes 0.1 ms after a cycle

// A shared-mode engine as Windows runs it: every period it takes one period of frames from
// the queue and plays them; when fewer are queued it plays what there is and silence for
// the rest.
struct EngineDevice {
    uint32_t queued = 0;
    int underruns = 0;

    void cycle() {
        if (queued < kPeriod) ++underruns;
        queued -= std::min(queued, kPeriod);
    }
    void write(uint32_t frames) { queued += frames; }
};

// Wine's shared stream over an ALSA device that plays by its clock. Every 10 ms Wine
// counts as played what the device has room for, up to all it handed on at the previous
// step, and hands on everything else it holds; the device plays one period between steps
// and runs dry (an underrun; it then restarts) when it was handed less.
struct WineDevice {
    static constexpr uint32_t kAlsaBuffer = 1920;
    uint32_t held = 0;     // what the stream reports as queued
    uint32_t inAlsa = 0;   // of that, handed on to the device
    uint32_t alsaQueued = 0;
    bool playing = false;
    int underruns = 0;

    uint32_t queued = 0;  // as the stream sees it, after each step

    void cycle() {
        if (playing) {
            if (alsaQueued < kPeriod) {
                ++underruns;
                playing = false;
            }
            alsaQueued -= std::min(alsaQueued, kPeriod);
        }
        const uint32_t room = kAlsaBuffer - alsaQueued;
        if (inAlsa == 0 && held < kPeriod) alsaQueued += kPeriod - held;  // silence to start on
        const uint32_t played = std::min(inAlsa, room);
        inAlsa -= played;
        held -= std::min(held, played);
        const uint32_t handed = std::min(held - inAlsa, kAlsaBuffer - alsaQueued);
        alsaQueued += handed;
        inAlsa += handed;
        playing = playing || alsaQueued > 0;
        queued = held;
    }
    void write(uint32_t frames) {
        held += frames;
        queued = held;
    }
};

// A stretch of counter time in which the stream's thread does not run.
struct Stall {
    int64_t from;
    int64_t until;
};

struct Outcome {
    uint32_t depth;
    int underrunsAfterFirstSecond;
    std::vector<uint32_t> depths;  // after each wake
};

// Plays `seconds` of device cycles, each cycleLength counter ticks long. The stream wakes
// kWakeDelay after each cycle; the cycles whose wakes fall in a stall leave one wake, at
// its end.
template <typename Device>
Outcome play(Device& device, double seconds, int64_t cycleLength = kCycle, const std::vector<Stall>& stalls = {},
             uint32_t periodFrames = kPeriod) {
    SharedStreamDepth depth(kTarget, periodFrames, kBuffer, kRate, kFrequency);
    Outcome outcome{};
    int underrunsAtOneSecond = 0;
    const auto cycles = static_cast<int64_t>(seconds * kFrequency / cycleLength);
    for (int64_t k = 1; k <= cycles; ++k) {
        const int64_t cycleAt = k * cycleLength;
        device.cycle();
        if (cycleAt <= kFrequency) underrunsAtOneSecond = device.underruns;
        int64_t wake = cycleAt + kWakeDelay;
        const auto stall = std::find_if(stalls.begin(), stalls.end(),
                                        [wake](const Stall& s) { return wake >= s.from && wake < s.until; });
        if (stall != stalls.end()) {
            // The signal of this cycle is still pending when the next one comes: one wake for both.
            if ((k + 1) * cycleLength + kWakeDelay < stall->until) continue;
            wake = stall->until;
        }
        device.write(depth.framesToWrite(device.queued, wake));
        outcome.depths.push_back(depth.depthFrames());
    }
    outcome.depth = depth.depthFrames();
    outcome.underrunsAfterFirstSecond = device.underruns - underrunsAtOneSecond;
    return outcome;
}

TEST(SharedStreamDepth, ADeviceThatKeepsUpKeepsTheTargetAlsoWithAClockThatDriftsATenthOfAPercent) {
    for (const int64_t cycle : {kCycle, kCycle * 1001 / 1000, kCycle * 999 / 1000}) {
        SCOPED_TRACE(cycle);
        EngineDevice device;
        const Outcome outcome = play(device, 60.0, cycle);
        EXPECT_EQ(outcome.depth, kTarget);
        EXPECT_EQ(device.underruns, 1) << "only the first cycle, before the first write";
    }
}

TEST(SharedStreamDepth, AMixerThatHandsOnHalfTheQueueGetsADeeperQueueWithinHalfASecond) {
    WineDevice device;
    const Outcome outcome = play(device, 60.0);
    // 576 frames play at 0.6 of real time; one period more, 1056, plays clean.
    EXPECT_EQ(outcome.depth, kTarget + kPeriod);
    ASSERT_GT(outcome.depths.size(), 50u);
    EXPECT_EQ(outcome.depths[49], kTarget + kPeriod) << "deepened by 0.5 s";
    EXPECT_EQ(outcome.underrunsAfterFirstSecond, 0);
    EXPECT_GT(device.underruns, 0) << "the first half second did run dry";
}

TEST(SharedStreamDepth, EachStallThatEmptiesTheQueueDeepensItByOnePeriodUpToTheBuffer) {
    const int64_t ms = kFrequency / 1000;
    struct Case {
        const char* name;
        std::vector<Stall> stalls;
        uint32_t depth;
    };
    const Case cases[] = {
        {"a stall in the first twenty wakes", {{50 * ms, 80 * ms}}, kTarget},
        {"a stall shorter than the queue", {{5000 * ms, 5006 * ms}}, kTarget},
        {"one 25 ms stall", {{5000 * ms, 5025 * ms}}, kTarget + kPeriod},
        {"two", {{5000 * ms, 5025 * ms}, {9000 * ms, 9035 * ms}}, kTarget + 2 * kPeriod},
        {"many", {{3000 * ms, 3045 * ms}, {5000 * ms, 5045 * ms}, {7000 * ms, 7045 * ms}, {9000 * ms, 9045 * ms}},
         kBuffer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineDevice device;
        EXPECT_EQ(play(device, 12.0, kCycle, c.stalls).depth, c.depth);
    }
}

TEST(SharedStreamDepth, WithoutADevicePeriodTheQueueDeepensByTenMilliseconds) {
    WineDevice device;
    const Outcome outcome = play(device, 5.0, kCycle, {}, 0);
    EXPECT_EQ(outcome.depth, kTarget + kRate / 100);
    EXPECT_EQ(outcome.underrunsAfterFirstSecond, 0);
}

TEST(SharedStreamDepth, TopsTheQueueUpToTheDepthAndNeverAsksForMoreThanTheBuffer) {
    SharedStreamDepth depth(kTarget, kPeriod, 500, kRate, kFrequency);
    EXPECT_EQ(depth.depthFrames(), 500u) << "a target beyond the buffer is cut to it";
    EXPECT_EQ(depth.framesToWrite(0, 0), 500u);
    EXPECT_EQ(depth.framesToWrite(120, kCycle), 380u);
    EXPECT_EQ(depth.framesToWrite(600, 2 * kCycle), 0u);
}

} // namespace
} // namespace kiro::standalone
