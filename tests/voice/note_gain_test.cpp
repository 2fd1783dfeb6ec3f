// Note gain, sends, sample-rate values and partial counts of a new note.

#include <algorithm>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "engine/dsp_math.h"
#include "engine/piano_engine.h"
#include "voice/note_level_tables.h"
#include "voice/note_on_context.h"
#include "voice/note_on_stages.h"
#include "../engine/engine_test_support.h"

namespace kiro {
namespace {

// Builds single notes on voice 0 and checks the levels, sends, partial counts and table positions
// that note-on derives from key, velocity and engine settings. A test sets engine fields first,
// then calls build(), which runs five note-on stages in order on a fresh context, and then reads
// the results from the context, the voice or the engine. Each test gets its own engine, but within
// a test settings such as the tone or sample rate carry over to later builds. The last test reads
// the level tables directly and needs no engine.
class NoteGainTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    void SetUp() override {
        engine = std::make_unique<PianoEngine>();
    }

    // Runs the stages that the note-level values depend on, as note-on orders them.
    NoteOnContext& build(int32_t key, double v127) {
        // The velocity goes in as a float fraction of 127, so it can come back slightly rounded;
        // values interpolated from it are compared with a tolerance. Replacing ctx ends the life
        // of the context returned by the previous build.
        ctx = std::make_unique<NoteOnContext>(*engine, engine->voices[0], false, key, 1, 0,
                                              static_cast<float>(v127 / 127.0));
        setPlacementAndVelocity(*ctx);
        setPitchAndStrike(*ctx);
        countStringPartials(*ctx);
        setNoteGainAndSends(*ctx);
        setPartialScaleValues(*ctx);
        return *ctx;
    }
    const Voice& voice() const { return engine->voices[0]; }

