// Re-strike tails: which tail a re-strike takes, what its two records hold, that a note
// starting no tail leaves every other tail as it was, and how the crossfade adds a tail
// to the output and the buses.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/piano_engine.h"
#include "engine/render_pass.h"
#include "engine/restrike_tails.h"
#include "engine_test_support.h"
#include "voice/voice_choice.h"

namespace kiro {
namespace {

constexpr double kFs = 48000.0;
constexpr int32_t kCrossfadeFrames = 480;  // 10 ms at 48 kHz

bool sameBytes(const Voice& a, const Voice& b) { return std::memcmp(&a, &b, sizeof(Voice)) == 0; }

// Everything of the tails, to compare before and after a note-on.
struct TailsSnapshot {
    explicit TailsSnapshot(const PianoEngine& engine)
        : tails(engine.restrikeTailVoices, engine.restrikeTailVoices + kRestrikeTails),
          unstruck(engine.restrikeUnstruckVoices, engine.restrikeUnstruckVoices + kRestrikeTails),
          slots(engine.restrikeTailSlots, engine.restrikeTailSlots + kRestrikeTails),
          framesLeft(engine.restrikeTailFramesLeft, engine.restrikeTailFramesLeft + kRestrikeTails),
          active(engine.activeRestrikeTails) {}
    std::vector<Voice> tails;
    std::vector<Voice> unstruck;
    std::vector<int32_t> slots;
    std::vector<int32_t> framesLeft;
    int32_t active;
};

class RestrikeTailsTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    void SetUp() override {
        engine = std::make_unique<PianoEngine>();
        engine->prepare(kFs);
        engine->applyController(64, 1.0f);  // the pedal keeps released notes sounding
    }

    void render(int32_t frames) {
        std::vector<float> left(frames), right(frames);
        engine->renderBlock(left.data(), right.data(), frames);
    }
    int slotOf(int32_t key) const {
        for (int slot = 0; slot < kVoiceCount; ++slot)
            if (engine->voices[slot].key == key) return slot;
        return -1;
    }
    // Strikes `key`, lets it sound and releases it: the next note-on of the key re-strikes it.
    int soundReleased(int32_t key, float velocity = 0.7f) {
        engine->noteOn(key, -1, 0, velocity);
        render(32);
        engine->noteOff(key, -1, 0);
        return slotOf(key);
    }
    // Re-strikes the released `key` and checks the tail it takes: the old voice byte for
    // byte, the new voice without its hammer's force, a whole crossfade to go.
    int restrike(int32_t key, float velocity = 0.5f) {
        const int slot = slotOf(key);
        EXPECT_GE(slot, 0);
        const auto old = std::make_unique<Voice>(engine->voices[slot]);
        EXPECT_EQ(old->keyHeld, 0);
        engine->noteOn(key, -1, 0, velocity);
        const int tail = restrikeTailOf(*engine, slot);
        EXPECT_GE(tail, 0);
        if (tail < 0) return tail;
        EXPECT_TRUE(sameBytes(engine->restrikeTailVoices[tail], *old));
        auto unstruck = std::make_unique<Voice>(engine->voices[slot]);
        EXPECT_EQ(unstruck->key, key);
        unstruck->strikeFactor = 0.0f;
        EXPECT_TRUE(sameBytes(engine->restrikeUnstruckVoices[tail], *unstruck));
        EXPECT_EQ(engine->restrikeTailSlots[tail], slot);
        EXPECT_EQ(engine->restrikeTailFramesLeft[tail], kCrossfadeFrames);
        return tail;
    }
    // Every tail but `except` is as in `before`.
    void expectOtherTailsKept(const TailsSnapshot& before, int except) const {
        for (int tail = 0; tail < kRestrikeTails; ++tail) {
            if (tail == except) continue;
            SCOPED_TRACE(tail);
            EXPECT_TRUE(sameBytes(engine->restrikeTailVoices[tail], before.tails[tail]));
            EXPECT_TRUE(sameBytes(engine->restrikeUnstruckVoices[tail], before.unstruck[tail]));
            EXPECT_EQ(engine->restrikeTailSlots[tail], before.slots[tail]);
            EXPECT_EQ(engine->restrikeTailFramesLeft[tail], before.framesLeft[tail]);
        }
    }

