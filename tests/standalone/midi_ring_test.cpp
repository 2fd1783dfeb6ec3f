// The MIDI ring's reserved place: a message parked there takes its turn after every
// message pushed before it and before every message pushed after it, and a full ring
// cannot refuse it.
#include "midi_ring.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recording_processor.h"

namespace kiro::test {
namespace {

using Messages = std::vector<std::uint32_t>;

// One step of a script run against a ring: push a message, park one in the reserved
// place, or take up to `count` messages.
struct Step {
    enum Kind { kPush, kReserve, kTake, kPeekThenReserveThenPop } kind;
    std::uint32_t value;
};

Step push(std::uint32_t m) { return {Step::kPush, m}; }
Step reserve(std::uint32_t m) { return {Step::kReserve, m}; }
Step take(std::uint32_t count) { return {Step::kTake, count}; }
// Takes one message, parking `m` between the peek and the pop.
Step reserveWhileTaking(std::uint32_t m) { return {Step::kPeekThenReserveThenPop, m}; }

TEST(MidiRing, AReservedMessageTakesItsTurnAmongThePushedOnes) {
    const std::uint32_t a = midiMessage(0x90, 60, 1);
    const std::uint32_t b = midiMessage(0x90, 61, 1);
    const std::uint32_t c = midiMessage(0x90, 62, 1);
    const std::uint32_t off = midiMessage(0xB0, 123, 0);
    const std::uint32_t soundOff = midiMessage(0xB0, 120, 0);
    struct Script {
        const char* what;
        std::vector<Step> steps;
        Messages taken;
    };
    const Script scripts[] = {
        {"alone", {reserve(off), take(9)}, {off}},
        {"between the pushes before and after it", {push(a), push(b), reserve(off), push(c), take(9)}, {a, b, off, c}},
        {"after the reader took the earlier ones", {push(a), take(1), reserve(off), push(b), take(9)}, {a, off, b}},
        {"a second before the first is taken replaces it, at the later turn",
         {reserve(off), push(a), reserve(soundOff), push(b), take(9)}, {a, soundOff, b}},
        {"parked while a pushed message is being taken: after every pushed one",
         {push(a), push(b), reserveWhileTaking(off), push(c), take(9)}, {a, b, off, c}},
        {"parked while the reserved one is being taken: both come out",
         {push(a), reserve(off), take(1), reserveWhileTaking(soundOff), take(9)}, {a, off, soundOff}},
        {"the same message parked while it is being taken comes out once",
         {reserve(off), reserveWhileTaking(off), take(9)}, {off}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.what);
        auto ring = std::make_unique<MidiRing>();
        Messages taken;
        for (const Step& step : script.steps) {
            std::uint32_t m = 0;
            switch (step.kind) {
                case Step::kPush:
                    ASSERT_TRUE(ring->push(step.value));
                    break;
                case Step::kReserve:
                    ring->pushReserved(step.value);
                    break;
                case Step::kTake:
                    for (std::uint32_t i = 0; i < step.value && ring->peek(m); ++i) {
                        taken.push_back(m);
                        ring->pop();
                    }
                    break;
                case Step::kPeekThenReserveThenPop:
                    ASSERT_TRUE(ring->peek(m));
                    taken.push_back(m);
                    ring->pushReserved(step.value);
                    ring->pop();
                    break;
            }
        }
        EXPECT_EQ(taken, script.taken);
    }
}

TEST(MidiRing, AFullRingCannotRefuseTheReservedMessageOverManyLaps) {
    auto ring = std::make_unique<MidiRing>();
    const std::uint32_t off = midiMessage(0xB0, 123, 0);
    for (std::uint32_t lap = 0; lap < 3; ++lap) {
        for (std::uint32_t i = 0; i < MidiRing::kCapacity; ++i)
            ASSERT_TRUE(ring->push(midiMessage(0x90, lap, i % 128)));
        EXPECT_FALSE(ring->push(midiMessage(0x80, 0, 0)));
        ring->pushReserved(off);
        EXPECT_FALSE(ring->push(midiMessage(0x80, 0, 0)));
        std::uint32_t m = 0;
        for (std::uint32_t i = 0; i < MidiRing::kCapacity; ++i) {
            ASSERT_TRUE(ring->peek(m));
            ASSERT_EQ(m, midiMessage(0x90, lap, i % 128));
            ring->pop();
        }
        ASSERT_TRUE(ring->peek(m));
        EXPECT_EQ(m, off);
        ring->pop();
        EXPECT_FALSE(ring->peek(m));
    }
}

TEST(MidiRing, AReservedMessageIsNeitherLostNorOvertakenWhileOthersPushIntoAFullRing) {
    // Two inputs push without pause, retrying when the ring is full; a third thread, as the
    // main thread closing inputs, pushes a message "before k", parks the reserved message
    // k, pushes "after k", and waits until the reader has taken k.
    constexpr int kProducers = 2;
    constexpr std::uint32_t kMessagesPerProducer = 60000;
    constexpr std::uint32_t kCloses = 500;
    auto ring = std::make_unique<MidiRing>();
    // Channel 0 and 1: the inputs' sequence numbers; channel 2: "before" (0xA2) and
    // "after" (0xC2) markers and the reserved messages (0xB2), each carrying k.
    const auto carrying = [](std::uint32_t status, std::uint32_t n) {
        return midiMessage(status, n & 127, (n >> 7) & 127);
    };
    const auto carried = [](std::uint32_t m) { return ((m >> 8) & 127) | (((m >> 16) & 127) << 7); };
    const auto pushSurely = [&ring](std::uint32_t m) {
        while (!ring->push(m)) std::this_thread::yield();
    };
    std::atomic<std::uint32_t> lastReservedTaken{0};
    std::atomic<int> running{kProducers + 1};
    std::vector<std::thread> threads;
    for (std::uint32_t p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (std::uint32_t n = 0; n < kMessagesPerProducer; ++n) pushSurely(carrying(0x90 | p, n));
            running.fetch_sub(1);
        });
    }
    threads.emplace_back([&] {
        for (std::uint32_t k = 1; k <= kCloses; ++k) {
            pushSurely(carrying(0xA2, k));
            ring->pushReserved(carrying(0xB2, k));
            pushSurely(carrying(0xC2, k));
            while (lastReservedTaken.load() < k) std::this_thread::yield();
        }
        running.fetch_sub(1);
    });