    std::unique_ptr<PianoEngine> engine;
    // Declared after the engine so that it is destroyed first, as it refers to a voice inside the
    // engine.
    std::unique_ptr<NoteOnContext> ctx;
};

TEST_F(NoteGainTest, PartialCountsAcrossKeysAndRates) {
    struct Case {
        double fs;
        int32_t key;
        int32_t first, second, padded;
    };
    // The counts fit a limit of 0.44 times the sample rate: key 96 at 48000 Hz gives 21120 / 2093
    // = 10.09, so 10. The first count stops at 48 and the second at 16. The padded count is their
    // sum rounded up to a multiple of four: 9 + 9 = 18 becomes 20.
    const Case cases[] = {
        {48000.0, 21, 48, 16, 64},  // 768 harmonics fit
        {44100.0, 21, 48, 16, 64},
        {44100.0, 60, 48, 16, 64},
        {48000.0, 84, 20, 16, 36},
        {48000.0, 96, 10, 10, 20},
        {44100.0, 96, 9, 9, 20},
        {48000.0, 108, 5, 5, 12},
        {44100.0, 108, 4, 4, 8},
        {8000.0, 69, 8, 8, 16},
        {8000.0, 108, 1, 1, 4},  // 0.84 harmonics: raised to 1
    };
    for (const Case& c : cases) {
        engine->sampleRate = c.fs;
        build(c.key, 64.0);
        EXPECT_EQ(voice().partialCount1, c.first) << c.fs << " key " << c.key;
        EXPECT_EQ(voice().partialCount2, c.second) << c.fs << " key " << c.key;
        EXPECT_EQ(voice().paddedPartialCount, c.padded) << c.fs << " key " << c.key;
        EXPECT_EQ(voice().medianChecked, 0);
    }
}

TEST_F(NoteGainTest, TrebleCountdownTruncatesAndStartsAtKey87) {
    // An arbitrary mark: key 86 must leave the running countdown untouched.
    engine->trebleCountdown = 123;
    build(86, 100.0);
    EXPECT_EQ(engine->trebleCountdown, 123);
    for (float send : voice().bodyExciteSends) EXPECT_EQ(send, 0.0f);
    EXPECT_DOUBLE_EQ(ctx->trebleVelocityFactor, 1.0);

    engine->sampleRate = 44100.0;
    build(87, 5.0);
    EXPECT_EQ(engine->trebleCountdown, 61739);  // 44100 x 1.4 is just below 61740
    engine->sampleRate = 48000.0;
    // A further treble note overwrites the countdown still standing from key 87, using the new
    // sample rate.
    build(108, 127.0);
    EXPECT_EQ(engine->trebleCountdown, 67200);
    for (float send : voice().bodyExciteSends) EXPECT_GT(send, 0.0f);
}

TEST_F(NoteGainTest, RateIndexAndFraction) {
    struct Case {
        double fs;
        int32_t index;
        double fraction;
    };
    // The rate points are 44100, 48000, 88200 and 96000 Hz, and rates outside them hold the end
    // values. A rate on an inner point closes the segment below, so 48000 is index 0 with fraction
    // 1. 64000 gives 16000 / 40200 = 0.398.
    const Case cases[] = {
        {8000.0, 0, 0.0},     {22050.0, 0, 0.0}, {44100.0, 0, 0.0},  {46050.0, 0, 0.5},
        {48000.0, 0, 1.0},    {64000.0, 1, 0.39800995024875624}, {88200.0, 1, 1.0},
        {90000.0, 2, 1800.0 / 7800.0}, {96000.0, 2, 1.0}, {192000.0, 2, 1.0},
    };
    for (const Case& c : cases) {
        engine->sampleRate = c.fs;
        build(60, 64.0);
        EXPECT_EQ(ctx->rateIndex, c.index) << c.fs;
        EXPECT_NEAR(ctx->rateFraction, c.fraction, 1e-12) << c.fs;
    }
}

TEST_F(NoteGainTest, RateLevelBlendsTheTwoTableRates) {
    engine->sampleRate = 46050.0;  // halfway between the 44.1 and 48 kHz columns
    build(65, 127.0);
    // Row 44 is key 65 counted from key 21, and column 126 is velocity 127. Entries are in 1/64 dB
    // and are blended before the conversion to gain.
    const double d = 0.5 * kRateLevelTable[0][44][126] + 0.5 * kRateLevelTable[1][44][126];
    EXPECT_NEAR(ctx->rateLevel, std::pow(10.0, d / 64.0 / 20.0), 1e-9);
    engine->sampleRate = 44100.0;
    build(65, 127.0);
    // At 44100 Hz the fraction is 0, so only the first table counts: 478 / 64 = 7.47 dB.
    EXPECT_NEAR(ctx->rateLevel, std::pow(10.0, 478.0 / 64.0 / 20.0), 1e-9);
}

TEST_F(NoteGainTest, MedianThresholdAcrossKeyRanges) {
    struct Case {
        int32_t key;
        float threshold;
    };
    // The threshold holds 18 up to key 47, falls by 5/24 a key to 13 at key 71, then by 0.25 a key
    // to 10 at key 83, and is 0 from key 84. Key 60 gives 18 - 13 x 5/24 = 15.29.
    const Case cases[] = {{21, 18.0f}, {47, 18.0f}, {48, 17.791667f}, {60, 15.291667f}, {71, 13.0f},
                          {72, 12.75f}, {83, 10.0f}, {84, 0.0f}, {108, 0.0f}};
    for (const Case& c : cases) {
        build(c.key, 64.0);
        EXPECT_NEAR(voice().medianThreshold, c.threshold, 1e-5) << c.key;
    }
}

TEST_F(NoteGainTest, ToneTiltOnlyWhenEnabledAndOffCentre) {
    // v = 1: below the first velocity-gain point, whose value holds.
    const double velocityGainDb = -3.6610367;
    // The engine's initial tone adds no tilt, so only the velocity gain is left.
    build(60, 1.0);
    EXPECT_NEAR(ctx->noteGain, gainFromDb(velocityGainDb), 1e-6);

    engine->tone = 0.0;  // darkest: the full first half
    build(60, 1.0);
    EXPECT_NEAR(ctx->noteGain, gainFromDb(3.029985 + velocityGainDb), 1e-5);
    engine->tone = 1.0;  // brightest: the full second half
    build(60, 1.0);
    EXPECT_NEAR(ctx->noteGain, gainFromDb(-1.48651 + velocityGainDb), 1e-5);
    engine->tone = 0.24;  // half way down
    build(60, 1.0);
    EXPECT_NEAR(ctx->noteGain, gainFromDb(0.5 * 3.029985 + velocityGainDb), 1e-5);

    // The switch wins over the tone: even the darkest setting then adds nothing.
    engine->toneTiltEnabled = 0;
    engine->tone = 0.0;
    build(60, 1.0);
    EXPECT_NEAR(ctx->noteGain, gainFromDb(velocityGainDb), 1e-6);
}

TEST_F(NoteGainTest, VelocityTablesOfTheMiddleKeys) {
    build(21, 127.0);
    EXPECT_NEAR(ctx->noteGain, gainFromDb(-0.57540596), 1e-6);
    // Velocity 64 falls exactly on column 2, so no interpolation enters the expected value.
    build(66, 64.0);  // velocity gain plus the flat 1.5 dB of key 66
    const auto& row = kVelocityGainTable[66 - 21];
    EXPECT_NEAR(ctx->noteGain, gainFromDb(row[2] + 1.5), 1e-5);
    build(64, 127.0);  // clamped to the last mid-table column
    EXPECT_NEAR(ctx->noteGain, gainFromDb(kVelocityGainTable[64 - 21][4] - 0.68), 1e-5);
}

TEST_F(NoteGainTest, VelocitySegmentOnTheLayerPoints) {
    struct Case {
        double v;
        int32_t segment;
        double fraction;
    };
    // The layer points are 8, 32, 64, 96 and 127. Velocity 20 gives (20 - 8) / 24 = 0.5 and 72
    // gives (72 - 64) / 32 = 0.25; velocity 1 is clamped to the first point.
    const Case cases[] = {{1.0, 0, 0.0}, {8.0, 0, 0.0}, {20.0, 0, 0.5}, {48.0, 1, 0.5}, {72.0, 2, 0.25},
                          {127.0, 3, 1.0}};
    for (const Case& c : cases) {
        build(60, c.v);
        EXPECT_EQ(ctx->velocitySegment, c.segment) << c.v;
        EXPECT_NEAR(ctx->velocitySegmentFraction, c.fraction, 1e-6) << c.v;
    }
}

TEST_F(NoteGainTest, StrikePositionTrebleBlendAndUpperMidFactor) {
    struct Case {
        int32_t key;
        double strikePosition;
        double trebleBlend;
    };
    // The strike position is 0.118 + 0.011 x cos(0.091 x key), in radians. The blend rises by 0.2
    // a key from 0 at key 79 to 1 at key 84 and stays there.
    const Case cases[] = {{21, 0.11433, 0.0}, {60, 0.12548, 0.0}, {79, 0.118 + 0.011 * std::cos(0.091 * 79), 0.0},
                          {80, 0.118 + 0.011 * std::cos(0.091 * 80), 0.2}, {84, 0.118 + 0.011 * std::cos(0.091 * 84), 1.0},
                          {108, 0.10788, 1.0}};
    for (const Case& c : cases) {
        build(c.key, 64.0);
        EXPECT_NEAR(ctx->strikePosition, c.strikePosition, 1e-5) << c.key;
        EXPECT_DOUBLE_EQ(ctx->trebleBlend, c.trebleBlend) << c.key;
    }

    build(71, 127.0);
    EXPECT_NEAR(ctx->upperMidFactor, 1.7782794f, 1e-6);
    build(71, 48.0);
    // Velocity 48 lies half way between the layer points 32 and 64, so the factor is the mean of
    // two neighbouring entries.
    EXPECT_NEAR(ctx->upperMidFactor, (0.76291764 + 0.7211941) / 2.0, 1e-5);
    // Below the upper-mid keys the factor is exactly 1, which leaves a product unchanged.
    build(66, 127.0);
    EXPECT_EQ(ctx->upperMidFactor, 1.0f);
}

TEST_F(NoteGainTest, LowModeSendStartsAtKey54) {
    build(53, 100.0);
    EXPECT_EQ(voice().lowModeSend, 0.0f);
    build(54, 16.0);
    // Gain and strike strength are taken from the same build, so only the remaining factors are
    // under test.
    const double expected = ctx->noteGain * 2.7 * 0.0098 / voice().strikeStrength * (1.0 / 6.0);
    EXPECT_NEAR(voice().lowModeSend, expected, 1e-7);
    engine->softPedal = 1.0f;
    build(54, 16.0);
    // Both values are read again after the second build; the full soft pedal then shows as the
    // extra factor 0.76.
    EXPECT_NEAR(voice().lowModeSend, ctx->noteGain * 2.7 * 0.0098 / voice().strikeStrength / 6.0 * 0.76, 1e-7);
}

TEST_F(NoteGainTest, TrebleVelocityFactorScalesTheLowModeSend) {
    build(87, 1.0);
    EXPECT_NEAR(ctx->trebleVelocityFactor, 0.4045, 1e-6);
    build(100, 127.0);
    EXPECT_NEAR(ctx->trebleVelocityFactor, 0.9995, 1e-6);
    build(100, 12.0);  // half way between the points 8 and 16
    // Table rows start at key 87. Velocities 8 and 16 are columns 1 and 2.
    const auto& row = kTrebleVelocityFactorTable[100 - 87];
    EXPECT_NEAR(ctx->trebleVelocityFactor, (row[1] + row[2]) / 2.0, 1e-6);
}

TEST(NoteLevelTables, GivenRowsAndRanges) {
    EXPECT_EQ(kToneTiltTable[0][0][0], 0.000555f);
    EXPECT_EQ(kToneTiltTable[0][1][7], -0.101205f);
    EXPECT_EQ(kToneTiltTable[39][0][0], 3.029985f);
    EXPECT_EQ(kToneTiltTable[39][1][5], -0.49295f);
    EXPECT_EQ(kVelocityGainTable[0][0], -2.4661353f);
    EXPECT_EQ(kVelocityGainTable[39][4], -1.7247517f);
    EXPECT_EQ(kVelocityGainTable[87][1], 0.9033939f);
    EXPECT_EQ(kMidVelocityGainTable[11][1], 1.12f);
    EXPECT_EQ(kUpperMidFactorTable[4][4], 1.7782794f);

    // Returns the smallest and largest entry of a table of rows, so that one comparison catches an
    // entry straying outside the known range.
    const auto range = [](const auto& rows) {
        float lo = 1e30f, hi = -1e30f;
        for (const auto& row : rows)
            for (float x : row) lo = std::min(lo, x), hi = std::max(hi, x);
        return std::pair{lo, hi};
    };
    EXPECT_EQ(range(kLowModeSendTable), std::pair(0.000134f, 0.0098f));
    EXPECT_EQ(range(kTrebleVelocityFactorTable), std::pair(0.4045f, 0.9995f));

    // Starting both at 0 works because the table holds entries of either sign.
    int lo = 0, hi = 0;
    for (const auto& rate : kRateLevelTable)
        for (const auto& row : rate)
            for (int16_t x : row) lo = std::min<int>(lo, x), hi = std::max<int>(hi, x);
    EXPECT_EQ(lo, -1311);
    EXPECT_EQ(hi, 478);

    // Neighbouring factors are blended geometrically, which needs positive entries.
    for (const auto& rate : kRateFactorTable)
        for (const auto& row : rate)
            for (float x : row) EXPECT_GT(x, 0.0f);
}

} // namespace
} // namespace kiro
