#include "engine/burst_voice.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kiro {
namespace {

class BurstVoiceTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member
};

// Counts frames one at a time, so the exact length is visible.
long exactLength(BurstVoice& voice, long limit) {
    float l = 0.0f, r = 0.0f;
    long frames = 0;
    while (voice.isSounding() && frames < limit) {
        voice.render(&l, &r, 1, 1.0f);
        ++frames;
    }
    return frames;
}

struct LengthCase {
    bool poolB;
    int type;
    int row;
    int sampleRate;
    long frames;
};

TEST_F(BurstVoiceTest, RunsExactlyItsPlannedSegments) {
    // Pool A: 1/8 + 3 x 1/4 + 1/8 s; pool B: 1/8 + 10 x 1/4 + 1/8 s.
    const LengthCase cases[] = {
        {false, 0, 0, 48000, 48000},
        {false, 6, 24, 44100, 5513 + 3 * 11025 + 5513},
        {true, 0, 40, 48000, 132000},
        {true, 2, 72, 96000, 264000},
        {true, 1, 80, 44100, 5513 + 10 * 11025 + 5513},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "poolB " << c.poolB << " fs " << c.sampleRate);
        auto voice = std::make_unique<BurstVoice>();
        voice->poolB = c.poolB;
        voice->start(3, c.sampleRate);
        voice->type = c.type;
        voice->row = c.row;
        EXPECT_EQ(exactLength(*voice, 10 * c.frames), c.frames);
        EXPECT_FALSE(voice->isSounding());
        EXPECT_EQ(voice->segment, voice->endSegment());
    }
}

TEST_F(BurstVoiceTest, StopsInsideABlockAndAddsNothingAfterwards) {
    auto voice = std::make_unique<BurstVoice>();
    voice->start(5, 48000);
    voice->type = 2;
    voice->row = 12;
    // 48000 frames in blocks of 997: the last block ends the voice part-way.
    std::vector<float> left(997), right(997);
    long rendered = 0;
    float peak = 0.0f;
    while (voice->isSounding()) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        voice->render(left.data(), right.data(), 997, 1.0f);
        rendered += 997;
        for (float x : left) peak = std::max(peak, std::fabs(x));
        ASSERT_LT(rendered, 100000);
    }
    EXPECT_EQ(rendered, 49 * 997);  // 48000 frames end inside the 49th block
    EXPECT_GT(peak, 0.0f);
    // The frames past the end stay untouched.
    const int tail = static_cast<int>(48000 - 48 * 997);
    for (int i = tail; i < 997; ++i) {
        EXPECT_EQ(left[i], 0.0f);
        EXPECT_EQ(right[i], 0.0f);
    }
    EXPECT_LT(std::fabs(voice->lastLeft), 1e-3 * peak);  // the last step of the fade to 0

    std::fill(left.begin(), left.end(), 0.5f);
    voice->render(left.data(), right.data(), 997, 1.0f);
    EXPECT_EQ(left[0], 0.5f);
}

TEST_F(BurstVoiceTest, CrossfadeWeightFallsFromOneToItsLastStep) {
    // A construction-state voice has silent oscillators, so only the crossfade is heard.
    BurstVoice voice;
    voice.start(0, 48000);
    for (double& v : voice.y) v = 0.0;
    for (double& v : voice.yPrev) v = 0.0;
    const int n = 4;
    voice.fadeFromLeft = 1.0;
    voice.fadeFromRight = -2.0;
    voice.fadeLength = voice.fadeCount = n;
    std::vector<float> left(6, 0.0f), right(6, 0.0f);
    voice.render(left.data(), right.data(), 6, 1.0f);
    const double expected[] = {1.0, 0.84375, 0.5, (3.0 - 2.0 / n) / (n * n), 0.0, 0.0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(left[i], expected[i], 1e-6) << i;
        EXPECT_NEAR(right[i], -2.0 * expected[i], 1e-6) << i;
    }
}

TEST_F(BurstVoiceTest, TypeTwoNotchIsDeepestAtRow72AndAbsentAt56) {
    // Reference: the same voice rendered frame by frame with its notch clock held at 0,
    // where the notch has not set in yet. From 0.33 s on the notch is fully open.
    const int frames = 24000;  // 0.5 s at 48 kHz
    const struct {
        int row;
        double factor;
    } cases[] = {{56, 1.0}, {72, 0.2}, {64, 0.6}, {80, 0.6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        auto notched = std::make_unique<BurstVoice>();
        notched->poolB = 1;
        notched->start(7, 48000);
        notched->type = 2;
        notched->row = c.row;
        auto reference = std::make_unique<BurstVoice>(*notched);
        std::vector<float> l1(frames, 0.0f), r1(frames, 0.0f), l2(frames, 0.0f), r2(frames, 0.0f);
        notched->render(l1.data(), r1.data(), frames, 1.0f);
        for (int i = 0; i < frames; ++i) {
            reference->frameCount = 0;
            reference->render(&l2[i], &r2[i], 1, 1.0f);
        }
        double notchedEnergy = 0.0, referenceEnergy = 0.0;
        for (int i = 19000; i < frames; ++i) {
            notchedEnergy += double(l1[i]) * l1[i] + double(r1[i]) * r1[i];
            referenceEnergy += double(l2[i]) * l2[i] + double(r2[i]) * r2[i];
        }
        ASSERT_GT(referenceEnergy, 0.0);
        EXPECT_NEAR(std::sqrt(notchedEnergy / referenceEnergy), c.factor, 1e-4);
    }
}

TEST_F(BurstVoiceTest, TinySampleRateStillPlansFramesAndEnds) {
    for (int rate : {0, 1, -48000}) {
        SCOPED_TRACE(rate);
        auto voice = std::make_unique<BurstVoice>();
        voice->start(1, rate);
        voice->type = 0;
        voice->row = 0;
        const long frames = exactLength(*voice, 1000000);
        EXPECT_EQ(frames, static_cast<long>(kMinSampleRate));
        for (const double& v : voice->y) EXPECT_TRUE(std::isfinite(v));
        EXPECT_TRUE(std::isfinite(voice->lastLeft));
    }
}

TEST_F(BurstVoiceTest, ConstructionStateRendersSilence) {
    // A record that was never started (as the pools hold before their first reset) plays
    // its silent oscillators out at the minimum rate and ends.
    BurstVoice voice;
    ASSERT_TRUE(voice.isSounding());
    const int frames = static_cast<int>(kMinSampleRate) + 1000;
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    voice.render(left.data(), right.data(), frames, 1.0f);
    for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(left[i], 0.0f);
        ASSERT_EQ(right[i], 0.0f);
    }
    EXPECT_FALSE(voice.isSounding());
}

} // namespace
} // namespace kiro