    std::unique_ptr<PianoEngine> engine;
};

TEST_F(RestrikeTailsTest, ReStrikeKeepsTheOldVoiceAndTheUnstruckNewOne) {
    soundReleased(60);
    const int tail = restrike(60);
    EXPECT_EQ(tail, 0);
    EXPECT_EQ(engine->activeRestrikeTails, 1);
}

TEST_F(RestrikeTailsTest, ReStrikeDuringItsOwnCrossfadeTakesItsOwnTailAgain) {
    soundReleased(48);
    soundReleased(60);
    restrike(48);
    const int first = restrike(60);
    render(100);
    engine->noteOff(60, -1, 0);
    const TailsSnapshot before(*engine);
    // The old voice is now the re-struck one, not the first note that the tail still holds.
    EXPECT_EQ(restrike(60), first);
    EXPECT_EQ(engine->activeRestrikeTails, before.active);
    expectOtherTailsKept(before, first);
}

TEST_F(RestrikeTailsTest, WithEveryTailBusyAReStrikeTakesTheTailNearestItsEnd) {
    // One more released key than there are tails; each re-strike a few frames after the
    // last, so the first tail has the fewest frames left.
    std::vector<int32_t> keys;
    for (int n = 0; n <= kRestrikeTails; ++n) keys.push_back(30 + 3 * n);
    for (int32_t key : keys) soundReleased(key);
    for (int n = 0; n < kRestrikeTails; ++n) {
        EXPECT_EQ(restrike(keys[n]), n);
        render(4);
    }
    ASSERT_EQ(engine->activeRestrikeTails, kRestrikeTails);
    const TailsSnapshot before(*engine);
    EXPECT_EQ(restrike(keys.back()), 0);
    EXPECT_EQ(engine->activeRestrikeTails, kRestrikeTails);
    expectOtherTailsKept(before, 0);
    // The slot that lost its tail renders on alone.
    EXPECT_LT(restrikeTailOf(*engine, slotOf(keys[0])), 0);
}

TEST_F(RestrikeTailsTest, ANoteStartingNoTailChangesNoOtherTail) {
    struct Case {
        const char* name;
        bool intoTheTailsSlot;  // the note takes the slot of the running tail (as a steal would)
    };
    const Case cases[] = {{"a free slot", false}, {"the slot of a running tail", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        soundReleased(50);
        soundReleased(62);
        restrike(50);
        const int slot = slotOf(62);
        const int tail = restrike(62);
        render(8);
        const TailsSnapshot before(*engine);
        if (c.intoTheTailsSlot) {
            noteOnInChoice(*engine, {slot, false}, 70, -1, 0, 0.6f);
            EXPECT_EQ(restrikeTailOf(*engine, slot), -1);
            EXPECT_EQ(engine->restrikeTailFramesLeft[tail], 0);
            EXPECT_EQ(engine->activeRestrikeTails, before.active - 1);
            EXPECT_TRUE(sameBytes(engine->restrikeTailVoices[tail], before.tails[tail]));
            EXPECT_TRUE(sameBytes(engine->restrikeUnstruckVoices[tail], before.unstruck[tail]));
            expectOtherTailsKept(before, tail);
        } else {
            engine->noteOn(70, -1, 0, 0.6f);
            EXPECT_EQ(engine->activeRestrikeTails, before.active);
            expectOtherTailsKept(before, -1);
        }
    }
}

// The crossfade adds the tail's old voice less its unstruck copy, output and bus sends
// alike, at the weight 1 - smoothstep((done + i + 1) / (length + 1)) of frame i, on top of
// the sums the voices before it left. Here the old voice is a copy of the new one and the
// unstruck copy is silent, so the tail adds the new voice's own signals at that weight.
TEST_F(RestrikeTailsTest, CrossfadeAddsTheTailToOutputAndSendsAtOneWeight) {
    constexpr int32_t kDone = 100;
    constexpr int32_t kFrames = 64;
    using Bus = float (RenderBuses::*)[kMaxChunkFrames];
    static constexpr Bus buses[] = {&RenderBuses::resonatorBus, &RenderBuses::sideModeBus, &RenderBuses::dampedModeBusLeft,
                                    &RenderBuses::dampedModeBusRight, &RenderBuses::midModeBus};
    struct Signals {
        float left[kMaxChunkFrames] = {};
        float right[kMaxChunkFrames] = {};
        RenderBuses sends{};
        const float* row(int n) const { return n == 0 ? left : n == 1 ? right : sends.*buses[n - 2]; }
    };
    constexpr int kRows = 7;
    // One pass after the same notes: key 40 sounds in the lower slot, key 60 is re-struck
    // `kDone` frames before. `withTail` keeps key 60's tail, `withOthers` the voice of key 40.
    const auto renderPassOf = [&](bool withTail, bool withOthers) {
        SetUp();
        engine->noteOn(40, -1, 0, 0.8f);
        soundReleased(60);
        const int slot = slotOf(60);
        const int tail = restrike(60, 0.9f);
        render(kDone);
        copyVoice(engine->restrikeTailVoices[tail], engine->voices[slot]);
        engine->restrikeUnstruckVoices[tail].key = -1;
        if (!withTail) {
            engine->restrikeTailFramesLeft[tail] = 0;
            engine->activeRestrikeTails -= 1;
        }
        if (!withOthers) engine->voices[slotOf(40)].key = -1;
        auto pass = std::make_unique<RenderPass>();
        auto out = std::make_unique<Signals>();
        renderPassVoices(*engine, *pass, out->left, out->right, kFrames);
        out->sends = pass->renderBuses;
        return out;
    };
    const auto crossfade = renderPassOf(true, true);
    const auto plain = renderPassOf(false, true);
    const auto voiceAlone = renderPassOf(false, false);

    int sendingRows = 0;
    for (int n = 0; n < kRows; ++n) {
        SCOPED_TRACE(n);
        const float* own = voiceAlone->row(n);
        const float* sums = plain->row(n);
        sendingRows += std::any_of(own, own + kFrames, [](float v) { return v != 0.0f; }) ? 1 : 0;
        for (int32_t i = 0; i < kFrames; ++i) {
            const double x = double(kDone + i + 1) / double(kCrossfadeFrames + 1);
            const double weight = 1.0 - x * x * (3.0 - 2.0 * x);
            const double tolerance = 1e-6 * (std::fabs(sums[i]) + std::fabs(own[i])) + 1e-12;
            ASSERT_NEAR(crossfade->row(n)[i] - sums[i], weight * own[i], tolerance) << "frame " << i;
        }
    }
    EXPECT_GE(sendingRows, 3);  // both channels and at least one bus
}

} // namespace
} // namespace kiro
