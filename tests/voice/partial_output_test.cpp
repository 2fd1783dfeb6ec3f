// Final amplitude, mix weights, re-strike carry, rotation and damper decays of the
// partials of a new note.

#include <cmath>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "engine/dsp_math.h"
#include "engine/piano_engine.h"
#include "voice/note_on_context.h"
#include "voice/note_on_stages.h"
#include "voice/partial_output_tables.h"
#include "../engine/engine_test_support.h"

namespace kiro {
namespace {

constexpr double kFs = 48000.0;

class PartialOutputTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    void SetUp() override {
        engine = std::make_unique<PianoEngine>();
        engine->prepare(kFs);
    }

    // A note-on context of `key` at curvedVelocity127 v, for calling the output stage
    // directly on partials whose amplitude, frequency and decay rate the test sets.
    NoteOnContext& context(int32_t key, double v) {
        std::construct_at(&engine->voices[0]);
        ctx = std::make_unique<NoteOnContext>(*engine, engine->voices[0], false, key, -1, 0, float(v / 127.0));
        ctx->curvedVelocity127 = v;
        ctx->partialCount1 = 20;
        ctx->partialCount2 = 16;
        return *ctx;
    }
    // Runs the output stage for one partial with starting amplitude 1.
    const Voice& runPartial(int32_t harmonic, bool first, double f = 440.0, double rate = 1.0, double extra = 0.0) {
        ctx->harmonicNumber = harmonic;
        ctx->firstString = first;
        ctx->partialIndex = first ? harmonic - 1 : ctx->partialCount1 + harmonic - 1;
        ctx->partialFrequency = f;
        ctx->partialDecayRate = rate;
        ctx->partialExtraDecayRate = extra;
        engine->voices[0].amplitude[ctx->partialIndex] = 1.0f;
        setPartialOutput(*ctx);
        return engine->voices[0];
    }
    int32_t index() const { return ctx->partialIndex; }

    // Plays a note in slot 0 (freed first); Touch 0.5 keeps curvedVelocity127 = 127 x velocity.
    const Voice& play(int32_t key, float velocity) {
        engine->voices[0].key = -1;
        engine->noteOn(key, -1, 0, velocity);
        return engine->voices[0];
    }

