#include "engine/render_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/piano_engine.h"
#include "engine_test_support.h"

namespace kiro {
namespace {

constexpr double kRate = 48000.0;
constexpr float kCoupling[kSympatheticResonators] = {-0.52f, 0.27f, 0.48f, -0.32f, 0.17f, -0.43f,
                                                     0.39f,  0.24f, -0.35f, 0.46f, -0.22f, 0.31f};

// A prepared engine with no voices, one pass of pass and the two channel buffers, with
// denormals flushed to zero as the processor does.
class MasterStageTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    void SetUp() override {
        restart();
    }

    // Prepares the engine afresh; the output gain, which prepare keeps, back at its start.
    void restart() {
        engine->prepare(kRate);
        engine->outputGain = 0.8f;
    }

    // Runs the master stage over `frames` frames of the current pass and channels, with
    // the engine's sustain value in each, as the renderer's set-up leaves them.
    void runPass(int32_t frames) {
        pass->frames = frames;
        std::fill_n(pass->sustainValues, frames, engine->sustainValue);
        renderMasterStage(*engine, *pass, left, right);
    }
    // Clears the pass and channels for the next pass, as the renderer's set-up does.
    void clearPass() {
        *pass = RenderPass();
        std::fill(std::begin(left), std::end(left), 0.0f);
        std::fill(std::begin(right), std::end(right), 0.0f);
        std::fill(std::begin(engine->lowModeInput), std::end(engine->lowModeInput), 0.0f);
        std::memset(engine->bodyExcitation, 0, sizeof(engine->bodyExcitation));
    }

