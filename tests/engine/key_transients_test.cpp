/*
 * Checks the short extra voices that KeyTransients starts at note-on: sample players, pings and
 * two pools of burst voices, A and B. A test triggers a key at a velocity and sample rate, then
 * reads the started voice's fields directly or renders blocks and watches it play out. Triggers
 * take voices from a pool in turn, so the tests find a voice by counting the starts since the last
 * reset. The pools and their cursors live in one KeyTransients object, which has to be reset
 * before a count can begin again at voice 0.
 */
#include "engine/key_transients.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kiro {
namespace {

class KeyTransientsTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    void SetUp() override {
        kt = std::make_unique<KeyTransients>();
        kt->reset();
    }

    // Maps a velocity step 0 to 127 onto the 0 to 1 float that trigger takes, so the tables can
    // state their limits in whole steps.
    static float velocityOf(int v) { return static_cast<float>(v) / 127.0f; }

    std::unique_ptr<KeyTransients> kt;
};

// One row of the trigger table. The last four fields are the cursor values expected after a single
// trigger from a fresh reset, so they are 0 or 1.
struct TriggerCase {
    int key;
    int v;
    double sampleRate;
    unsigned samples, burstsB, pings, burstsA;
};

TEST_F(KeyTransientsTest, TriggerStartsTheVoicesOfEachKeyAndVelocityRange) {
    // Rows sit in pairs on either side of a limit: at 17500 Hz key 99 gets no ping, at 17501 Hz it
    // does. Ranges may overlap, as when key 107 at v 127 starts a sample player and a pool B burst
    // together.
    const TriggerCase cases[] = {
        // Sample players: keys 103 to 107 above v 80.
        {103, 81, 48000, 1, 0, 0, 0},
        {105, 80, 48000, 0, 0, 0, 0},
        {107, 127, 48000, 1, 1, 0, 0},
        {102, 127, 48000, 0, 0, 0, 0},
        // Pool B: keys 106 to 108 above v 16.
        {106, 17, 48000, 0, 1, 0, 0},
        {108, 16, 48000, 0, 0, 0, 0},
        {108, 17, 48000, 0, 1, 0, 0},
        {108, 127, 48000, 0, 1, 0, 0},
        {109, 100, 48000, 0, 0, 0, 0},
        // Ping: key 99, v 33 to 126, above 17.5 kHz; pool A: keys 91 to 101, v 2 to 39.
        {99, 32, 48000, 0, 0, 0, 1},
        {99, 33, 48000, 0, 0, 1, 1},
        {99, 35, 48000, 0, 0, 1, 1},
        {99, 39, 48000, 0, 0, 1, 1},
        {99, 40, 48000, 0, 0, 1, 0},
        {99, 126, 48000, 0, 0, 1, 0},
        {99, 127, 48000, 0, 0, 0, 0},
        {99, 60, 17500, 0, 0, 0, 0},
        {99, 60, 17501, 0, 0, 1, 0},
        {99, 35, 16000, 0, 0, 0, 1},
        {91, 2, 48000, 0, 0, 0, 1},
        {91, 1, 48000, 0, 0, 0, 0},
        {101, 39, 48000, 0, 0, 0, 1},
        {90, 20, 48000, 0, 0, 0, 0},
        {102, 20, 48000, 0, 0, 0, 0},
        // Velocity 0 starts nothing anywhere.
        {91, 0, 48000, 0, 0, 0, 0},
        {99, 0, 48000, 0, 0, 0, 0},
        {104, 0, 48000, 0, 0, 0, 0},
        {108, 0, 48000, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key << " v " << c.v << " fs " << c.sampleRate);
        // Without this the cursors would add up from row to row, and the voice just started would
        // no longer be at index 0.
        kt->reset();
        kt->trigger(c.key, velocityOf(c.v), c.sampleRate);
        EXPECT_EQ(kt->samplePlayerCursor, c.samples);
        EXPECT_EQ(kt->burstCursorB, c.burstsB);
        EXPECT_EQ(kt->pingVoiceCursor, c.pings);
        EXPECT_EQ(kt->burstCursorA, c.burstsA);
        EXPECT_EQ(kt->samplePlayers[0].isPlaying(), c.samples == 1);
        EXPECT_EQ(kt->burstVoicesB[0].isSounding(), c.burstsB == 1);
        EXPECT_EQ(kt->pingVoices[0].isSounding(), c.pings == 1);
        EXPECT_EQ(kt->burstVoicesA[0].isSounding(), c.burstsA == 1);
    }
}