    std::unique_ptr<PianoEngine> engine;
    std::unique_ptr<NoteOnContext> ctx;
};

const OutputWeight& tableWeight(int32_t key, bool first, int32_t harmonic) {
    return kPartialOutputWeights[key - 21][first ? 0 : 1][std::min(harmonic, 16) - 1];
}

// The note levels multiply the amplitude; the three weights then split it without
// changing its power, except on the few partials that a key's correction changes.
TEST_F(PartialOutputTest, MixEnergyEqualsAmplitudeSquared) {
    for (int32_t key = 21; key <= 108; ++key) {
        for (double v : {20.0, 70.0, 100.0, 127.0}) {
            NoteOnContext& c = context(key, v);
            c.noteGain = 0.8;
            c.rateFactor = 1.1;
            c.rateLevel = 0.9;
            c.trebleVelocityFactor = 0.95;
            for (bool first : {true, false}) {
                for (int32_t h = 1; h <= 20; ++h) {
                    // Corrections that change the power on purpose.
                    if (key == 54 && h == 8 && first && v > 80.0) continue;
                    if (key == 89 && h == 1) continue;
                    SCOPED_TRACE(testing::Message() << "key " << key << " v " << v << " h " << h << " first " << first);
                    const Voice& out = runPartial(h, first);
                    const int p = index();
                    const float amplitude = out.amplitude[p];
                    EXPECT_FLOAT_EQ(amplitude, float(0.8 * 1.1 * 0.9 * 0.95));
                    double energy = double(out.mixA[p]) * out.mixA[p] + double(out.mixB[p]) * out.mixB[p] +
                                    double(out.mixC[p]) * out.mixC[p];
                    if (out.key34SplitPartial == p) energy += double(out.key34SplitWeight) * out.key34SplitWeight;
                    EXPECT_NEAR(energy / (double(amplitude) * amplitude), 1.0, 1e-5);
                }
            }
        }
    }
}

// Hand-set corrections of single keys, against the table's weights.
TEST_F(PartialOutputTest, KeyMixCorrections) {
    auto angle = [](double b, double c) { return std::atan2(c, b); };
    auto wrapped = [](double a) { return std::remainder(a, kTwoPi); };

    // Key 72: harmonics 1 to 4 of both strings turned by fixed angles.
    const double degrees[] = {35.9, -96.4, 38.1, -31.8};
    for (bool first : {true, false}) {
        context(72, 100.0);
        for (int32_t h = 1; h <= 5; ++h) {
            const Voice& out = runPartial(h, first);
            const OutputWeight& w = tableWeight(72, first, h);
            const int p = index();
            const double turn = h <= 4 ? degrees[h - 1] * kPi / 180.0 : 0.0;
            EXPECT_NEAR(wrapped(angle(out.mixB[p], out.mixC[p]) - angle(w[1], w[2]) - turn), 0.0, 1e-5) << h;
            EXPECT_FLOAT_EQ(out.mixA[p], w[0]);
        }
    }

    // Key 64: harmonic 2 turned by -0.65 s(32, 16); at v 40 that is -0.325.
    context(64, 40.0);
    {
        const Voice& out = runPartial(2, false);
        const OutputWeight& w = tableWeight(64, false, 2);
        EXPECT_NEAR(wrapped(angle(out.mixB[index()], out.mixC[index()]) - angle(w[1], w[2]) + 0.325), 0.0, 1e-5);
    }

    // Key 89, harmonic 1 at v 96 (a = 0.5): first string -2 dB on all three; second
    // string +2.75 dB on A and -1.75 dB on B and C.
    context(89, 96.0);
    for (bool first : {true, false}) {
        const Voice& out = runPartial(1, first);
        const OutputWeight& w = tableWeight(89, first, 1);
        const int p = index();
        const double gA = gainFromDb(first ? -2.0 : 2.75);
        const double gB = gainFromDb(first ? -2.0 : -1.75);
        EXPECT_NEAR(out.mixA[p], w[0] * gA, 1e-6);
        EXPECT_NEAR(out.mixB[p], w[1] * gB, 1e-6);
        EXPECT_NEAR(out.mixC[p], w[2] * gB, 1e-6);
    }

    // Key 54, harmonic 8 of the first string at v 127: A x 1.26, B and C x 4.88.
    context(54, 127.0);
    {
        const Voice& out = runPartial(8, true);
        const OutputWeight& w = tableWeight(54, true, 8);
        EXPECT_NEAR(out.mixA[index()], w[0] * 1.26, 1e-6);
        EXPECT_NEAR(out.mixB[index()], w[1] * 4.88, 1e-5);
        EXPECT_NEAR(out.mixC[index()], w[2] * 4.88, 1e-5);
    }

    // Key 34, harmonic 2 of the second string at v 88: e = 0.5 splits sin e of the sine
    // weight off and turns the complex weight by e.
    context(34, 88.0);
    {
        const Voice& out = runPartial(2, false);
        const OutputWeight& w = tableWeight(34, false, 2);
        const int p = index();
        EXPECT_EQ(out.key34SplitPartial, p);
        EXPECT_NEAR(out.key34SplitWeight, w[0] * std::sin(0.5), 1e-6);
        EXPECT_NEAR(out.mixA[p], w[0] * std::cos(0.5), 1e-6);
        EXPECT_NEAR(wrapped(angle(out.mixB[p], out.mixC[p]) - angle(w[1], w[2]) - 0.5), 0.0, 1e-5);
    }

    // Key 93, second-string fundamental with its full key-93 weight at v 92: turned by
    // -0.44 and scaled by 0.84. Key 92's at v 48: turned by 0.55, not scaled.
    struct TurnCase {
        int32_t key;
        double v, w93, phi, m;
    };
    for (const TurnCase& t : {TurnCase{93, 92.0, 1.0, -0.44, 0.84}, TurnCase{92, 48.0, 0.0, 0.55, 1.0}}) {
        SCOPED_TRACE(t.key);
        context(t.key, t.v);
        ctx->key93Weight = t.w93;
        const Voice& out = runPartial(1, false);
        const OutputWeight& w = tableWeight(t.key, false, 1);
        const int p = index();
        EXPECT_NEAR(wrapped(angle(out.mixB[p], out.mixC[p]) - angle(w[1], w[2]) - t.phi), 0.0, 1e-5);
        EXPECT_NEAR(std::hypot(out.mixB[p], out.mixC[p]), t.m * std::hypot(w[1], w[2]), 1e-6);
    }
}

// Keys 104, 105 and 108 list the fundamentals of both strings for the final turn.
TEST_F(PartialOutputTest, RotationListTakesBothFundamentals) {
    for (int32_t key : {104, 105, 108}) {
        const Voice& v = play(key, 0.7f);
        EXPECT_EQ(v.rotationListCount, 2) << key;
        EXPECT_EQ(v.rotationListPartials[0], 0) << key;
        EXPECT_EQ(v.rotationListPartials[1], v.partialCount1) << key;
    }
    EXPECT_EQ(play(103, 0.7f).rotationListCount, 0);
}

// The rotation turns by the partial's frequency and decays by its rate plus the extra
// rate; a rate that the corrections drove to 0.05 per second or below is held there.
TEST_F(PartialOutputTest, RotationFromFrequencyAndDecayRate) {
    struct Case {
        double rate, extra, expectedRate;
    };
    const Case cases[] = {
        {2.0, 0.5, 2.5}, {0.3, 0.0, 0.3}, {-1.0, 1.2, 0.2},                      // as given
        {0.01, 0.0, 0.05}, {0.0, 0.0, 0.05}, {-3.0, 0.0, 0.05}, {-0.5, 0.2, 0.05},  // floored
    };
    context(60, 80.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " + " << c.extra);
        const Voice& out = runPartial(3, true, 1000.0, c.rate, c.extra);
        const int p = index();
        const double magnitude = std::hypot(double(out.rotRe[p]), double(out.rotIm[p]));
        EXPECT_LT(magnitude, 1.0);
        EXPECT_NEAR(-std::log(magnitude) * kFs, c.expectedRate, 2e-3);
        EXPECT_NEAR(std::atan2(out.rotIm[p], out.rotRe[p]), kTwoPi * 1000.0 / kFs, 1e-6);
        EXPECT_EQ(out.rotReBase[p], out.rotRe[p]);
        EXPECT_EQ(out.rotImBase[p], out.rotIm[p]);
    }
}