    std::unique_ptr<PianoEngine> engine = std::make_unique<PianoEngine>();
    std::unique_ptr<RenderPass> pass = std::make_unique<RenderPass>();
    float left[kMaxChunkFrames] = {};
    float right[kMaxChunkFrames] = {};
};

float outputGainTarget(double output) { return static_cast<float>(output * 1.65 * output); }

TEST_F(MasterStageTest, SilenceInGivesExactSilenceOutWhateverTheSettings) {
    // Pedal gain away from 1 (excess term active), sustain coupling up, body modes running.
    engine->pedalNoise = 0.5f;
    engine->sustainValue = 1.0f;
    engine->trebleCountdown = 1000;
    engine->output = 1.0;
    for (int n = 0; n < 20; ++n) {
        clearPass();
        pass->busResonatorDecay = n % 2 ? 1.0f : 0.9999f;
        runPass(kMaxChunkFrames);
        for (int i = 0; i < kMaxChunkFrames; ++i) {
            ASSERT_EQ(left[i], 0.0f) << "pass " << n << " frame " << i;
            ASSERT_EQ(right[i], 0.0f) << "pass " << n << " frame " << i;
        }
    }
}

TEST_F(MasterStageTest, ZeroFramesTouchNothing) {
    engine->trebleCountdown = 10;
    left[0] = 3.0f;
    runPass(0);
    EXPECT_EQ(left[0], 3.0f);
    EXPECT_EQ(engine->trebleCountdown, 10);
    EXPECT_EQ(engine->outputGain, 0.8f);
}

TEST_F(MasterStageTest, OutputGainFollowsItsSmoothingTowardsOutputSquaredTimes165) {
    // A mid-mode bus of 1 reaches both channels as exactly the current output gain: the
    // clip sees silence and the side band sees no difference.
    struct Case {
        double output;
    };
    for (const Case c : {Case{0.0}, Case{0.3}, Case{0.7}, Case{1.0}}) {
        SCOPED_TRACE(c.output);
        restart();
        engine->output = c.output;
        const float target = outputGainTarget(c.output);
        const double coef = 1.0 - std::exp(-125.0 / kRate);
        EXPECT_NEAR(engine->outputGainCoef, coef, 1e-9);

        int frame = 0;
        for (int n = 0; n < 40; ++n) {
            clearPass();
            std::fill(std::begin(pass->renderBuses.midModeBus), std::end(pass->renderBuses.midModeBus), 1.0f);
            runPass(kMaxChunkFrames);
            for (int i = 0; i < kMaxChunkFrames; ++i) {
                ++frame;
                const double expected = target + (0.8 - target) * std::pow(1.0 - coef, frame);
                // Single-precision smoothing halts within about ulp(gain) / coef of its target.
                ASSERT_NEAR(left[i], expected, 3e-5) << "frame " << frame;
                ASSERT_EQ(left[i], right[i]) << "frame " << frame;
            }
        }
        // About 107 ms: settled to the target.
        EXPECT_NEAR(engine->outputGain, target, 3e-5);
    }
}

TEST_F(MasterStageTest, SoftClipBoundsALoudFrameAsTheFormulaSays) {
    struct Case {
        float in;
    };
    for (const Case c : {Case{10.0f}, Case{-10.0f}, Case{1000.0f}}) {
        SCOPED_TRACE(c.in);
        restart();
        clearPass();
        left[0] = c.in;
        right[0] = c.in;
        runPass(1);

        // First frame from rest: the sympathetic resonators pass the drive straight
        // through (sum = 12 x sumIn x couple); the side output is still 0.
        const float sumIn = (c.in + c.in) * static_cast<float>(24.0 / kRate);
        const double sum = 12.0 * sumIn * 0.022;
        const double gain = 0.8 + (outputGainTarget(0.7) - 0.8) * engine->outputGainCoef;
        const double l = (sum + c.in) * gain;
        const double expected = l / std::sqrt(l * l + 1.0);
        EXPECT_NEAR(left[0], expected, 2e-6);
        EXPECT_NEAR(right[0], expected, 2e-6);
        EXPECT_LE(std::fabs(left[0]), 1.0f);
        if (std::fabs(c.in) == 10.0f) {
            EXPECT_LT(std::fabs(left[0]), 1.0f);
            EXPECT_NEAR(std::fabs(left[0]), 10 * gain / std::sqrt(1 + 100 * gain * gain), 2e-4);
        }
    }
}

TEST_F(MasterStageTest, SympatheticResonatorsPickUpOneInputFrameAsTheFormulaSays) {
    struct Case {
        float l;
        float r;
        float sustain;
    };
    for (const Case c : {Case{0.5f, 0.5f, 0.0f}, Case{0.3f, -0.2f, 0.0f}, Case{-0.8f, 0.1f, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << c.l << " " << c.r << " sustain " << c.sustain);
        restart();
        engine->sustainValue = c.sustain;
        clearPass();
        left[0] = c.l;
        right[0] = c.r;
        runPass(1);

        const float sumIn = (c.l + c.r) * static_cast<float>(24.0 / kRate);
        const float diffIn = (c.l - c.r) * static_cast<float>(12.0 / kRate);
        float re1[kSympatheticResonators];
        for (int j = 0; j < kSympatheticResonators; ++j) {
            re1[j] = sumIn + diffIn * kCoupling[j];
            EXPECT_FLOAT_EQ(engine->sympatheticRe[j], re1[j]) << j;
            EXPECT_EQ(engine->sympatheticIm[j], 0.0f) << j;
        }

        // The next, silent frame rotates every resonator once; its sum and side outputs
        // scaled by the sustain coupling reach the clip.
        clearPass();
        runPass(1);
        double symRe = 0.0;
        double symIm = 0.0;
        for (int j = 0; j < kSympatheticResonators; ++j) {
            const double re2 = engine->sympatheticCos[j] * static_cast<double>(re1[j]);
            const double im2 = engine->sympatheticSin[j] * static_cast<double>(re1[j]);
            EXPECT_NEAR(engine->sympatheticRe[j], re2, 1e-9) << j;
            EXPECT_NEAR(engine->sympatheticIm[j], im2, 1e-9) << j;
            symRe += re2;
            symIm += kCoupling[j] * im2;
        }
        const double coef = engine->smoothedSustainCoef;
        const double smoothed = c.sustain * (1.0 - (1.0 - coef) * (1.0 - coef));
        const double couple = smoothed * 0.07 + 0.022;
        const double sum = symRe * couple;
        const double side = symIm * couple;
        const double g1 = 0.8 + (outputGainTarget(0.7) - 0.8) * engine->outputGainCoef;
        const double gain = g1 + (outputGainTarget(0.7) - g1) * engine->outputGainCoef;
        EXPECT_NEAR(engine->outputGain, gain, 1e-7);
        const double l = (sum + side) * gain;
        const double r = (sum - side) * gain;
        // The side band moves left and right apart by equal amounts: their sum is the clip's.
        const double expected = l / std::sqrt(l * l + 1) + r / std::sqrt(r * r + 1);
        EXPECT_NEAR(left[0] + right[0], expected, 1e-9);
        EXPECT_NE(side, 0.0);
    }
}

TEST_F(MasterStageTest, SecondBusResonatorFollowsTheFirstOnlyWhileItsDecayIsOne) {
    for (const float decay : {1.0f, static_cast<float>(std::exp(-1.5350877192982457 / kRate))}) {
        SCOPED_TRACE(decay);
        restart();
        clearPass();
        pass->renderBuses.resonatorBus[0] = 1e-3f;
        pass->busResonatorDecay = decay;
        runPass(kMaxChunkFrames);
        EXPECT_NE(engine->busResonatorRe, 0.0f);
        if (decay == 1.0f) {
            EXPECT_EQ(engine->busResonator2Re, engine->busResonatorRe);
            EXPECT_EQ(engine->busResonator2Im, engine->busResonatorIm);
        } else {
            const double norm1 = std::hypot(engine->busResonatorRe, engine->busResonatorIm);
            const double norm2 = std::hypot(engine->busResonator2Re, engine->busResonator2Im);
            // The input arrives in frame 0; the other 127 frames decay.
            EXPECT_NEAR(norm2 / norm1, std::pow(decay, kMaxChunkFrames - 1), 1e-5);
        }
    }
}

TEST_F(MasterStageTest, BodyModesRunOnlyWhileTheTrebleCountdownLasts) {
    engine->trebleCountdown = 50;
    clearPass();
    engine->bodyExcitation[0][0] = 1e-3f;
    engine->bodyExcitation[0][3] = 1e-3f;
    runPass(kMaxChunkFrames);
    EXPECT_EQ(engine->trebleCountdown, 0);
    for (int k : {0, 1, 6, 7}) EXPECT_NE(engine->bodyModeIm[k], 0.0f) << k;
    for (int k : {2, 3, 4, 5}) EXPECT_EQ(engine->bodyModeIm[k], 0.0f) << k;

    // With the countdown over, the modes keep their state and ignore their pass.
    float re[kBodyModes];
    std::copy(std::begin(engine->bodyModeRe), std::end(engine->bodyModeRe), re);
    clearPass();
    engine->bodyExcitation[0][1] = 1.0f;
    runPass(kMaxChunkFrames);
    for (int k = 0; k < kBodyModes; ++k) EXPECT_EQ(engine->bodyModeRe[k], re[k]) << k;

    // A longer countdown lasts over passes, one count per frame.
    engine->trebleCountdown = 300;
    clearPass();
    runPass(kMaxChunkFrames);
    EXPECT_EQ(engine->trebleCountdown, 300 - kMaxChunkFrames);
}

TEST_F(MasterStageTest, PedalNoiseGainSmoothsTowardsItsTarget) {
    struct Case {
        float pedalNoise;
        float target;
    };
    for (const Case c : {Case{2.0f, 8.0f}, Case{0.5f, 0.5f}, Case{1.0f, 1.0f}, Case{0.0f, 0.0f}}) {
        SCOPED_TRACE(c.pedalNoise);
        engine->pedalNoise = 1.0f;
        restart();
        engine->pedalNoise = c.pedalNoise;
        const double coef = engine->pedalNoiseGainCoef;
        clearPass();
        runPass(kMaxChunkFrames);
        const double expected = c.target + (1.0 - c.target) * std::pow(1.0 - coef, kMaxChunkFrames);
        EXPECT_NEAR(engine->pedalNoiseGain, expected, 1e-5);
    }
}

TEST_F(MasterStageTest, PedalNoiseExcessScalesTheSmoothedNoiseWithTheGain) {
    // The same pedal-down noise at pedal-noise gain 1 and 0.5: at these small levels the
    // clip is linear, so the negative excess term halves the noise in the output.
    auto run = [&](float pedalNoise, float* out) {
        engine->pedalNoise = pedalNoise;
        restart();
        engine->triggerPedalNoise(0, 1.0f);
        for (int n = 0; n < 8; ++n) {
            clearPass();
            runPass(kMaxChunkFrames);
        }
        std::copy(std::begin(left), std::end(left), out);
    };
    float unit[kMaxChunkFrames];
    float half[kMaxChunkFrames];
    run(1.0f, unit);
    run(0.5f, half);
    float peak = 0.0f;
    for (float x : unit) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 1e-5f);
    for (int i = 0; i < kMaxChunkFrames; ++i) EXPECT_NEAR(half[i], 0.5f * unit[i], 1e-4f * peak) << i;
}

TEST_F(MasterStageTest, NonFiniteInputsAreDroppedBeforeTheResonators) {
    // The same pass twice: once with values that are not numbers in some pass, once with
    // zeros in their place. Output and every engine-wide state must match exactly.
    auto engineB = std::make_unique<PianoEngine>();
    engineB->prepare(kRate);
    engine->trebleCountdown = engineB->trebleCountdown = 1000;
    engine->sustainValue = engineB->sustainValue = 1.0f;
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    auto fill = [](RenderPass& in, float* l, float* r, PianoEngine& e) {
        for (int i = 0; i < kMaxChunkFrames; ++i) {
            l[i] = 0.01f * std::sin(0.05f * i);
            r[i] = 0.01f * std::cos(0.07f * i);
            in.renderBuses.resonatorBus[i] = 1e-4f;
            in.renderBuses.sideModeBus[i] = 1e-3f;
            in.renderBuses.midModeBus[i] = 1e-3f;
            in.renderBuses.dampedModeBusLeft[i] = 1e-3f;
            in.renderBuses.dampedModeBusRight[i] = 1e-3f;
            e.lowModeInput[i] = 1e-3f;
            for (int k = 0; k < kBodyExcitationInputs; ++k) e.bodyExcitation[i][k] = 1e-3f;
        }
    };
    auto passB = std::make_unique<RenderPass>();
    float leftB[kMaxChunkFrames];
    float rightB[kMaxChunkFrames];
    fill(*pass, left, right, *engine);
    fill(*passB, leftB, rightB, *engineB);

    left[5] = nan;
    leftB[5] = 0.0f;
    right[6] = -inf;
    rightB[6] = 0.0f;
    pass->renderBuses.resonatorBus[7] = nan;
    passB->renderBuses.resonatorBus[7] = 0.0f;
    pass->renderBuses.sideModeBus[8] = inf;
    passB->renderBuses.sideModeBus[8] = 0.0f;
    pass->renderBuses.dampedModeBusRight[9] = nan;
    passB->renderBuses.dampedModeBusRight[9] = 0.0f;
    engine->lowModeInput[10] = nan;
    engineB->lowModeInput[10] = 0.0f;
    engine->bodyExcitation[11][2] = inf;
    engineB->bodyExcitation[11][2] = 0.0f;

    pass->frames = passB->frames = kMaxChunkFrames;
    renderMasterStage(*engine, *pass, left, right);
    renderMasterStage(*engineB, *passB, leftB, rightB);
    for (int i = 0; i < kMaxChunkFrames; ++i) {
        ASSERT_EQ(left[i], leftB[i]) << i;
        ASSERT_EQ(right[i], rightB[i]) << i;
    }
    for (int j = 0; j < kSympatheticResonators; ++j) {
        EXPECT_EQ(engine->sympatheticRe[j], engineB->sympatheticRe[j]);
        EXPECT_EQ(engine->sympatheticIm[j], engineB->sympatheticIm[j]);
    }
    EXPECT_EQ(engine->busResonatorRe, engineB->busResonatorRe);
    EXPECT_EQ(engine->busResonator2Im, engineB->busResonator2Im);
    EXPECT_EQ(engine->sideLowPassSlow, engineB->sideLowPassSlow);
    EXPECT_EQ(engine->sideLowPassFast, engineB->sideLowPassFast);
    for (int k = 0; k < kLowModes; ++k) EXPECT_EQ(engine->lowModeRe[k], engineB->lowModeRe[k]);
    for (int k = 0; k < kBodyModes; ++k) EXPECT_EQ(engine->bodyModeRe[k], engineB->bodyModeRe[k]);
    EXPECT_TRUE(std::isfinite(engine->sideLowPassFast));
}

// --- Through the whole renderer -----------------------------------------------------------

// A sounding voice with one steady partial (channel A 0.5, channel B 0.25), a level
// envelope held at 1 and a level estimate that does not fall.
Voice& addSteadyVoice(PianoEngine& engine, int slot, int key) {
    Voice& voice = test::addVoice(engine, slot, key);
    voice.stateIm[0] = 1.0f;
    voice.rotRe[0] = 1.0f;
    voice.mixA[0] = 0.5f;
    voice.mixB[0] = 0.25f;
    voice.paddedPartialCount = 4;
    return voice;
}

bool engineStateFinite(const PianoEngine& e) {
    bool finite = std::isfinite(e.busResonatorRe) && std::isfinite(e.busResonatorIm) &&
                  std::isfinite(e.busResonator2Re) && std::isfinite(e.busResonator2Im) &&
                  std::isfinite(e.sideLowPassSlow) && std::isfinite(e.sideLowPassFast) &&
                  std::isfinite(e.outputGain) && std::isfinite(e.smoothedSustain);
    for (int j = 0; j < kSympatheticResonators; ++j)
        finite = finite && std::isfinite(e.sympatheticRe[j]) && std::isfinite(e.sympatheticIm[j]);
    for (int k = 0; k < kLowModes; ++k) finite = finite && std::isfinite(e.lowModeRe[k]) && std::isfinite(e.lowModeIm[k]);
    for (int k = 0; k < kBodyModes; ++k)
        finite = finite && std::isfinite(e.bodyModeRe[k]) && std::isfinite(e.bodyModeIm[k]);
    return finite;
}

TEST_F(MasterStageTest, EngineWithoutVoicesIsExactlySilentAfterReset) {
    // Leave the master stage ringing: voices, sustain, treble countdown, pedal noise.
    engine->pedalNoise = 2.0f;
    addSteadyVoice(*engine, 0, 59).damperEngaged = 0;
    addSteadyVoice(*engine, 1, 100);
    engine->sustainValue = 1.0f;
    engine->trebleCountdown = 10000;
    engine->triggerPedalNoise(0, 1.0f);
    std::vector<float> l(1000);
    std::vector<float> r(1000);
    engine->renderBlock(l.data(), r.data(), 1000);
    ASSERT_NE(engine->sympatheticRe[0], 0.0f);

    engine->reset();
    for (const int32_t frames : {1000, 128, 1, 77}) {
        std::fill(l.begin(), l.end(), 1.0f);
        std::fill(r.begin(), r.end(), 1.0f);
        engine->renderBlock(l.data(), r.data(), frames);
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(l[i], 0.0f) << frames << " " << i;
            ASSERT_EQ(r[i], 0.0f) << frames << " " << i;
        }
    }
}

