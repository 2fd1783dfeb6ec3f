// Velocity, pitch and strike set-up of a new note: spot values of the formulas, the
// choice of raw or Touch-curved velocity, and the tables behind them.

#include <algorithm>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "engine/piano_engine.h"
#include "voice/note_on_context.h"
#include "voice/note_on_stages.h"
#include "voice/pan_angle_table.h"
#include "voice/strike_shape_table.h"
#include "voice/velocity_layer_tables.h"
#include "../engine/engine_test_support.h"

namespace kiro {
namespace {

// Runs the three scalar set-up stages alone, without the rest of note-on. Tests read
// double-precision intermediates from the returned context and the stored float results from slot
// 0. Engine settings such as touch, tone or the pedals persist between builds, so a test that
// changes one must set it back before a check that relies on the default.
class StrikeSetupTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    void SetUp() override {
        engine = std::make_unique<PianoEngine>();
    }

    // Runs the scalar stages of this set-up on slot 0, as note-on does, and keeps the
    // context for inspection.
    NoteOnContext& build(int32_t key, float velocity, bool restrike = false) {
        // Replaces the context of the previous build, so a reference returned earlier is dangling
        // after this line.
        ctx = std::make_unique<NoteOnContext>(*engine, engine->voices[0], restrike, key, 1, 0, velocity);
        setPlacementAndVelocity(*ctx);
        setPitchAndStrike(*ctx);
        setStrikeShapeAndOnset(*ctx);
        return *ctx;
    }
    const Voice& voice() const { return engine->voices[0]; }