TEST_F(KeyTransientsTest, SamplePlayerSettingsAtTheVelocityEdges) {
    // 0.63 x 127 = 80.01, which is above 80 as a raw number yet must start nothing: the limit
    // applies to the whole step.
    kt->trigger(105, 0.63f, 48000.0);  // v = 80
    EXPECT_EQ(kt->samplePlayerCursor, 0u);

    // The rejected trigger left the cursor at 0, so this one gets voice 0 and the next two get 1
    // and 2. The references therefore stay on separate voices.
    kt->trigger(105, velocityOf(81), 48000.0);
    const SamplePlayer& soft = kt->samplePlayers[0];
    EXPECT_DOUBLE_EQ(soft.gain, 0.125);
    EXPECT_DOUBLE_EQ(soft.layer2Gain, 0.0625);
    // The step is 44100 / 48000, the source frames advanced per output frame.
    EXPECT_DOUBLE_EQ(soft.step, 0.91875);
    EXPECT_EQ(soft.block, 2);
    EXPECT_EQ(soft.row, 0);
    EXPECT_DOUBLE_EQ(soft.rowBlend, 0.0);

    kt->trigger(104, velocityOf(120), 12000.0);
    const SamplePlayer& loud = kt->samplePlayers[1];
    EXPECT_EQ(loud.row, 1);
    EXPECT_DOUBLE_EQ(loud.rowBlend, 8.0 / 15.0);  // a real division, not an integer one
    EXPECT_DOUBLE_EQ(loud.layer2Blend, 8.0 / 15.0);
    EXPECT_DOUBLE_EQ(loud.layer2Gain, 0.0);  // no second layer at 12 kHz
    EXPECT_DOUBLE_EQ(loud.gain, 1.0);

    kt->trigger(104, velocityOf(100), 44100.0);
    const SamplePlayer& mid = kt->samplePlayers[2];
    EXPECT_DOUBLE_EQ(mid.rowBlend, 0.5);
    EXPECT_DOUBLE_EQ(mid.layer2Blend, 0.25);
    EXPECT_DOUBLE_EQ(mid.layer2Gain, 1.0);
}

TEST_F(KeyTransientsTest, BurstAndPingSettings) {
    kt->trigger(108, velocityOf(40), 48000.0);
    const BurstVoice& b = kt->burstVoicesB[0];
    EXPECT_EQ(b.poolB, 1);
    EXPECT_EQ(b.type, 2);
    EXPECT_EQ(b.row, 8);
    EXPECT_DOUBLE_EQ(b.level, 1.0);
    // d = min(24 / 8, 24 / 16) clamped to 1: the deepest damping.
    EXPECT_DOUBLE_EQ(b.dampGain, 0.2);
    EXPECT_DOUBLE_EQ(b.dampTarget, 0.45);
    // 0.2 s at 48000 Hz is 9600 frames.
    EXPECT_EQ(b.dampHold, 9600);
    EXPECT_EQ(b.fadeCount, 0);  // replaced an idle voice: no crossfade

    // At v 20 key 107 is too soft for a sample player, so only pool B moves on, to voice 1.
    kt->trigger(107, velocityOf(20), 48000.0);
    EXPECT_DOUBLE_EQ(kt->burstVoicesB[1].level, 0.25);
    EXPECT_DOUBLE_EQ(kt->burstVoicesB[1].dampTarget, 1.0);

    kt->trigger(96, velocityOf(5), 48000.0);
    const BurstVoice& a = kt->burstVoicesA[0];
    EXPECT_EQ(a.poolB, 0);
    EXPECT_EQ(a.type, 3);
    EXPECT_EQ(a.row, 0);
    // k = 1, m = 4 / 7: level = sm(4 / 7).
    const double m = 4.0 / 7.0;
    // The smoothstep 3m² - 2m³; for m = 4 / 7 it gives 208 / 343, about 0.606.
    EXPECT_DOUBLE_EQ(a.level, (3.0 - 2.0 * m) * m * m);

    // v 70 lies above pool A's limit of 39, so key 99 starts the ping alone.
    kt->trigger(99, velocityOf(70), 48000.0);
    const PingVoice& p = kt->pingVoices[0];
    EXPECT_EQ(p.length, 48000);
    EXPECT_EQ(p.type, 1);
    EXPECT_DOUBLE_EQ(p.typeBlend, 6.0 / 16.0);
    EXPECT_DOUBLE_EQ(p.level, 1.0);
}

