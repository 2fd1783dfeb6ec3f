// Note-off search, damper timers and the rotation rewrite of the damper transition.
#include <cmath>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "engine/piano_engine.h"
#include "pedal_test_support.h"

namespace kiro {
namespace {

using test::expectRotationScaled;
using test::makeEngine;
using test::makeSoundingVoice;

constexpr int kSustain = 64;

struct TimerCase {
    double fs;
    int pedalTimerB;  // pedal release: no damping for 14 ms
    int pedalTimerC;  // then set B 130 ms after set A
    int keyTimerC;    // key release: set B after 160 ms
    int key36TimerA;  // key release with a scaled first damping: 35 ms
};

class DamperTimers : public ::testing::TestWithParam<TimerCase> {};

TEST_P(DamperTimers, KeyReleaseWithPedalUp) {
    const TimerCase c = GetParam();
    auto engine = makeEngine(c.fs);
    Voice& v = makeSoundingVoice(*engine, 5, 50);

    engine->noteOff(50, -1, 0);

    EXPECT_EQ(v.keyHeld, 0);
    EXPECT_EQ(v.damperEngaged, 1);
    EXPECT_EQ(v.damperKeyRelease, 1);
    EXPECT_EQ(v.damperTimers[0], 0);
    EXPECT_EQ(v.damperTimers[1], 0);
    EXPECT_EQ(v.damperTimers[2], c.keyTimerC);
    // Set A applies at once.
    expectRotationScaled(v, v.damperDecayA, 1.0f);
}

TEST_P(DamperTimers, KeyReleaseWithScaledFirstDamping) {
    const TimerCase c = GetParam();
    auto engine = makeEngine(c.fs);
    Voice& v = makeSoundingVoice(*engine, 0, 36);
    v.key36Decay = 0.9f;

    engine->noteOff(36, -1, 0);

    EXPECT_EQ(v.damperEngaged, 1);
    EXPECT_EQ(v.damperTimers[0], c.key36TimerA);
    EXPECT_EQ(v.damperTimers[1], 0);
    EXPECT_EQ(v.damperTimers[2], c.keyTimerC);
    expectRotationScaled(v, v.damperDecayA, 0.9f);
}

TEST_P(DamperTimers, PedalReleaseWithKeyUpThenLift) {
    const TimerCase c = GetParam();
    auto engine = makeEngine(c.fs);
    Voice& v = makeSoundingVoice(*engine, 3, 50);

    engine->applyController(kSustain, 1.0f);
    engine->noteOff(50, -1, 0);
    EXPECT_EQ(v.keyHeld, 0);
    EXPECT_EQ(v.damperEngaged, 0) << "the pedal holds the damper off";

    engine->applyController(kSustain, 0.0f);
    EXPECT_EQ(v.damperEngaged, 1);
    EXPECT_EQ(v.damperKeyRelease, 0);
    EXPECT_EQ(v.damperTimers[0], 0);
    EXPECT_EQ(v.damperTimers[1], c.pedalTimerB);
    EXPECT_EQ(v.damperTimers[2], c.pedalTimerC);
    // No damping during the first 14 ms.
    expectRotationScaled(v, nullptr, 1.0f);

    // The pedal goes down again while the note rings: the damper lifts at once and
    // every rotation returns exactly to its base.
    engine->updateVoiceDamping(v, v.damperDecayB, 1.0f);
    engine->applyController(kSustain, 1.0f);
    EXPECT_EQ(v.damperEngaged, 0);
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(v.damperTimers[t], 0);
    }
    for (int i = 0; i < v.paddedPartialCount; ++i) {
        EXPECT_EQ(v.rotRe[i], v.rotReBase[i]);
        EXPECT_EQ(v.rotIm[i], v.rotImBase[i]);
    }
}

void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.fs << " Hz"; }

std::string rateName(const ::testing::TestParamInfo<TimerCase>& param) {
    return std::to_string(static_cast<int>(param.param.fs)) + "Hz";
}

INSTANTIATE_TEST_SUITE_P(Rates, DamperTimers,
                         ::testing::Values(TimerCase{44100.0, 617, 5733, 7056, 1543},
                                           TimerCase{48000.0, 672, 6240, 7680, 1680}),
                         rateName);

TEST(Dampers, KeysAbove92HaveNoDamper) {
    auto engine = makeEngine(48000.0);
    Voice& low = makeSoundingVoice(*engine, 0, 92);
    Voice& high = makeSoundingVoice(*engine, 1, 93);
    engine->noteOff(92, -1, 0);
    engine->noteOff(93, -1, 0);
    EXPECT_EQ(low.damperEngaged, 1);
    EXPECT_EQ(high.keyHeld, 0);
    EXPECT_EQ(high.damperEngaged, 0);
    EXPECT_EQ(high.damperTimers[2], 0);
    expectRotationScaled(high, nullptr, 1.0f);
}

TEST(Dampers, UnchangedStateLeavesVoiceAlone) {
    auto engine = makeEngine(48000.0);
    Voice& v = makeSoundingVoice(*engine, 0, 50);
    v.rotRe[2] = 0.25f;  // a marker the rotation rewrite would overwrite
    engine->updateDamper(v, false);  // still held: no change
    EXPECT_EQ(v.damperEngaged, 0);
    EXPECT_EQ(v.rotRe[2], 0.25f);
}

