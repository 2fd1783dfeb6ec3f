// Comb term, string weights, amplitude and base decay rate of the partials of a new note.

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "engine/dsp_math.h"
#include "engine/piano_engine.h"
#include "voice/note_on_context.h"
#include "voice/note_on_stages.h"
#include "voice/partial_amplitude_tables.h"
#include "../engine/engine_test_support.h"

namespace kiro {
namespace {

class PartialAmplitudeTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    void SetUp() override {
        engine = std::make_unique<PianoEngine>();
        engine->prepare(48000.0);
    }

    // Plays a note in slot 0 (freed first) and returns its voice.
    const Voice& play(int32_t key, float velocity) {
        engine->voices[0].key = -1;
        engine->noteOn(key, -1, 0, velocity);
        return engine->voices[0];
    }

    // A note-on context of `key` for calling the amplitude stage directly.
    NoteOnContext& context(int32_t key) {
        ctx = std::make_unique<NoteOnContext>(*engine, engine->voices[0], false, key, -1, 0, 0.6f);
        ctx->curvedVelocity127 = 76.2;
        ctx->decayTime = 3.0;
        setStringWeights(*ctx);
        return *ctx;
    }
    // Runs the amplitude stage for partial `index` at frequency f.
    void runPartial(int32_t index, int32_t harmonic, bool first, double f) {
        ctx->partialIndex = index;
        ctx->harmonicNumber = harmonic;
        ctx->firstString = first;
        ctx->partialFrequency = f;
        computePartialAmplitude(*ctx);
    }

    std::unique_ptr<PianoEngine> engine;
    std::unique_ptr<NoteOnContext> ctx;
};

// Frequency of a partial, from its rotation angle.
double frequencyOf(const Voice& v, int p, double fs) {
    return std::atan2(double(v.rotImBase[p]), double(v.rotReBase[p])) * fs / kTwoPi;
}

// Key 60: strike position 0.118 + 0.011 cos(5.46) = 0.125479, level scale
// 0.021 x 2^(8/65) = 0.0228702; its second-string ratio is 0.7346.
TEST_F(PartialAmplitudeTest, CombAndStringWeightsOfMiddleC) {
    constexpr double kLevelScale = 0.02287015670;
    constexpr double kComb[] = {0.38407262702, 0.70923072904, 0.92559692928, 0.99998190098,
                                0.92097541866, 0.70069662088, 0.37293500426, -0.01203269028};
    struct Case {
        float softPedal;
        double w1, w2;  // rebalanced weights of the two strings
    };
    // Without the soft pedal: w2 = 0.26; fully down: 0.26 x 0.56. Both rebalanced by
    // the ratio 0.7346 with w1^2 + w2^2 unchanged.
    const Case cases[] = {{0.0f, 0.75945826310, 0.19601823030}, {1.0f, 0.74643129979, 0.10788732408}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.softPedal);
        engine->softPedal = c.softPedal;
        const Voice& v = play(60, 0.6f);
        const int32_t n1 = v.partialCount1;
        ASSERT_GE(v.partialCount2, 8);
        for (int h = 1; h <= 8; ++h) {
            SCOPED_TRACE(h);
            EXPECT_NEAR(v.comb[h - 1], kComb[h - 1], 2e-5);
            EXPECT_NEAR(v.comb[n1 + h - 1], kComb[h - 1], 2e-5);
            EXPECT_NEAR(v.combLevel[h - 1], kComb[h - 1] * kLevelScale * c.w1, 1e-6);
            EXPECT_NEAR(v.combLevel[n1 + h - 1], kComb[h - 1] * kLevelScale * c.w2, 1e-6);
        }
        // The rebalanced pair keeps 0.74^2 + w2^2.
        const double plainW2 = 0.26 * (1.0 - 0.44 * c.softPedal);
        EXPECT_NEAR(c.w1 * c.w1 + c.w2 * c.w2, 0.5476 + plainW2 * plainW2, 1e-9);
    }
}