    std::uint32_t received[kProducers] = {};
    std::uint32_t lastBefore = 0;
    std::uint32_t lastAfter = 0;
    bool ordered = true;
    bool drained = false;
    while (!drained) {
        drained = running.load() == 0;  // one more pass after every thread has finished
        std::uint32_t m = 0;
        while (ring->peek(m)) {
            ring->pop();
            const std::uint32_t n = carried(m);
            switch (m & 0xFF) {
                case 0x90:
                case 0x91:
                    ordered = ordered && n == (received[m & 1] & 16383);
                    ++received[m & 1];
                    break;
                case 0xA2:
                    ordered = ordered && n == lastBefore + 1 && lastAfter + 1 == n;
                    lastBefore = n;
                    break;
                case 0xB2:
                    ordered = ordered && n == lastBefore && lastAfter + 1 == n;
                    lastReservedTaken.store(n);
                    break;
                case 0xC2:
                    ordered = ordered && n == lastReservedTaken.load() && n == lastAfter + 1;
                    lastAfter = n;
                    break;
                default:
                    ordered = false;
            }
        }
        std::this_thread::yield();
    }
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(ordered);
    for (std::uint32_t count : received) EXPECT_EQ(count, kMessagesPerProducer);
    EXPECT_EQ(lastReservedTaken.load(), kCloses);
    EXPECT_EQ(lastAfter, kCloses);
}

} // namespace
} // namespace kiro::test
