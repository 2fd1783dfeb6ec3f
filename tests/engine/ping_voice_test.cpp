/*
 * Renders ping records set up by hand, with no engine around them. A helper fills in a started
 * ping, and the tests call render() on it and read back the samples and frameCount. Together they
 * check its exact length, its rise and fall, and that a finished or default record stays idle.
 */
#include "engine/ping_voice.h"

#include "engine/dsp_math.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kiro {
namespace {

PingVoice startedPing(double fs, int type, double typeBlend) {
    PingVoice p;
    // lround takes halves away from zero, so 22050.5 Hz gives 22051 frames while sampleRate keeps
    // the fraction.
    p.length = static_cast<int>(std::lround(fs));
    p.sampleRate = fs;
    p.step1Sin = std::sin(kTwoPi * 7865.0 / fs);
    p.step1Cos = std::cos(kTwoPi * 7865.0 / fs);
    p.step2Sin = std::sin(kTwoPi * 7848.0 / fs);
    p.step2Cos = std::cos(kTwoPi * 7848.0 / fs);
    p.type = type;
    p.typeBlend = typeBlend;
    p.level = 1.0;
    return p;
}

TEST(PingVoice, LastsExactlyOneSecondOfFramesEvenInsideABlock) {
    const ScopedFlushDenormals flushDenormals;
    for (double fs : {44100.0, 48000.0, 96000.0, 22050.5}) {
        SCOPED_TRACE(fs);
        PingVoice p = startedPing(fs, 1, 0.5);
        const int block = 1000;  // no rate here is a multiple of it
        std::vector<float> left(block), right(block);
        long calls = 0;
        while (p.isSounding()) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            p.render(left.data(), right.data(), block, 1.0);
            ++calls;
            // The longest case needs 96 calls; the limit stops the loop if the ping never ends.
            ASSERT_LT(calls, 1000);
        }
        EXPECT_EQ(p.frameCount, std::lround(fs));
        // The last block holds the ping's final frames and then nothing.
        const long endInBlock = std::lround(fs) - (calls - 1) * block;
        // At 44100 Hz, 45 calls leave 44100 - 44 * 1000 = 100 frames for the last block, so
        // samples 100 to 999 must still be zero.
        for (long i = endInBlock; i < block; ++i) {
            ASSERT_EQ(left[i], 0.0f);
            ASSERT_EQ(right[i], 0.0f);
        }
        // A finished ping must leave what is already in the buffer as it is.
        left[0] = 0.25f;
        p.render(left.data(), right.data(), block, 1.0);
        EXPECT_EQ(left[0], 0.25f);
    }
}

TEST(PingVoice, RisesFromZeroAndIsAudible) {
    PingVoice p = startedPing(48000.0, 3, 1.0);  // table row 4 alone
    std::vector<float> left(48000, 0.0f), right(48000, 0.0f);
    p.render(left.data(), right.data(), 48000, 1.0);
    EXPECT_EQ(left[0], 0.0f);  // the first 25 ms rise from 0
    EXPECT_EQ(right[0], 0.0f);
    float peak = 0.0f;
    for (float x : right) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 1e-4f);
    EXPECT_LT(peak, 1e-2f);
    EXPECT_LT(std::fabs(right[47999]), 1e-3f * peak);  // the last 25 ms fall to 0
}

TEST(PingVoice, DefaultRecordIsIdle) {
    PingVoice p;
    EXPECT_FALSE(p.isSounding());
    float l = 0.0f, r = 0.0f;
    p.render(&l, &r, 1, 1.0);
    EXPECT_EQ(p.frameCount, 0);
}

} // namespace
} // namespace kiro