// Below key 55 the weights are not rebalanced; the soft pedal acts fully from key 52 and
// on a part of the second string from key 33.
TEST_F(PartialAmplitudeTest, SoftPedalWeightsOutsideTheRebalancedKeys) {
    struct Case {
        int32_t key;
        double w2;  // second-string weight with the soft pedal fully down
    };
    const Case cases[] = {{32, 0.26}, {40, 0.26 * (1.0 - 0.44 * 0.4)}, {52, 0.26 * 0.56}};
    engine->softPedal = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const Voice& v = play(c.key, 0.6f);
        const int32_t n1 = v.partialCount1;
        for (int h = 1; h <= 4; ++h) {
            ASSERT_NE(v.comb[h - 1], 0.0f);
            EXPECT_NEAR(v.combLevel[h - 1] / v.comb[h - 1], 0.021 * std::exp2((c.key - 52) / 65.0) * 0.74, 1e-7);
            EXPECT_NEAR(v.combLevel[n1 + h - 1] / v.comb[n1 + h - 1], 0.021 * std::exp2((c.key - 52) / 65.0) * c.w2,
                        1e-7);
        }
    }
}

// The bass keeps its high harmonics of a loud strike out of the comb's notches; the raw
// velocity decides, so a steep Touch curve does not switch the floor off.
TEST_F(PartialAmplitudeTest, BassCombFloorFollowsTheRawVelocity) {
    constexpr int32_t kKey = 30;
    const double beta = 0.118 + 0.011 * std::cos(0.091 * kKey);
    const double floor = 0.1 * kLowCombFloor[kKey - 21];  // raw velocity 1: full floor

    for (double touch : {0.0, 0.5}) {
        engine->touch = touch;
        const Voice& loud = play(kKey, 1.0f);
        for (int h = 1; h <= 40; ++h) {
            SCOPED_TRACE(h);
            const double plain = std::sin(kPi * h * beta);
            const double expected = h >= 13 ? std::copysign(std::sqrt(plain * plain + floor * floor), plain) : plain;
            EXPECT_NEAR(loud.comb[h - 1], expected, 1e-6);
            if (h >= 13) {
                EXPECT_GE(std::fabs(loud.comb[h - 1]), floor * (1.0 - 1e-6));
            }
        }
    }
    // At a raw velocity of 0.5 (63.5 of 127) the comb is plain.
    const Voice& soft = play(kKey, 0.5f);
    for (int h = 1; h <= 40; ++h) EXPECT_NEAR(soft.comb[h - 1], std::sin(kPi * h * beta), 1e-6) << h;
}

// Body raises the 275 Hz resonance of the body curve and nothing else: each partial's
// amplitude and mixes change by exactly the ratio of the two curves at its frequency.
TEST_F(PartialAmplitudeTest, BodyScalesEachPartialByTheBodyCurveRatio) {
    auto bodyCurve = [](double f, double body) {
        const double a = (f - 275.0) / 220.0;
        const double b = (f - 1150.0) / 460.0;
        return 0.65 * body / (1.0 + a * a) + 0.72 + 0.3 / (1.0 + b * b);
    };
    for (int32_t key : {21, 40, 60, 75, 96}) {
        SCOPED_TRACE(key);
        engine->body = 0.0;
        const Voice lean = play(key, 0.7f);
        engine->body = 1.0;
        const Voice& full = play(key, 0.7f);
        const int32_t strings = lean.partialCount1 + lean.partialCount2;
        int compared = 0;
        for (int p = 0; p < strings; ++p) {
            if (lean.amplitude[p] == 0.0f) continue;
            SCOPED_TRACE(p);
            const double f = frequencyOf(lean, p, engine->sampleRate);
            const double ratio = bodyCurve(f, 1.0) / bodyCurve(f, 0.0);
            const float* lm[] = {lean.mixA, lean.mixB, lean.mixC, lean.amplitude};
            const float* fm[] = {full.mixA, full.mixB, full.mixC, full.amplitude};
            for (int m = 0; m < 4; ++m) {
                EXPECT_NEAR(fm[m][p], lm[m][p] * ratio, 2e-5 * std::fabs(lm[m][p] * ratio) + 1e-30) << "weight " << m;
            }
            ++compared;
        }
        EXPECT_GT(compared, 0);
    }
}