TEST_F(KeyTransientsTest, ThirtyThreeSoftNotesReuseTheFirstPoolAVoiceWithACrossfade) {
    const int fs = 48000;
    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    for (int n = 0; n < 32; ++n) {
        // The keys cycle through 91 to 101, the whole pool A range. v 20 stays under the ping's
        // lower limit of 33, so key 99 adds no ping.
        kt->trigger(91 + n % 11, velocityOf(20), fs);
        kt->render(left.data(), right.data(), 64, 1.0);
    }
    const BurstVoice& first = kt->burstVoicesA[0];
    ASSERT_TRUE(first.isSounding());
    // Copied by value, because first is a reference to the voice that the next trigger restarts.
    const double lastLeft = first.lastLeft;
    const double lastRight = first.lastRight;
    // A zero here would let the crossfade checks below pass even if nothing had been carried over.
    ASSERT_NE(lastLeft, 0.0);

    kt->trigger(95, velocityOf(20), fs);
    // The cursor counts starts and does not wrap at the pool size: the 33rd start has index 32,
    // and 32 mod 32 is voice 0.
    EXPECT_EQ(kt->burstCursorA, 33u);
    EXPECT_EQ(first.fadeFromLeft, lastLeft);
    EXPECT_EQ(first.fadeFromRight, lastRight);
    EXPECT_EQ(first.fadeLength, 96);  // round(0.002 x 48000)
    EXPECT_EQ(first.fadeCount, 96);
    EXPECT_EQ(first.segment, 0);
}

TEST_F(KeyTransientsTest, PoolBCrossfadeTruncatesItsLength) {
    const double fs = 44100.0;  // 0.002 fs = 88.2
    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    // Sixteen starts fill pool B, so the next one returns to voice 0. Key 106 at v 90 also starts
    // sample players that sound in the same buffers, so the burst's own lastLeft is read instead
    // of the output.
    for (int n = 0; n < 16; ++n) kt->trigger(106, velocityOf(90), fs);
    kt->render(left.data(), right.data(), 64, 1.0);
    const double lastLeft = kt->burstVoicesB[0].lastLeft;
    ASSERT_NE(lastLeft, 0.0);
    kt->trigger(106, velocityOf(90), fs);
    EXPECT_EQ(kt->burstVoicesB[0].fadeLength, 88);
    EXPECT_EQ(kt->burstVoicesB[0].fadeCount, 88);
    EXPECT_EQ(kt->burstVoicesB[0].fadeFromLeft, lastLeft);
}

TEST_F(KeyTransientsTest, RenderAddsEveryVoiceAndAllEndInTime) {
    const double fs = 48000.0;
    kt->trigger(99, velocityOf(35), fs);   // ping + pool A
    kt->trigger(107, velocityOf(110), fs);  // sample + pool B
    std::vector<float> left(1000, 1.0f), right(1000, 1.0f);
    kt->render(left.data(), right.data(), 1000, 1.0);
    double deviation = 0.0;
    for (int i = 0; i < 1000; ++i) deviation += std::fabs(left[i] - 1.0f) + std::fabs(right[i] - 1.0f);
    EXPECT_GT(deviation, 0.0);

    // The longest of them, the pool-B burst, lasts 2.75 s; render in odd blocks past it.
    long rendered = 1000;
    std::vector<float> l(997), r(997);
    // 2.75 s x 48000 = 132000 frames. The count starts at 1000 and grows by 997, so the loop stops
    // at 132604.
    while (rendered < 132000) {
        kt->render(l.data(), r.data(), 997, 1.0);
        rendered += 997;
    }
    EXPECT_FALSE(kt->burstVoicesA[0].isSounding());
    EXPECT_FALSE(kt->burstVoicesB[0].isSounding());
    EXPECT_FALSE(kt->pingVoices[0].isSounding());
    EXPECT_FALSE(kt->samplePlayers[0].isPlaying());
    // render adds to what the buffer holds, so the earlier sound must be cleared before silence
    // can be tested. Only the left buffer is cleared and checked.
    std::fill(l.begin(), l.end(), 0.0f);
    kt->render(l.data(), r.data(), 997, 1.0);
    for (float x : l) ASSERT_EQ(x, 0.0f);
}