TEST_F(MasterStageTest, VoiceWhoseOutputIsNotFiniteIsDroppedAndTheEngineRecovers) {
    struct Case {
        const char* name;
        void (*poison)(Voice&);
    };
    const Case cases[] = {
        // Not a number from the first frame on.
        {"StateNaN", [](Voice& v) { v.stateIm[0] = std::numeric_limits<float>::quiet_NaN(); }},
        // Finite for the first frames, then infinite: the attack curve's third point.
        {"CurveInfLater",
         [](Voice& v) {
             std::fill(std::begin(v.onsetGainCurve), std::end(v.onsetGainCurve), 1.0f);
             v.onsetGainCurve[2] = std::numeric_limits<float>::infinity();
             v.trebleCurveLength = 1000;
             v.trebleCurveGain = 1.0f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        addSteadyVoice(*engine, 3, 64);
        c.poison(addSteadyVoice(*engine, 9, 67));
        float l[kMaxChunkFrames];
        float r[kMaxChunkFrames];
        for (int n = 0; n < 4; ++n) {
            engine->renderBlock(l, r, kMaxChunkFrames);
            for (int i = 0; i < kMaxChunkFrames; ++i) {
                ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << "pass " << n << " frame " << i;
            }
            EXPECT_TRUE(engineStateFinite(*engine)) << "pass " << n;
            EXPECT_EQ(engine->voices[9].key, -1);
            EXPECT_EQ(engine->voices[3].key, 64);
        }
        // The healthy voice sounds on.
        EXPECT_GT(std::fabs(l[kMaxChunkFrames - 1]), 0.1f);
    }
}

} // namespace
} // namespace kiro
