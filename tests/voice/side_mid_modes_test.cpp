// Side and mid modes of a new note: which keys ring them, their velocity window on the
// raw velocity, and the harmonic poles.

#include <cmath>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "engine/dsp_math.h"
#include "engine/piano_engine.h"
#include "voice/harmonic_modes_setup.h"
#include "../engine/engine_test_support.h"

namespace kiro {
namespace {

bool isDefault(const HarmonicModes& modes) {
    const HarmonicModes fresh;
    return std::memcmp(&modes, &fresh, sizeof(HarmonicModes)) == 0;
}

// Poles of a bank at fundamental f: radius of a 2 pi x 18 per second decay, angle h x
// 2 pi f / fs for harmonic h.
void expectHarmonicPoles(const HarmonicModes& modes, double fundamental, double fs) {
    const double r = std::exp(-2.0 * kPi * 18.0 / fs);
    for (int h = 1; h <= HarmonicModes::kModes; ++h) {
        const double w = 2.0 * kPi * fundamental * h / fs;
        EXPECT_NEAR(modes.poleCos[h - 1], r * std::cos(w), 1e-12) << "harmonic " << h;
        EXPECT_NEAR(modes.poleSin[h - 1], r * std::sin(w), 1e-12) << "harmonic " << h;
    }
    EXPECT_NEAR(modes.inputGain, 1.0 - r, 1e-15);
}

class SideMidModesTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    void SetUp() override {
        engine = std::make_unique<PianoEngine>();
    }

    // Plays one note through the whole note-on routine; the first note takes slot 0.
    const Voice& play(int32_t key, float velocity) {
        engine->noteOn(key, 1, 0, velocity);
        return engine->voices[0];
    }

    std::unique_ptr<PianoEngine> engine;
};

TEST_F(SideMidModesTest, Key54RingsSideAndMidModesWithTheSamePoles) {
    engine->prepare(48000.0);
    const Voice& voice = play(54, 64.0f / 127.0f);
    const HarmonicModes& side = voice.sideModes;
    const HarmonicModes& mid = voice.midModes;

    EXPECT_EQ(side.mode, 1);
    EXPECT_EQ(mid.mode, 0);
    for (const HarmonicModes* modes : {&side, &mid}) {
        EXPECT_EQ(modes->sampleRate, 48000.0);
        EXPECT_NEAR(modes->level, 1.0, 1e-9);
        EXPECT_NEAR(modes->sustainCoef, 5.2070e-4, 5e-8);
        EXPECT_NEAR(modes->inputGain, 2.3534e-3, 5e-8);
        expectHarmonicPoles(*modes, 440.0 * std::exp2(-1.25), 48000.0);
        // The running state stays as the reset left it.
        EXPECT_EQ(modes->frameCount, 0);
        EXPECT_EQ(modes->smoothedSustain, 0.0);
        for (int h = 0; h < HarmonicModes::kModes; ++h) {
            EXPECT_EQ(modes->re[h], 0.0);
            EXPECT_EQ(modes->im[h], 0.0);
            EXPECT_EQ(modes->gains[h], 0.0);
        }
    }
    for (int h = 0; h < HarmonicModes::kModes; ++h) {
        EXPECT_EQ(side.poleCos[h], mid.poleCos[h]);
        EXPECT_EQ(side.poleSin[h], mid.poleSin[h]);
    }
}

TEST_F(SideMidModesTest, KeysWithoutModesLeaveBothBanksUntouched) {
    for (int32_t key : {21, 52, 55, 56, 58, 60, 108}) {
        engine->reset();
        const Voice& voice = play(key, 64.0f / 127.0f);
        EXPECT_TRUE(isDefault(voice.sideModes)) << "key " << key;
        EXPECT_TRUE(isDefault(voice.midModes)) << "key " << key;
    }
}

TEST_F(SideMidModesTest, Keys53And57RingSideModesOnly) {
    engine->prepare(44100.0);
    const struct {
        int32_t key;
        int32_t mode;
    } cases[] = {{53, 0}, {57, 2}};
    for (const auto& c : cases) {
        engine->reset();
        const Voice& voice = play(c.key, 64.0f / 127.0f);
        EXPECT_EQ(voice.sideModes.mode, c.mode);
        expectHarmonicPoles(voice.sideModes, 440.0 * std::exp2((c.key - 69) / 12.0), 44100.0);
        EXPECT_TRUE(isDefault(voice.midModes)) << "key " << c.key;
    }
}

// The window rises from raw velocity 32 to 56 and falls from 72 to 96; it follows the
// raw velocity, not the Touch-curved one.
TEST_F(SideMidModesTest, LevelFollowsTheRawVelocityWindow) {
    const struct {
        double velocity127;
        double level;
    } cases[] = {{0.0, 0.0},  {31.75, 0.0}, {32.0, 0.0}, {44.0, 0.5}, {56.0, 1.0}, {64.0, 1.0},
                 {72.0, 1.0}, {84.0, 0.5},  {96.0, 0.0}, {127.0, 0.0}};
    for (const auto& c : cases) {
        HarmonicModes side;
        HarmonicModes mid;
        setupSideModes(side, 48000.0, 54, c.velocity127);
        setupMidModes(mid, 48000.0, 54, c.velocity127);
        EXPECT_NEAR(side.level, c.level, 1e-12) << "x = " << c.velocity127;
        EXPECT_NEAR(mid.level, c.level, 1e-12) << "x = " << c.velocity127;
    }

    // Key 57 at raw velocity 0.25 (x = 31.75) is silent but keeps its poles.
    const Voice& quiet = play(57, 0.25f);
    EXPECT_EQ(quiet.sideModes.mode, 2);
    EXPECT_EQ(quiet.sideModes.level, 0.0);
    expectHarmonicPoles(quiet.sideModes, 440.0 * std::exp2(-1.0), 48000.0);

    // A soft Touch curve squares the velocity (64 -> about 32) but the modes still see 64.
    engine->reset();
    engine->touch = 0.0;
    const Voice& curved = play(54, 64.0f / 127.0f);
    EXPECT_NEAR(curved.sideModes.level, 1.0, 1e-9);
    EXPECT_NEAR(curved.midModes.level, 1.0, 1e-9);
}

} // namespace
} // namespace kiro