// A partial at 155 Hz or above has no low cut; toward 0 Hz the amplitude falls to 0.32 of
// it. With Body 0 the body curve is 0.72 plus the fixed 1150 Hz resonance.
TEST_F(PartialAmplitudeTest, LowCutAndBodyCurveShapeTheAmplitude) {
    engine->body = 0.0;
    context(60);
    auto amplitudeAt = [&](double f) {
        runPartial(0, 1, true, f);  // same harmonic: same register gain and spectrum
        return double(engine->voices[0].amplitude[0]);
    };
    auto fixedResonance = [](double f) {
        const double x = (f - 1150.0) / 460.0;
        return 0.3 / (1.0 + x * x);
    };
    const double envelope155 = (0.72 + fixedResonance(155.0)) / (1.0 + 155.0 / 5200.0);
    const double envelope0 = 0.32 * (0.72 + fixedResonance(0.0));
    EXPECT_NEAR(amplitudeAt(1e-9) / amplitudeAt(155.0), envelope0 / envelope155, 1e-6);
    const double envelope300 = (0.72 + fixedResonance(300.0)) / (1.0 + 300.0 / 5200.0);
    EXPECT_NEAR(amplitudeAt(300.0) / amplitudeAt(155.0), envelope300 / envelope155, 1e-6);
}

// Below curvedVelocity127 8 the whole spectrum is scaled by v / 8 (silent at 0).
TEST_F(PartialAmplitudeTest, VeryLowVelocityScalesTheSpectrum) {
    NoteOnContext& c = context(60);
    c.curvedVelocity127 = 8.0;
    runPartial(3, 4, true, 1046.5);
    const float full = engine->voices[0].amplitude[3];
    c.curvedVelocity127 = 2.0;
    runPartial(3, 4, true, 1046.5);
    EXPECT_NEAR(engine->voices[0].amplitude[3], full * 0.25f, 1e-6f * full);
    c.curvedVelocity127 = 0.0;
    runPartial(3, 4, true, 1046.5);
    EXPECT_EQ(engine->voices[0].amplitude[3], 0.0f);
}

// The first string records its rates by harmonic; on keys 60 to 77 the second string's
// rates of harmonics 1 to 8 are pulled toward them by the key's blend (1 = not at all).
TEST_F(PartialAmplitudeTest, SecondStringDecayRateBlendsTowardTheFirst) {
    struct Case {
        int32_t key;
        int32_t harmonic;
        double blend;
    };
    const Case cases[] = {
        {60, 3, 1.0}, {63, 3, 0.867}, {65, 3, 0.6}, {74, 8, 0.867}, {65, 9, 1.0},  // harmonic 9: no blend
        {59, 2, 1.0}, {78, 2, 1.0},                                                 // outside 60 to 77
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "key " << k.key << " harmonic " << k.harmonic);
        NoteOnContext& c = context(k.key);
        const double f = 440.0 * std::exp2((k.key - 69) / 12.0) * k.harmonic;

        runPartial(k.harmonic - 1, k.harmonic, true, f);
        EXPECT_EQ(c.firstStringDecayRates[k.harmonic], c.partialDecayRate);
        EXPECT_GT(c.partialDecayRate, 0.0);

        c.firstStringDecayRates[k.harmonic] = 0.0;  // no first-string rate: own rate
        runPartial(20 + k.harmonic, k.harmonic, false, f);
        const double own = c.partialDecayRate;
        constexpr double kFirst = 2.5;
        c.firstStringDecayRates[k.harmonic] = kFirst;
        runPartial(20 + k.harmonic, k.harmonic, false, f);
        EXPECT_NEAR(c.partialDecayRate, kFirst + k.blend * (own - kFirst), 1e-6);
        EXPECT_EQ(c.firstStringDecayRates[k.harmonic], kFirst);  // the second string only reads
    }
}

} // namespace
} // namespace kiro