// A re-strike continues the old vibration, scaled by the old voice's re-strike level and
// by 0.22 (sustain up) to 1 (sustain down), and takes the carried partials out of the
// carried channel values. Nothing else of the old voice reaches the new one.
TEST_F(PartialOutputTest, RestrikeCarriesOnlyTheListedValues) {
    // No per-key rule of its own, no inherited random seed, and no spectral correction
    // after the partial loop (the carries take the weights as the loop left them).
    constexpr int32_t kKey = 97;
    for (float sustain : {0.0f, 1.0f}) {
        SCOPED_TRACE(sustain);
        engine->reset();
        engine->sustainState = sustain;
        engine->noteOn(kKey, -1, 0, 0.7f);
        Voice& old = engine->voices[0];
        // The old voice has sounded: arbitrary states in all 64 slots, and other values
        // that must not survive.
        for (int p = 0; p < kVoicePartials; ++p) {
            old.stateRe[p] = 0.01f * float(p % 7) - 0.03f;
            old.stateIm[p] = 0.02f - 0.005f * float(p % 5);
        }
        old.restrikeLevel = 0.5f;
        old.channelA = 0.3f;
        old.channelB = -0.2f;
        old.stringAtStrike = 9.0f;
        old.extraDecay = 0.5f;
        old.ageFrames = 12345;
        old.keyHeld = 0;
        const Voice before = old;

        engine->noteOn(kKey, -1, 0, 0.7f);
        const Voice& v = engine->voices[0];
        ASSERT_EQ(v.serial, before.serial + 1);

        const float k = sustain * 0.78f + 0.22f;
        const int32_t strings = v.partialCount1 + v.partialCount2;
        float stringAtStrike = 0.0f;
        double channelA = before.channelA;
        double channelB = before.channelB;
        for (int p = 0; p < kVoicePartials; ++p) {
            SCOPED_TRACE(p);
            const bool built = p < strings && v.rotReBase[p] != 0.0f;
            EXPECT_EQ(v.stateRe[p], built ? before.stateRe[p] * 0.5f * k : 0.0f);
            EXPECT_EQ(v.stateIm[p], built ? before.stateIm[p] * 0.5f * k : 0.0f);
            stringAtStrike += v.stateRe[p] * v.comb[p];
            channelA -= double(v.envelopeLevel) * v.stateIm[p] * v.mixA[p];
            channelB -= (double(v.stateIm[p]) * v.mixB[p] + double(v.stateRe[p]) * v.mixC[p]) * v.envelopeLevel;
        }
        EXPECT_NEAR(v.stringAtStrike, stringAtStrike, 1e-6);
        EXPECT_NEAR(v.channelACarry, channelA, 1e-6);
        EXPECT_NEAR(v.channelBCarry, channelB, 1e-6);

        // The same note struck on a fresh engine, with the inherited values copied over,
        // is the re-struck voice byte for byte.
        auto fresh = std::make_unique<PianoEngine>();
        fresh->prepare(kFs);
        fresh->sustainState = sustain;
        fresh->voiceSerial = before.serial;
        fresh->noteOn(kKey, -1, 0, 0.7f);
        Voice expected = fresh->voices[0];
        for (int p = 0; p < kVoicePartials; ++p) {
            expected.stateRe[p] = v.stateRe[p];
            expected.stateIm[p] = v.stateIm[p];
        }
        expected.stringAtStrike = v.stringAtStrike;
        expected.channelACarry = v.channelACarry;
        expected.channelBCarry = v.channelBCarry;
        expected.onsetDelay = v.onsetDelay;  // one period later on a re-strike
        EXPECT_EQ(std::memcmp(&expected, &v, sizeof(Voice)), 0);
    }
}