// A voice that has played out and is started again by a later round of its pool plays
// again: render must not skip it for having ended once.
TEST_F(KeyTransientsTest, AnEndedVoiceStartedAgainPlays) {
    // Each key and velocity starts a voice in one pool only. poolSize must match the real pool, or
    // the second round would not end on voice 0.
    const struct {
        const char* name;
        int key;
        int v;
        int poolSize;
        // Reads a field that grows while the voice plays, widened to double so that positions,
        // segments and frame counts share one signature.
        double (*progress)(const KeyTransients&);  // of the pool's first voice
    } cases[] = {
        {"samples", 105, 120, 32, [](const KeyTransients& k) { return k.samplePlayers[0].position; }},
        {"pool B", 108, 64, 16, [](const KeyTransients& k) { return double(k.burstVoicesB[0].segment); }},
        {"ping", 99, 76, 16, [](const KeyTransients& k) { return double(k.pingVoices[0].frameCount); }},
        {"pool A", 95, 25, 32, [](const KeyTransients& k) { return double(k.burstVoicesA[0].segment); }},
    };
    std::vector<float> left(480), right(480);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kt->reset();
        kt->trigger(c.key, velocityOf(c.v), 48000.0);
        // 300 x 480 = 144000 frames, longer than the 2.75 s of the longest voice.
        for (int block = 0; block < 300; ++block) kt->render(left.data(), right.data(), 480, 1.0);  // 3 s
        const double ended = c.progress(*kt);
        // The first trigger took voice 0, so these take 1, 2 and so on; with a pool of 32 the last
        // has index 32 and wraps to voice 0.
        for (int n = 0; n < c.poolSize; ++n) kt->trigger(c.key, velocityOf(c.v), 48000.0);  // round to voice 0
        const double started = c.progress(*kt);
        // The restart must have rewound the voice; otherwise the growth checked below could not be
        // told from its first run.
        EXPECT_LT(started, ended);
        // One block of 480 frames, 10 ms, has to be enough to move even a burst on by a whole
        // segment.
        kt->render(left.data(), right.data(), 480, 1.0);
        EXPECT_GT(c.progress(*kt), started);
    }
}

TEST_F(KeyTransientsTest, ResetSilencesEverythingAndRewindsTheCursors) {
    kt->trigger(99, velocityOf(35), 48000.0);
    kt->trigger(107, velocityOf(110), 48000.0);
    kt->reset();
    EXPECT_EQ(kt->samplePlayerCursor + kt->pingVoiceCursor + kt->burstCursorA + kt->burstCursorB, 0u);
    for (const auto& v : kt->burstVoicesA) EXPECT_FALSE(v.isSounding());
    for (const auto& v : kt->burstVoicesB) {
        EXPECT_FALSE(v.isSounding());
        // Reset must leave pool B's voices marked as such, not just clear them.
        EXPECT_EQ(v.poolB, 1);
    }
    for (const auto& p : kt->pingVoices) EXPECT_FALSE(p.isSounding());
    for (const auto& p : kt->samplePlayers) EXPECT_FALSE(p.isPlaying());
    std::vector<float> left(256, 0.0f), right(256, 0.0f);
    kt->render(left.data(), right.data(), 256, 1.0);
    for (float x : left) ASSERT_EQ(x, 0.0f);
}

TEST_F(KeyTransientsTest, NothingSoundsBeforeTheFirstReset) {
    // A separate object is needed because SetUp has already reset the fixture's own.
    auto fresh = std::make_unique<KeyTransients>();
    std::vector<float> left(4096, 0.0f), right(4096, 0.0f);
    fresh->render(left.data(), right.data(), 4096, 1.0);
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(left[i], 0.0f);
        ASSERT_EQ(right[i], 0.0f);
    }
}

TEST_F(KeyTransientsTest, ZeroOrTinySampleRateStillGivesFiniteVoicesThatEnd) {
    // NaN is the awkward one: it fails every ordered comparison, so a floor that only asked
    // whether the rate is below the minimum would let it through.
    for (double fs : {0.0, 1.0, -44100.0, std::nan("")}) {
        SCOPED_TRACE(fs);
        kt->reset();
        kt->trigger(99, velocityOf(35), fs);
        kt->trigger(104, velocityOf(120), fs);
        kt->trigger(108, velocityOf(40), fs);
        // Equality with 44100 / kMinSampleRate shows that the minimum replaced the given rate,
        // where a rate of 0 would have made the step infinite.
        EXPECT_DOUBLE_EQ(kt->samplePlayers[0].step, 44100.0 / kMinSampleRate);
        EXPECT_EQ(kt->burstVoicesA[0].sampleRateInt, static_cast<int>(kMinSampleRate));
        EXPECT_EQ(kt->burstVoicesB[0].dampHold, static_cast<int>(0.2 * kMinSampleRate));
        std::vector<float> left(64, 0.0f), right(64, 0.0f);
        long rendered = 0;
        // Pool B lasts 2.75 s at the minimum rate.
        while (rendered < static_cast<long>(2.75 * kMinSampleRate)) {
            kt->render(left.data(), right.data(), 64, 1.0);
            rendered += 64;
        }
        // One check after the loop covers the whole run: the buffer accumulates across blocks, and
        // a NaN or infinity once added never becomes finite again.
        for (float x : left) ASSERT_TRUE(std::isfinite(x));
        EXPECT_FALSE(kt->burstVoicesA[0].isSounding());
        EXPECT_FALSE(kt->burstVoicesB[0].isSounding());
        EXPECT_FALSE(kt->samplePlayers[0].isPlaying());
    }
}

} // namespace
} // namespace kiro
