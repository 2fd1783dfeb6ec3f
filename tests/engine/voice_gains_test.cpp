// The stepped log10 and exp2 of the decay-shaping gain against the outright functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/voice_gains.h"

namespace kiro {
namespace {

// A whole pass of a level falling in float steps, as the level estimate does.
TEST(SteppedFunctionsTest, Log10FollowsAFallingLevelThroughAPass) {
    for (double perFrame : {0.99999, 0.999, 0.995}) {
        SteppedLog10 steppedLog;
        float level = 0.37f;
        for (int frame = 0; frame < 128; ++frame) {
            const double x = double(level) * 1250000.0;
            ASSERT_NEAR(steppedLog(x), std::log10(x), 1e-12) << perFrame << " " << frame;
            level = level * static_cast<float>(perFrame);
        }
    }
}

TEST(SteppedFunctionsTest, Exp2FollowsASlowRampThroughAPass) {
    for (double step : {1e-7, 1e-4, -9e-4, -3e-3}) {
        SteppedExp2 steppedExp;
        for (int frame = 0; frame < 128; ++frame) {
            const double e = 1.7 + step * frame;
            const double expected = std::exp2(e);
            ASSERT_NEAR(steppedExp(e), expected, 1e-12 * expected) << step << " " << frame;
        }
    }
}

// A jump, and a value that is not a number, are computed outright.
TEST(SteppedFunctionsTest, JumpsAndNonNumbersAreComputedOutright) {
    SteppedLog10 steppedLog;
    SteppedExp2 steppedExp;
    EXPECT_EQ(steppedLog(1000.0), std::log10(1000.0));
    EXPECT_EQ(steppedLog(5.0), std::log10(5.0));
    EXPECT_EQ(steppedExp(-2.0), std::exp2(-2.0));
    EXPECT_EQ(steppedExp(0.5), std::exp2(0.5));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(steppedLog(nan)));
    EXPECT_EQ(steppedLog(5.0001), std::log10(5.0001));  // no stepping from a non-number
    EXPECT_EQ(steppedLog(7.0), std::log10(7.0));
    EXPECT_TRUE(std::isnan(steppedExp(nan)));
    EXPECT_EQ(steppedExp(0.25), std::exp2(0.25));
}

// The loud-level test answers as the power of the decay does, for levels far above the
// full-weight mark (where it needs no power), just at it and below, and for levels that
// are not numbers.
TEST(LevelStaysLoudTest, AnswersAsThePowerOfTheDecay) {
    struct Case {
        float level;
        float levelDecay;
        float noteDecay;
        int32_t frames;
    };
    const float atMark = static_cast<float>(kFullWeightLevel / (1.0 - 1e-4));
    const Case cases[] = {
        {0.3f, 1.0f, 0.99998f, 128},  {0.3f, 0.9995f, 0.99998f, 128}, {1e-4f, 0.999f, 0.9999f, 128},
        {9e-5f, 0.999f, 0.9999f, 100}, {atMark, 1.0f, 1.0f, 128},      {std::nextafter(atMark, 0.0f), 1.0f, 1.0f, 64},
        {atMark * 1.0001f, 1.0f, 0.999999f, 128}, {0.5f, 0.0f, 1.0f, 1}, {0.5f, 0.2f, 0.9f, 3},
        {1.0f, 1.0f, 1.0f, 0},         {std::numeric_limits<float>::infinity(), 0.0f, 1.0f, 2},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.9999f, 128},
    };
    for (const Case& c : cases) {
        Voice voice;
        voice.stealStrength = c.level;
        voice.levelDecay = c.levelDecay;
        voice.noteDecay = c.noteDecay;
        const double decay = std::min(double(c.levelDecay) * double(c.noteDecay), 1.0);
        const bool expected = double(c.level) * std::pow(decay, c.frames) * (1.0 - 1e-4) >= kFullWeightLevel;
        EXPECT_EQ(levelStaysLoudThrough(voice, c.frames), expected) << c.level << " " << c.frames;
    }
}

} // namespace
} // namespace kiro
