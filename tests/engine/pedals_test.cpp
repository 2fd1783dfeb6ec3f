// Pedal controllers: sustain hysteresis and pedal-noise triggers, sostenuto, soft pedal,
// all notes off and the handling of out-of-range values.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/piano_engine.h"
#include "pedal_test_support.h"

namespace kiro {
namespace {

using test::makeEngine;
using test::makeSoundingVoice;

constexpr int kSustain = 64;
constexpr int kSostenuto = 66;
constexpr int kSoftPedal = 67;
constexpr int kAllNotesOff = 123;

constexpr int kNoNoise = -1;

// One sustain value, the frames the renderer counted since the previous one, and what
// must follow: the pedal-noise type started (or none), its level and the sustain state.
struct SustainStep {
    float value;
    int ageFrames;
    int noiseType;
    float noiseLevel;
    float state;
};

// Returns the type of a pedal noise started since the last call (or kNoNoise), and
// puts the voice back to idle so the next trigger shows.
int takeTriggeredNoise(PianoEngine& engine, float& level) {
    if (engine.pedalNoisePosition != 0.5f) {
        return kNoNoise;
    }
    engine.pedalNoisePosition = 152.0f;
    level = engine.pedalNoiseLevel;
    return engine.pedalNoiseType;
}

TEST(Sustain, HysteresisYieldsExactlyTheExpectedNoises) {
    // Seed 531 of the pedal-down picker advances to 1897766998 (top bit 0), so the
    // pedal-down types run 0, 1, 1, 0; seed 71937 of the pedal-up picker advances to
    // 495754860 (top bit 0), so the pedal-up types run 2, 3, 3, 2.
    // At 48 kHz a falling value counts towards the release time when it comes less
    // than 3840 frames (80 ms) after the previous change.
    const float slowReleaseLevel = 0.961197207f;  // 10^(-0.1375 x 4320 / 34560)
    const SustainStep steps[] = {
        {0.97f, 0, kNoNoise, 0, 1.0f},       // not yet 0.98
        {0.98f, 0, 0, 1.0f, 1.0f},           // pedal down
        {1.0f, 0, kNoNoise, 0, 1.0f},        // already down
        {0.95f, 0, kNoNoise, 0, 1.0f},       // above 0.9: not re-armed
        {1.0f, 0, kNoNoise, 0, 1.0f},
        {0.9f, 0, kNoNoise, 0, 1.0f},        // re-arms
        {1.0f, 0, 1, 1.0f, 1.0f},            // second pedal-down noise
        {0.6f, 960, kNoNoise, 0, 1.0f},
        {0.4f, 960, kNoNoise, 0, 0.0f},      // through 0.5: release time starts at 0
        {0.25f, 1920, kNoNoise, 0, 0.0f},    // +1920
        {0.1f, 4800, kNoNoise, 0, 0.0f},     // gap of 100 ms: not counted
        {0.01f, 2400, 2, slowReleaseLevel, 0.0f},  // +2400: 4320 frames, last step 0.09
        {0.0f, 0, kNoNoise, 0, 0.0f},        // up noise already played
        {0.05f, 0, kNoNoise, 0, 0.0f},       // below 0.1: not armed
        {0.0f, 0, kNoNoise, 0, 0.0f},
        {0.3f, 0, kNoNoise, 0, 0.0f},        // arms the up noise
        {0.0f, 0, 3, 1.0f, 0.0f},            // last step 0.3 > 0.2: full level
        {0.99f, 0, 1, 1.0f, 1.0f},           // third pedal-down noise
    };

    auto engine = makeEngine(48000.0);
    int index = 0;
    for (const SustainStep& step : steps) {
        engine->sustainEventAge = step.ageFrames;
        engine->applyController(kSustain, step.value);
        float level = 0.0f;
        const int type = takeTriggeredNoise(*engine, level);
        EXPECT_EQ(type, step.noiseType) << "step " << index;
        if (step.noiseType != kNoNoise) {
            EXPECT_NEAR(level, step.noiseLevel, 1e-6f) << "step " << index;
        }
        EXPECT_EQ(engine->sustainValue, step.value) << "step " << index;
        EXPECT_EQ(engine->sustainState, step.state) << "step " << index;
        ++index;
    }
}

TEST(Sustain, RepeatedValueKeepsEventAge) {
    auto engine = makeEngine(48000.0);
    engine->applyController(kSustain, 0.7f);
    engine->sustainEventAge = 500;
    engine->applyController(kSustain, 0.7f);
    EXPECT_EQ(engine->sustainEventAge, 500);
    engine->applyController(kSustain, 0.6f);
    EXPECT_EQ(engine->sustainEventAge, 0);
}

TEST(Sustain, AfterResetDownIsArmedButUpNeedsATenth) {
    auto engine = makeEngine(48000.0);
    engine->applyController(kSustain, 0.05f);
    engine->applyController(kSustain, 0.0f);
    float level = 0.0f;
    EXPECT_EQ(takeTriggeredNoise(*engine, level), kNoNoise);
    engine->reset();
    engine->applyController(kSustain, 1.0f);
    EXPECT_EQ(takeTriggeredNoise(*engine, level), 0);
}

TEST(Sustain, Key36RotationFollowsThePedal) {
    auto engine = makeEngine(48000.0);
    Voice& v = makeSoundingVoice(*engine, 0, 36);
    v.key36RotCount = 1;
    v.key36RotIndices[0] = 3;
    v.key36RotRe[0][0] = 0.5f;  // pedal up
    v.key36RotIm[0][0] = 0.25f;
    v.key36RotRe[0][1] = 0.75f;  // pedal down
    v.key36RotIm[0][1] = 0.125f;

    engine->applyController(kSustain, 0.8f);
    EXPECT_EQ(v.rotRe[3], 0.75f);
    EXPECT_EQ(v.rotReBase[3], 0.75f);
    EXPECT_EQ(v.rotImBase[3], 0.125f);
    v.rotRe[3] = 0.0f;
    engine->applyController(kSustain, 0.7f);  // still on: no switch
    EXPECT_EQ(v.rotRe[3], 0.0f);
    engine->applyController(kSustain, 0.2f);
    EXPECT_EQ(v.rotRe[3], 0.5f);
    EXPECT_EQ(v.rotIm[3], 0.25f);
    EXPECT_EQ(v.rotReBase[3], 0.5f);
}

TEST(Sostenuto, LatchesOnlyKeysHeldWhenItGoesDown) {
    auto engine = makeEngine(48000.0);
    Voice& held = makeSoundingVoice(*engine, 0, 48, 0, -1, 1);
    Voice& released = makeSoundingVoice(*engine, 1, 50, 0, -1, 2);
    engine->noteOff(50, -1, 0);
    ASSERT_EQ(released.damperEngaged, 1);

    engine->applyController(kSostenuto, 1.0f);
    EXPECT_EQ(held.sostenutoLatch, 1);
    EXPECT_EQ(released.sostenutoLatch, 0);
    EXPECT_EQ(released.damperEngaged, 1) << "a released key is not lifted again";

    // A key struck while the pedal is down is not latched by a repeated pedal value.
    Voice& later = makeSoundingVoice(*engine, 2, 52, 0, -1, 3);
    engine->applyController(kSostenuto, 0.8f);
    EXPECT_EQ(later.sostenutoLatch, 0);

    // The latched key's note-off keeps its damper lifted; the later key damps.
    engine->noteOff(48, -1, 0);
    engine->noteOff(52, -1, 0);
    EXPECT_EQ(held.keyHeld, 0);
    EXPECT_EQ(held.damperEngaged, 0);
    EXPECT_EQ(later.damperEngaged, 1);

    // Releasing the pedal engages the latched voice through the damper pass, as a key
    // release (not a pedal release).
    engine->applyController(kSostenuto, 0.3f);
    EXPECT_EQ(held.sostenutoLatch, 0);
    EXPECT_EQ(held.damperEngaged, 1);
    EXPECT_EQ(held.damperKeyRelease, 1);
    EXPECT_EQ(engine->sostenutoOn, 0);
}

TEST(SoftPedal, ChangesNothingButSoftPedal) {
    auto engine = makeEngine(48000.0);
    Voice& v = makeSoundingVoice(*engine, 0, 50);
    v.keyHeld = 0;  // would engage in any damper pass
    engine->applyController(kSoftPedal, 0.7f);
    EXPECT_EQ(engine->softPedal, 0.7f);
    EXPECT_EQ(v.damperEngaged, 0);
    EXPECT_EQ(engine->sustainValue, 0.0f);
}

TEST(AllNotesOff, ReleasesEveryKeyAndDampsWhatNoPedalHolds) {
    auto engine = makeEngine(48000.0);
    Voice& latched = makeSoundingVoice(*engine, 1, 45);
    engine->applyController(kSostenuto, 1.0f);
    Voice& plain = makeSoundingVoice(*engine, 0, 40);
    Voice& high = makeSoundingVoice(*engine, 2, 100);
    Voice& free = engine->voices[3];
    free.keyHeld = 1;  // a free voice (key -1) is skipped
    engine->applyController(kAllNotesOff, 0.0f);

    EXPECT_EQ(plain.keyHeld, 0);
    EXPECT_EQ(plain.damperEngaged, 1);
    EXPECT_EQ(latched.keyHeld, 0);
    EXPECT_EQ(latched.damperEngaged, 0) << "held by the sostenuto latch";
    EXPECT_EQ(high.keyHeld, 0);
    EXPECT_EQ(high.damperEngaged, 0) << "no damper above key 92";
    EXPECT_EQ(free.keyHeld, 1);

    // With the sustain pedal down nothing damps.
    auto pedalDown = makeEngine(48000.0);
    Voice& sustained = makeSoundingVoice(*pedalDown, 0, 40);
    pedalDown->applyController(kSustain, 1.0f);
    pedalDown->applyController(kAllNotesOff, 1.0f);
    EXPECT_EQ(sustained.keyHeld, 0);
    EXPECT_EQ(sustained.damperEngaged, 0);
}

TEST(ControllerValues, NonFiniteIgnoredOthersClamped) {
    auto engine = makeEngine(48000.0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Voice& v = makeSoundingVoice(*engine, 0, 50);

    for (int controller : {kSustain, kSostenuto, kSoftPedal, kAllNotesOff}) {
        engine->applyController(controller, nan);
        engine->applyController(controller, inf);
        engine->applyController(controller, -inf);
    }
    EXPECT_EQ(v.keyHeld, 1) << "a non-finite all-notes-off is ignored";
    EXPECT_EQ(engine->sustainValue, 0.0f);
    EXPECT_EQ(engine->softPedal, 0.0f);
    EXPECT_EQ(engine->sostenutoOn, 0);
    EXPECT_EQ(engine->pedalNoisePosition, 152.0f);

    engine->applyController(kSoftPedal, 1.5f);
    EXPECT_EQ(engine->softPedal, 1.0f);
    engine->applyController(kSoftPedal, -0.5f);
    EXPECT_EQ(engine->softPedal, 0.0f);
    engine->applyController(kSustain, 3.0f);
    EXPECT_EQ(engine->sustainValue, 1.0f);
    EXPECT_EQ(engine->pedalNoiseType, 0);
    EXPECT_EQ(engine->pedalNoisePosition, 0.5f);
    engine->applyController(kSustain, -2.0f);
    EXPECT_EQ(engine->sustainValue, 0.0f);
    EXPECT_EQ(engine->pedalNoiseLevel, 1.0f);  // a full step down: full level
}

// Whether a controller value changes anything the renderer reads: predicted before it is
// applied, checked against what applying it changed. Every value of the hysteresis walk
// is applied twice; the repeat must change nothing and be predicted so.
TEST(ControllerChangesRender, SustainRepeatsChangeNothingTheRendererReads) {
    const float values[] = {0.97f, 0.98f, 1.0f, 0.95f, 1.0f, 0.9f, 1.0f, 0.6f, 0.4f, 0.25f,
                            0.1f,  0.01f, 0.0f, 0.05f, 0.0f, 0.3f, 0.0f, 0.99f, 1.5f, -1.0f};
    auto engine = makeEngine(48000.0);
    Voice& v = makeSoundingVoice(*engine, 0, 50);
    v.keyHeld = 0;
    int index = 0;
    for (const float value : values) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool predicted = engine->controllerChangesRender(kSustain, value);
            const float before = engine->sustainValue;
            const uint8_t damper = v.damperEngaged;
            engine->applyController(kSustain, value);
            float level = 0.0f;
            const bool noise = takeTriggeredNoise(*engine, level) != kNoNoise;
            const bool changed = engine->sustainValue != before || noise || v.damperEngaged != damper;
            EXPECT_EQ(predicted, changed) << "value " << index << ", pass " << pass;
            if (pass == 1) {
                EXPECT_FALSE(changed) << "value " << index;
            }
        }
        ++index;
    }
}

// sustainValueSwitches followed along a hysteresis walk predicts what applyController does
// with each value, and moveSustain moves the pedal for a value that switches nothing as
// applyController moves it.
TEST(Sustain, SwitchesAndMovesAsTheControllerDoes) {
    const float values[] = {0.97f, 0.98f, 1.0f, 0.95f, 0.9f,  0.93f, 0.99f, 0.85f, 0.7f, 0.5f, 0.49f, 0.45f,
                            0.3f,  0.3f,  0.2f, 0.12f, 0.09f, 0.05f, 0.02f, 0.03f, 0.5f, 0.6f,  0.55f, 0.4f,
                            0.15f, 0.01f, 0.0f, 0.1f,  0.35f, 0.6f,  0.92f, 0.97f, 0.98f};
    auto controlled = makeEngine(48000.0);
    auto moved = makeEngine(48000.0);
    SustainPedal pedal = controlled->sustainPedal();
    int index = 0;
    for (const float value : values) {
        // Gaps that count towards the release time and one that does not.
        const int age = index % 5 == 4 ? 5000 : 700 + 100 * index;
        controlled->sustainEventAge = moved->sustainEventAge = age;
        const float stateBefore = controlled->sustainState;
        const bool switches = sustainValueSwitches(pedal, value);
        controlled->applyController(kSustain, value);
        float level = 0.0f;
        const bool noise = takeTriggeredNoise(*controlled, level) != kNoNoise;
        EXPECT_EQ(switches, noise || controlled->sustainState != stateBefore) << "value " << index;
        EXPECT_EQ(pedal.value, controlled->sustainValue) << "value " << index;
        EXPECT_EQ(pedal.state, controlled->sustainState) << "value " << index;
        EXPECT_EQ(pedal.downArmed, controlled->pedalDownArmed) << "value " << index;
        EXPECT_EQ(pedal.upArmed, controlled->pedalUpArmed) << "value " << index;

        if (switches) {
            moved->applyController(kSustain, value);
            takeTriggeredNoise(*moved, level);
        } else {
            moved->moveSustain(value);
        }
        EXPECT_EQ(moved->sustainValue, controlled->sustainValue) << "value " << index;
        EXPECT_EQ(moved->sustainState, controlled->sustainState) << "value " << index;
        EXPECT_EQ(moved->pedalDownArmed, controlled->pedalDownArmed) << "value " << index;
        EXPECT_EQ(moved->pedalUpArmed, controlled->pedalUpArmed) << "value " << index;
        EXPECT_EQ(moved->pedalReleaseFrames, controlled->pedalReleaseFrames) << "value " << index;
        EXPECT_EQ(moved->sustainEventAge, controlled->sustainEventAge) << "value " << index;
        ++index;
    }
}

TEST(ControllerChangesRender, OtherControllersByState) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto engine = makeEngine(48000.0);
    Voice& v = makeSoundingVoice(*engine, 0, 50);
    EXPECT_FALSE(engine->controllerChangesRender(kSoftPedal, 0.8f)) << "read by note-ons only";
    EXPECT_FALSE(engine->controllerChangesRender(kSostenuto, 0.4f)) << "still up";
    EXPECT_TRUE(engine->controllerChangesRender(kSostenuto, 0.5f));
    EXPECT_TRUE(engine->controllerChangesRender(kAllNotesOff, 0.0f)) << "a held key to release";
    for (int controller : {kSustain, kSostenuto, kSoftPedal, kAllNotesOff}) {
        EXPECT_FALSE(engine->controllerChangesRender(controller, nan));
    }
    engine->applyController(kSostenuto, 0.7f);
    EXPECT_FALSE(engine->controllerChangesRender(kSostenuto, 1.0f)) << "still down";
    EXPECT_TRUE(engine->controllerChangesRender(kSostenuto, 0.2f));
    engine->applyController(kAllNotesOff, 0.0f);
    EXPECT_EQ(v.keyHeld, 0);
    EXPECT_FALSE(engine->controllerChangesRender(kAllNotesOff, 0.0f)) << "nothing held any more";
}

} // namespace
} // namespace kiro