TEST(Dampers, RotationDividesOutPartialWeightOnlyWhileDamped) {
    auto engine = makeEngine(48000.0);
    Voice& v = makeSoundingVoice(*engine, 0, 50);
    v.partialWeight[1] = 0.5f;
    v.damperEngaged = 1;
    engine->updateVoiceDamping(v, v.damperDecayB, 1.0f);
    EXPECT_FLOAT_EQ(v.rotRe[1], v.damperDecayB[1] * v.rotReBase[1] / 0.5f);
    EXPECT_FLOAT_EQ(v.levelDecay, v.damperDecayB[0]);  // the largest factor
    engine->updateVoiceDamping(v, nullptr, 1.0f);
    EXPECT_EQ(v.rotRe[1], v.rotReBase[1]);
    EXPECT_EQ(v.levelDecay, 1.0f);
}

TEST(Dampers, QuadratureBandsTakeTheirPartialsDamping) {
    auto engine = makeEngine(48000.0);
    Voice& v = makeSoundingVoice(*engine, 0, 40);
    v.paddedPartialCount = 12;
    for (int i = 0; i < 12; ++i) {
        v.partialWeight[i] = 1.0f;
        v.damperDecayA[i] = 0.99f - 0.001f * static_cast<float>(i);
    }
    v.quadratureBands.enabled = 1;
    engine->noteOff(40, -1, 0);  // key release: set A at once
    const int partials[] = {0, 1, 2, 3, 4, 6, 9};
    for (int b = 0; b < 7; ++b) {
        EXPECT_FLOAT_EQ(static_cast<float>(v.quadratureBands.bandDamping[b]), v.damperDecayA[partials[b]]) << b;
    }
}

TEST(Dampers, PedalEngageRulePerKey) {
    // Key 67 under a pedal engage: set A decays faster by exp(-4 / fs).
    const double fs = 48000.0;
    auto engine = makeEngine(fs);
    Voice& v = makeSoundingVoice(*engine, 0, 67);
    v.keyHeld = 0;
    v.damperEngaged = 1;
    v.damperKeyRelease = 0;
    engine->updateVoiceDamping(v, v.damperDecayA, 1.0f);
    expectRotationScaled(v, v.damperDecayA, static_cast<float>(std::exp(-4.0 / fs)));
    // The same voice released by its key keeps the plain set.
    v.damperKeyRelease = 1;
    engine->updateVoiceDamping(v, v.damperDecayA, 1.0f);
    expectRotationScaled(v, v.damperDecayA, 1.0f);
}

// Note-off search over a small set of voices.
class NoteOff : public ::testing::Test {
protected:
    void SetUp() override {
        engine = makeEngine(48000.0);
        makeSoundingVoice(*engine, 0, 60, 0, -1, 5);
        makeSoundingVoice(*engine, 1, 60, 0, -1, 3);
        makeSoundingVoice(*engine, 2, 60, 1, -1, 1);  // other channel
        makeSoundingVoice(*engine, 3, 62, 0, 7, 2);   // note id 7
        makeSoundingVoice(*engine, 4, 60, 0, 9, 4);   // note id 9
    }
    // Slots whose key was released, as a bit mask.
    unsigned released() const {
        unsigned mask = 0;
        for (int s = 0; s < 5; ++s) {
            if (!engine->voices[s].keyHeld) {
                mask |= 1u << s;
            }
        }
        return mask;
    }
    std::unique_ptr<PianoEngine> engine;
};

TEST_F(NoteOff, ReleasesOldestMatchingKeyOnePerEvent) {
    // Without a note id, the key matches (whatever note id the voice has), oldest first.
    engine->noteOff(60, -1, 0);
    EXPECT_EQ(released(), 1u << 1);
    engine->noteOff(60, -1, 0);
    EXPECT_EQ(released(), (1u << 1) | (1u << 4));
    engine->noteOff(60, -1, 0);
    EXPECT_EQ(released(), (1u << 1) | (1u << 4) | (1u << 0));
    engine->noteOff(60, -1, 0);  // none left on channel 0
    EXPECT_EQ(released(), (1u << 1) | (1u << 4) | (1u << 0));
    EXPECT_EQ(engine->voices[2].keyHeld, 1) << "the other channel is untouched";
    EXPECT_EQ(engine->voices[2].damperEngaged, 0);
}

TEST_F(NoteOff, NoteIdMatchesWhateverTheKey) {
    engine->noteOff(60, 7, 0);
    EXPECT_EQ(released(), 1u << 3);
    EXPECT_EQ(engine->voices[3].damperEngaged, 1);
    engine->noteOff(60, 7, 1);  // note id 7 on channel 1: nothing
    EXPECT_EQ(released(), 1u << 3);
}

TEST_F(NoteOff, KeysOutside21To108AreIgnored) {
    engine->voices[3].key = 21;
    for (int key : {-1, 0, 20, 109, 127}) {
        engine->noteOff(key, 7, 0);  // the note id would match slot 3
        engine->noteOff(key, -1, 0);
    }
    EXPECT_EQ(released(), 0u);
    engine->noteOff(21, -1, 0);
    EXPECT_EQ(released(), 1u << 3);
}

TEST_F(NoteOff, EqualSerialsTakeTheFirstSlot) {
    engine->voices[0].serial = 3;  // slots 0 and 1 both serial 3
    engine->noteOff(60, -1, 0);
    EXPECT_EQ(released(), 1u << 0);
}

} // namespace
} // namespace kiro