    // Declared before ctx: members are destroyed in reverse order, so the context goes before the
    // engine it was built on.
    std::unique_ptr<PianoEngine> engine;
    std::unique_ptr<NoteOnContext> ctx;
};

TEST_F(StrikeSetupTest, TouchCurveBendsTheClampedVelocity) {
    struct Case {
        double touch;
        float velocity;
        double curved;
    };
    // The exponent on the velocity is 2 at touch 0, 1 at 0.5 and 0.5 at touch 1. The clamp to
    // 0.001 comes before the curve, so velocity 0 at touch 0 ends at 0.000001, not at 0.001.
    const Case cases[] = {
        {0.5, 0.5f, 0.5},
        {0.0, 0.5f, 0.25},
        {1.0, 0.5f, std::sqrt(0.5)},
        {0.5, 0.0f, 0.001},           // never 0
        {0.0, 0.0f, 0.001 * 0.001},
        {0.5, 1.0f, 1.0},
    };
    for (const Case& c : cases) {
        engine->touch = c.touch;
        const NoteOnContext& n = build(60, c.velocity);
        EXPECT_NEAR(n.curvedVelocity, c.curved, 1e-12) << c.touch << " " << c.velocity;
        EXPECT_NEAR(n.curvedVelocity127, c.curved * 127.0, 1e-9);
    }
}

TEST_F(StrikeSetupTest, PitchInharmonicityAndDecayTime) {
    struct Case {
        int32_t key;
        double fundamental;
        double decayTime;
    };
    // The decay time halves every 39 keys going up: 3.486 s at key 69 becomes 1.743 s at key 108.
    // Going down, key 22 would reach about 8.04 s and is held at the 8 s ceiling as well, which
    // makes key 23 the lowest one that shows its own value.
    const Case cases[] = {
        {21, 27.5, 8.0},       // 8.18 before the ceiling
        {22, 29.135235094880619, 8.0},
        {23, 30.867706328507756, 7.895240010377192},
        {69, 440.0, 3.48581485467438},
        {108, 4186.009044809578, 1.74290742733719},
    };
    for (const Case& c : cases) {
        const NoteOnContext& n = build(c.key, 0.6f);
        EXPECT_NEAR(n.fundamental, c.fundamental, 1e-9) << c.key;
        EXPECT_NEAR(n.decayTime, c.decayTime, 1e-12) << c.key;
        // Distance from key 54, scaled so that key 108 gives 1. It enters squared, so keys on both
        // sides of 54 gain inharmonicity; key 21 has s = -0.611 and s * s = 0.373.
        const double s = (c.key - 54.0) / 54.0;
        EXPECT_NEAR(n.inharmonicity, 1.8e-4 * s * s + 7.5e-5 + 4e-5 * std::exp2((c.key - 72.0) / 12.0), 1e-18);
    }
    // At key 54 the squared term vanishes, which checks the constant and the exponential term by
    // themselves.
    EXPECT_NEAR(build(54, 0.6f).inharmonicity, 7.5e-5 + 4e-5 * std::exp2(-1.5), 1e-18);
}

TEST_F(StrikeSetupTest, StrikeStrengthUsesCurvedVelocityAndSoftPedal) {
    struct Case {
        double touch;
        float velocity;
        float softPedal;
        double strength;
    };
    // With curved velocity c the strength is 3.9 c^1.25 + 0.1. For c = 0.5 that is 3.9 x 0.42045 +
    // 0.1 = 1.73975. A full soft pedal scales the whole sum by 0.905, the 0.1 offset included,
    // giving 1.57447.
    const Case cases[] = {
        {0.5, 1.0f, 0.0f, 4.0},
        {0.5, 1.0f, 1.0f, 4.0 * 0.905},
        {0.5, 0.5f, 0.0f, 1.7397480097447433},
        {0.5, 0.5f, 1.0f, 1.5744719488189927},
        {0.5, 0.0f, 0.0f, 0.10069352896991518},  // just above 0.1
        {0.0, 0.5f, 0.0f, std::pow(0.25, 1.25) * 3.9 + 0.1},
    };
    for (const Case& c : cases) {
        engine->touch = c.touch;
        engine->softPedal = c.softPedal;
        build(60, c.velocity);
        EXPECT_NEAR(voice().strikeStrength, c.strength, 1e-6);
        // Exact equality, because a new note starts with both strengths at the same value.
        EXPECT_EQ(voice().stealStrength, voice().strikeStrength);
    }
}

TEST_F(StrikeSetupTest, StrikeFactorFollowsToneAndSoftPedal) {
    build(48, 0.6f);
    // The factor is 2.8 x 2^((key - 48) / 9) times a tone factor. At key 48 the power is 1, so
    // 2.884 means a tone factor of 1.03 at the default tone.
    EXPECT_NEAR(voice().strikeFactor, 2.884, 1e-6);

    engine->softPedal = 1.0f;
    build(48, 0.6f);
    EXPECT_NEAR(voice().strikeFactor, 2.884 * 0.85, 1e-6);

    engine->softPedal = 0.0f;
    engine->tone = 0.0;
    // Key 21 lies 27 keys below 48, so the power is 2^-3 and the product is 0.35 before the tone
    // factor.
    build(21, 0.6f);
    EXPECT_FLOAT_EQ(voice().strikeFactor, 0.4f);  // floor
    engine->tone = 1.0;
    build(96, 0.6f);
    EXPECT_NEAR(voice().strikeFactor, std::exp2(48.0 / 9.0) * 2.8 * 1.55, 1e-4);
    // Unlimited, this would be 2^(60/9) x 2.8 x 1.55, about 441, well over the ceiling of 320.
    build(108, 0.6f);
    EXPECT_FLOAT_EQ(voice().strikeFactor, 320.0f);  // ceiling
    EXPECT_NEAR(voice().msPerSample, 1000.0 / 48000.0, 1e-9);
}

TEST_F(StrikeSetupTest, NoteDecayAndEqualPowerPair) {
    build(69, 0.6f);
    // Compared exactly, since the coefficient is only about 6e-6 below 1: a tolerance of 1e-6
    // would let the decay time be wrong by a sixth.
    EXPECT_EQ(voice().noteDecay, static_cast<float>(std::exp(-1.0 / (48000.0 * 3.48581485467438))));
    build(60, 0.6f);
    // The squares add up to 1. The second one is 0.334 at key 21 and grows by 0.004 per key: key
    // 60 gets 0.334 + 39 x 0.004 = 0.49, hence 0.7 here and the square root of 0.51 in the first
    // element.
    EXPECT_NEAR(voice().equalPowerPair[0], 0.714142842854285, 1e-6);
    EXPECT_NEAR(voice().equalPowerPair[1], 0.7, 1e-6);
    build(21, 0.6f);
    EXPECT_NEAR(voice().equalPowerPair[0], std::sqrt(1.0 - 0.334), 1e-6);
    build(108, 0.6f);
    EXPECT_NEAR(voice().equalPowerPair[1], std::sqrt(0.682), 1e-6);

    // Doubling the rate must double the number of samples the decay is spread over; key 21 sits on
    // the 8 s ceiling, so the expected count is 768000.
    engine->sampleRate = 96000.0;
    build(21, 0.6f);
    EXPECT_EQ(voice().noteDecay, static_cast<float>(std::exp(-1.0 / (96000.0 * 8.0))));
}

TEST_F(StrikeSetupTest, PanOfSomeKeys) {
    struct Case {
        int32_t key;
        float angle;
    };
    // Angles are in radians. Key 53 has a negative one, which only the sine check can tell from
    // its positive twin, because the cosine is even.
    const Case cases[] = {{21, 0.01736f}, {53, -0.0484f}, {79, 0.5361f}, {86, 0.6f}, {108, 0.07978f}};
    for (const Case& c : cases) {
        build(c.key, 0.6f);
        EXPECT_FLOAT_EQ(voice().panCos, std::cos(c.angle)) << c.key;
        EXPECT_FLOAT_EQ(voice().panSin, std::sin(c.angle)) << c.key;
    }
}

TEST_F(StrikeSetupTest, RegisterSwitchesAtKey92) {
    // Neighbouring keys on either side of the switch: all three parameters jump at once, with no
    // blend between the registers.
    build(91, 0.6f);
    EXPECT_EQ(voice().registerParams[0], 15.0f);
    EXPECT_EQ(voice().registerParams[1], 30.0f);
    EXPECT_EQ(voice().registerParams[2], 18.3f);
    build(92, 0.6f);
    EXPECT_EQ(voice().registerParams[0], 6.0f);
    EXPECT_EQ(voice().registerParams[1], 18.0f);
    EXPECT_EQ(voice().registerParams[2], 9.3f);
}

TEST_F(StrikeSetupTest, StrikeShapeAcrossVelocities) {
    // Key 60: pairs (0.12, 0.16), (0.27, 0.3), (0.4, -0.18), (0.4, -0.18).
    struct Case {
        int32_t key;
        double v127;  // curvedVelocity127 (Touch 0.5: raw velocity x 127)
        double shape0;
        double shape1;
    };
    // The first output is 1 - a and the second is b, with the pair interpolated linearly between
    // points at 32, 64, 96 and 127. At 48, halfway between the first two, a = 0.195 and b = 0.23,
    // giving 0.805 and 0.23. The 111.5 cases lie halfway between 96 and 127.
    const Case cases[] = {
        {60, 10.0, 0.88, 0.16},   // below 32 the first pair holds
        {60, 32.0, 0.88, 0.16},
        {60, 48.0, 0.805, 0.23},
        {60, 80.0, 0.665, 0.06},
        {60, 127.0, 0.6, -0.18},
        {53, 20.0, 0.73, 0.3},    // key 53 starts at (0.27, 0.3)
        {21, 111.5, 0.76, 0.55},
        {108, 111.5, 0.94, 0.08},
        {104, 12.0, 0.994, 0.0},  // the soft dip of key 104: 1 - 0.006 sin^2(pi/2)
        {104, 16.0, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        build(c.key, static_cast<float>(c.v127 / 127.0));
        EXPECT_NEAR(voice().strikeShape[0], c.shape0, 2e-6) << c.key << " at " << c.v127;
        EXPECT_NEAR(voice().strikeShape[1], c.shape1, 2e-6) << c.key << " at " << c.v127;
    }
}

TEST_F(StrikeSetupTest, StrikeShapeUsesTheCurvedVelocity) {
    engine->touch = 0.0;  // 0.8 squared: 0.64 x 127 = 81.28
    build(60, 0.8f);
    // t = 17.28 / 32 = 0.54, so the expected shape is 0.6598. The raw velocity, 101.6, would lie
    // past the point at 96 and give 0.6.
    const double t = (0.64 * 127.0 - 64.0) / 32.0;
    EXPECT_NEAR(voice().strikeShape[0], 1.0 - 0.27 * (1.0 - t) - 0.4 * t, 1e-5);
}

TEST_F(StrikeSetupTest, VelocityLayersUseTheRawVelocity) {
    engine->touch = 1.0;  // would bend 0.0 to 0.03 and 1.0 stays 1.0
    build(21, 1.0f);
    EXPECT_FLOAT_EQ(voice().layerParams[0], -2.013f);  // last column
    EXPECT_FLOAT_EQ(voice().layerParams[1], -1.293f);
    EXPECT_FLOAT_EQ(voice().layerParams[6], 0.0f);
    build(21, 0.0f);
    EXPECT_FLOAT_EQ(voice().layerParams[0], -1.993f);  // first column
    EXPECT_FLOAT_EQ(voice().layerParams[1], 4.694f);
    EXPECT_FLOAT_EQ(voice().layerParams[6], 0.37f);

    engine->touch = 0.5;
    build(108, 80.0f / 127.0f);  // halfway between layers 72 and 88
    EXPECT_NEAR(voice().layerParams[3], 15.0, 1e-5);
    EXPECT_NEAR(voice().layerParams[1], (-10.0 + 0.321) / 2.0, 1e-5);
    EXPECT_NEAR(voice().layerParams[6], (4.231 + 4.241) / 2.0, 1e-5);
    // Layers 40 and 56 are the third and fourth columns, so the result is -0.45025.
    build(60, 44.0f / 127.0f);  // layers 40 and 56, a quarter of the way
    EXPECT_NEAR(voice().layerParams[0], -0.532 * 0.75 - 0.205 * 0.25, 1e-5);
}

TEST_F(StrikeSetupTest, Key95KeepsItsVelocityOnlyWithoutSustain) {
    build(95, 0.5f);
    EXPECT_NEAR(voice().key95Velocity, 63.5, 1e-5);
    EXPECT_EQ(voice().key95Frame, 0);
    EXPECT_EQ(voice().key95Latch, 0);
    // Even this small value counts as sustain, and the 63.5 of the build before must not survive
    // in the slot.
    engine->sustainValue = 0.01f;
    build(95, 0.5f);
    EXPECT_EQ(voice().key95Velocity, 0.0f);
    engine->sustainValue = 0.0f;
    build(94, 0.5f);
    EXPECT_EQ(voice().key95Velocity, 0.0f);
}

TEST(VelocityLayerTables, KeepTheGivenRowsAndRanges) {
    // The first argument is the position of the table, not the layerParams element it feeds.
    const auto row = [](int table, int32_t key) { return kVelocityLayerTables[table][key - 21]; };
    const VelocityLayerRow e0k21 = {-1.993f, -0.414f, -1.242f, -2.32f, -2.49f, -5.394f, -3.179f, -2.013f};
    const VelocityLayerRow e0k60 = {-0.186f, -0.516f, -0.532f, -0.205f, 0.0f, 0.0f, 0.0f, -0.023f};
    const VelocityLayerRow zero = {};
    const VelocityLayerRow e1k21 = {4.694f, 3.52f, 0.971f, 0.962f, 2.354f, 0.275f, -0.405f, -1.293f};
    const VelocityLayerRow e1k108 = {-10.0f, -5.844f, -9.93f, -10.0f, -10.0f, 0.321f, -7.878f, -10.0f};
    const VelocityLayerRow e3k108 = {-24.0f, -24.0f, -24.0f, 15.0f, 15.0f, 15.0f, 15.0f, 15.0f};
    const VelocityLayerRow e6k21 = {0.37f, 0.403f, 0.528f, 0.616f, 0.49f, 0.171f, 0.0f, 0.0f};
    const VelocityLayerRow e6k108 = {6.0f, 0.0f, 0.0f, 5.22f, 4.231f, 4.241f, 2.271f, 2.69f};
    EXPECT_EQ(row(0, 21), e0k21);
    EXPECT_EQ(row(0, 60), e0k60);
    EXPECT_EQ(row(0, 108), zero);
    EXPECT_EQ(row(1, 21), e1k21);
    EXPECT_EQ(row(1, 108), e1k108);
    EXPECT_EQ(row(3, 108), e3k108);
    // Table 5 feeds element 6: its first column, 0.37, is the layerParams[6] that key 21 gets at
    // velocity 0.
    EXPECT_EQ(row(5, 21), e6k21);
    EXPECT_EQ(row(5, 108), e6k108);

    // Lowest and highest entry over all keys and layers of each table. Both must be met exactly,
    // so an edit that moves an extreme has to change this list too.
    const float ranges[kLayerTableCount][2] = {{-5.394f, 0.0f}, {-10.0f, 18.354f}, {-6.0f, 18.0f},
                                               {-24.0f, 15.0f}, {0.0f, 4.0f},      {0.0f, 6.0f}};
    for (int table = 0; table < kLayerTableCount; ++table) {
        float lo = 1e9f, hi = -1e9f;
        for (const VelocityLayerRow& r : kVelocityLayerTables[table]) {
            lo = std::min(lo, *std::min_element(r.begin(), r.end()));
            hi = std::max(hi, *std::max_element(r.begin(), r.end()));
        }
        EXPECT_EQ(lo, ranges[table][0]) << "element " << kLayerTableElements[table];
        EXPECT_EQ(hi, ranges[table][1]) << "element " << kLayerTableElements[table];
    }
}

TEST(StrikeShapeTable, RowsOfTheKeyRuns) {
    // Points 0 to 3 are the velocity points 32, 64, 96 and 127.
    const auto pair = [](int32_t key, int point) { return kStrikeShapeTable[key - 21][point]; };
    EXPECT_EQ(pair(21, 0).a, 0.12f);
    EXPECT_EQ(pair(26, 3).b, 0.55f);
    EXPECT_EQ(pair(29, 2).a, 0.27f);
    EXPECT_EQ(pair(53, 0).a, 0.27f);
    EXPECT_EQ(pair(69, 3).b, 0.55f);
    EXPECT_EQ(pair(83, 3).a, 0.27f);
    EXPECT_EQ(pair(98, 3).b, 0.16f);
    EXPECT_EQ(pair(105, 2).a, 0.0f);
    EXPECT_EQ(pair(106, 2).a, 0.12f);
    EXPECT_EQ(pair(108, 3).b, 0.16f);
    // Every key has a row: no key is left at the all-zero fill below 81.
    for (int32_t key = 21; key <= 80; ++key) EXPECT_EQ(pair(key, 0).b, key == 53 ? 0.3f : 0.16f) << key;
}

TEST(PanAngleTable, HoldsEveryKey) {
    // Entries are indexed by key - 21, so the first and last must be those of keys 21 and 108; a
    // shifted table would fail here.
    EXPECT_EQ(kPanAngle.front(), 0.01736f);
    EXPECT_EQ(kPanAngle[86 - 21], 0.6f);
    EXPECT_EQ(kPanAngle[100 - 21], 0.6f);
    EXPECT_EQ(kPanAngle[101 - 21], 0.6f);
    EXPECT_EQ(kPanAngle.back(), 0.07978f);
}

} // namespace
} // namespace kiro