// The damper works on keys up to 92 (weakened on 91 and 92); from key 93 up both factors
// are exactly 1.
TEST_F(PartialOutputTest, DamperFactorsByRegister) {
    for (int32_t key = 21; key <= 108; ++key) {
        for (float velocity : {0.2f, 0.6f, 1.0f}) {
            const Voice& v = play(key, velocity);
            for (int p = 0; p < v.partialCount1 + v.partialCount2; ++p) {
                if (v.rotReBase[p] == 0.0f) continue;  // left out above 0.45 fs
                SCOPED_TRACE(testing::Message() << "key " << key << " partial " << p);
                if (key >= 93) {
                    ASSERT_EQ(v.damperDecayA[p], 1.0f);
                    ASSERT_EQ(v.damperDecayB[p], 1.0f);
                } else {
                    ASSERT_GT(v.damperDecayA[p], 0.0f);
                    ASSERT_LT(v.damperDecayA[p], 1.0f);
                    ASSERT_GT(v.damperDecayB[p], 0.0f);
                    ASSERT_LT(v.damperDecayB[p], 1.0f);
                }
            }
        }
    }
}

// Per-key damper rules: the decay pair of one partial used on a key release, the extra
// decay factors and the late decay rate.
TEST_F(PartialOutputTest, KeyDamperRules) {
    // Key 64 at v 64: extraDecay = exp(0.52 / fs), a factor above 1.
    EXPECT_FLOAT_EQ(play(64, 64.0f / 127.0f).extraDecay, float(std::exp(0.52 / kFs)));
    EXPECT_EQ(play(64, 100.0f / 127.0f).extraDecay, 1.0f);
    // Key 66 at v 63.5: full window, lateDecayRate 0.48.
    EXPECT_FLOAT_EQ(play(66, 0.5f).lateDecayRate, 0.48f);

    // Key 79 at v 127: the second-string fundamental is the pair partial; its A factor
    // decays 2.5 per second faster than the damper's, its B factor is the damper's, and
    // extraDecay is exp(1.25 / fs).
    {
        const Voice& v = play(79, 1.0f);
        const int32_t n1 = v.partialCount1;
        EXPECT_EQ(v.pairPartialIndex, n1);
        EXPECT_FLOAT_EQ(v.extraDecay, float(std::exp(1.25 / kFs)));
        EXPECT_EQ(v.pairDecayB[0], v.damperDecayB[0]);
        EXPECT_EQ(v.pairDecayB[1], v.damperDecayB[n1]);
        EXPECT_NEAR(v.pairDecayA[0], v.damperDecayA[0] * std::exp(-2.5 / kFs), 1e-7);
        EXPECT_NEAR(v.pairDecayA[1], v.damperDecayA[n1] * std::exp(-2.5 / kFs), 1e-7);
    }
    // Key 34 at v 127: harmonic 2 of the second string; the pair's rates are 4.5 per
    // second lower, and the damper factors of harmonic 2 move a quarter (A) and half (B)
    // of the way toward the pair's slower factors.
    {
        const Voice& v = play(34, 1.0f);
        EXPECT_EQ(v.pairPartialIndex, v.partialCount1 + 1);
        for (int s = 0; s < 2; ++s) {
            const int p = s == 0 ? 1 : v.partialCount1 + 1;
            EXPECT_GT(v.pairDecayA[s], v.damperDecayA[p]);
            EXPECT_GT(v.pairDecayB[s], v.damperDecayB[p]);
            EXPECT_LT(v.pairDecayA[s], 1.0f);
        }
    }
    // Keys 36 and 67: the fundamentals' pair, slower than the damper's B factor on key 36
    // (its rate lowered by 52 percent).
    {
        const Voice& v = play(36, 0.6f);
        EXPECT_EQ(v.pairPartialIndex, v.partialCount1);
        EXPECT_GT(v.pairDecayB[0], v.damperDecayB[0]);
        EXPECT_NEAR(std::log(v.pairDecayB[0]) / std::log(v.damperDecayB[0]), 0.48, 2e-3);
        EXPECT_EQ(play(67, 0.6f).pairPartialIndex, play(67, 0.6f).partialCount1);
    }
    // Other keys keep the defaults.
    for (int32_t key : {21, 60, 80, 100}) {
        const Voice& v = play(key, 0.6f);
        EXPECT_EQ(v.pairPartialIndex, -1) << key;
        EXPECT_EQ(v.extraDecay, 1.0f) << key;
        EXPECT_EQ(v.lateDecayRate, 0.0f) << key;
    }
}

// extraDecay above 1 undoes part of damper factor B when the pedal engages the damper;
// with the generated rates the damped partial still decays.
TEST_F(PartialOutputTest, ExtraDecayNeverOutweighsTheDamper) {
    for (double fs : {8000.0, 48000.0, 192000.0}) {
        engine->prepare(fs);
        for (int32_t key : {64, 79}) {
            for (int step = 0; step <= 127; ++step) {
                const Voice& v = play(key, step / 127.0f);
                for (int p = 0; p < v.partialCount1 + v.partialCount2; ++p) {
                    if (v.rotReBase[p] == 0.0f) continue;
                    ASSERT_LT(double(v.damperDecayB[p]) * v.extraDecay, 1.0)
                        << "fs " << fs << " key " << key << " v " << step << " partial " << p;
                }
            }
        }
    }
}

} // namespace
} // namespace kiro
