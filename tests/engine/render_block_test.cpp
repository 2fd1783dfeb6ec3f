// The block renderer's frame: chunking, the partial bank, the gains of the frame, the
// hammer and the freeing of silent voices, on voices built field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "engine/hammer.h"
#include "engine/piano_engine.h"
#include "engine/render_pass.h"
#include "engine_test_support.h"

namespace kiro {
namespace {

constexpr double kRate = 48000.0;

using test::addVoice;

// Partial k starts at `state` and turns by radius x e^(i omega) per frame.
void setPartial(Voice& voice, int k, std::complex<double> state, double radius, double omega, float mixA,
                float mixB, float mixC) {
    voice.stateRe[k] = static_cast<float>(state.real());
    voice.stateIm[k] = static_cast<float>(state.imag());
    voice.rotRe[k] = static_cast<float>(radius * std::cos(omega));
    voice.rotIm[k] = static_cast<float>(radius * std::sin(omega));
    voice.mixA[k] = mixA;
    voice.mixB[k] = mixB;
    voice.mixC[k] = mixC;
    voice.paddedPartialCount = std::max(voice.paddedPartialCount, (k / 4 + 1) * 4);
}

// A constant partial 0 (no turn): channel A is 0.5 x gain, channel B 0.25 x gain.
Voice& addSteadyVoice(PianoEngine& engine, int slot, int key) {
    Voice& voice = addVoice(engine, slot, key);
    setPartial(voice, 0, {0.0, 1.0}, 1.0, 0.0, 0.5f, 0.25f, 0.0f);
    return voice;
}

// A struck voice: a hammer in its approach and eight partials excited through combLevel.
Voice& addStruckVoice(PianoEngine& engine, int slot, int key) {
    Voice& voice = addVoice(engine, slot, key);
    for (int k = 0; k < 8; ++k) {
        setPartial(voice, k, {0.0, 0.0}, 0.9999, 0.02 * (k + 1), 1.0f / (k + 1), 0.3f, 0.2f);
        voice.combLevel[k] = 0.5f / (k + 1);
        voice.comb[k] = 0.01f;
    }
    voice.onsetDelay = 40;
    voice.strikeStrength = 2.0f;
    voice.strikeFactor = 50.0f;
    voice.msPerSample = static_cast<float>(1000.0 / kRate);
    voice.lowModeSend = 0.25f;
    for (int j = 0; j < 4; ++j) {
        voice.bodyExciteSends[j] = 0.1f * (j + 1);
    }
    voice.layerParams[1] = 1.0f;  // decay shaping on
    return voice;
}

class RenderBlockTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    void SetUp() override {
        engine = std::make_unique<PianoEngine>();
        engine->prepare(kRate);
    }

    Voice& addVoice(int slot, int key) { return test::addVoice(*engine, slot, key); }
    Voice& addSteadyVoice(int slot, int key) { return kiro::addSteadyVoice(*engine, slot, key); }
    Voice& addStruckVoice(int slot, int key) { return kiro::addStruckVoice(*engine, slot, key); }

    // Renders `frames` frames as the renderer's passes without their master stage, so that
    // left and right hold the plain sum of the voices.
    void render(int32_t frames) {
        left.assign(frames, 0.0f);
        right.assign(frames, 0.0f);
        for (int32_t done = 0; done < frames; done += kMaxChunkFrames) {
            auto pass = std::make_unique<RenderPass>();
            renderPassVoices(*engine, *pass, left.data() + done, right.data() + done,
                             std::min<int32_t>(frames - done, kMaxChunkFrames));
        }
    }

    std::unique_ptr<PianoEngine> engine;
    std::vector<float> left;
    std::vector<float> right;
};

// --- Chunking ---------------------------------------------------------------------------

struct ChunkCase {
    int32_t frames;
    std::vector<int32_t> chunks;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.frames << " frames"; }

class ChunkingTest : public RenderBlockTest, public ::testing::WithParamInterface<ChunkCase> {};

// A long block renders exactly as its chunks of 128 frames and the remainder, each a pass
// of its own: same output, same voices, same per-pass input buffers and counters.
TEST_P(ChunkingTest, LongBlockRendersAsItsChunks) {
    const ChunkCase& c = GetParam();
    addStruckVoice(3, 90);  // key 90: the hammer also feeds the body-mode inputs
    addStruckVoice(7, 40).onsetDelay = 5;
    engine->trebleCountdown = 100000;  // the body-mode inputs are cleared every pass

    auto chunked = std::make_unique<PianoEngine>();
    chunked->prepare(kRate);
    chunked->trebleCountdown = engine->trebleCountdown;
    copyVoice(chunked->voices[3], engine->voices[3]);
    copyVoice(chunked->voices[7], engine->voices[7]);

    left.assign(c.frames, 0.0f);
    right.assign(c.frames, 0.0f);
    engine->renderBlock(left.data(), right.data(), c.frames);

    std::vector<float> chunkedLeft(c.frames);
    std::vector<float> chunkedRight(c.frames);
    int32_t offset = 0;
    for (int32_t n : c.chunks) {
        chunked->renderBlock(chunkedLeft.data() + offset, chunkedRight.data() + offset, n);
        offset += n;
    }
    ASSERT_EQ(offset, c.frames);

    EXPECT_EQ(0, std::memcmp(left.data(), chunkedLeft.data(), sizeof(float) * c.frames));
    EXPECT_EQ(0, std::memcmp(right.data(), chunkedRight.data(), sizeof(float) * c.frames));
    for (int slot : {3, 7}) {
        EXPECT_EQ(0, std::memcmp(&engine->voices[slot], &chunked->voices[slot], sizeof(Voice))) << slot;
    }
    EXPECT_EQ(0, std::memcmp(engine->lowModeInput, chunked->lowModeInput, sizeof(engine->lowModeInput)));
    EXPECT_EQ(0, std::memcmp(engine->bodyExcitation, chunked->bodyExcitation, sizeof(engine->bodyExcitation)));

    // Every per-frame counter advanced by the whole block, once per frame.
    EXPECT_EQ(engine->sustainEventAge, c.frames);
    EXPECT_EQ(engine->voices[3].ageSinceNoteOn, c.frames);
    EXPECT_EQ(engine->voices[7].ageSinceNoteOn, c.frames);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ChunkingTest,
                         ::testing::Values(ChunkCase{300, {128, 128, 44}}, ChunkCase{128, {128}},
                                           ChunkCase{129, {128, 1}}, ChunkCase{256, {128, 128}},
                                           ChunkCase{1000, {128, 128, 128, 128, 128, 128, 128, 104}}),
                         [](const auto& tested) { return "Frames" + std::to_string(tested.param.frames); });

// The last pass of a 300-frame block holds 44 frames: the low-mode inputs of frames 44 to
// 127 are still those of the second pass.
TEST_F(RenderBlockTest, EachChunkClearsOnlyItsOwnInputFrames) {
    auto single = std::make_unique<PianoEngine>();
    single->prepare(kRate);
    for (PianoEngine* e : {engine.get(), single.get()}) {
        kiro::addStruckVoice(*e, 0, 60).strikeFactor = 1e-3f;  // a soft felt: contact all along
    }
    render(300);
    ASSERT_GT(engine->voices[0].onsetDelay, 0);

    // The same voice one frame per call records every frame's low-mode input.
    std::vector<float> inputs;
    float l = 0.0f;
    float r = 0.0f;
    for (int i = 0; i < 300; ++i) {
        single->renderBlock(&l, &r, 1);
        inputs.push_back(single->lowModeInput[0]);
    }
    for (int j = 0; j < 128; ++j) {
        const int frame = j < 44 ? 256 + j : 128 + j;
        EXPECT_EQ(engine->lowModeInput[j], inputs[frame]) << j;
    }
}

// The set-up clears what the pass will write: the channels and the low-mode inputs over
// its frames, the body-mode inputs only while the treble countdown runs, all five buses.
TEST_F(RenderBlockTest, PassSetUpClearsOnlyThePassFrames) {
    for (int countdown : {0, 5}) {
        engine->trebleCountdown = countdown;
        std::fill(engine->lowModeInput, engine->lowModeInput + kMaxChunkFrames, 1.0f);
        std::fill(&engine->bodyExcitation[0][0], &engine->bodyExcitation[0][0] + kMaxChunkFrames * 4, 1.0f);
        std::vector<float> l(kMaxChunkFrames, 1.0f);
        std::vector<float> r(kMaxChunkFrames, 1.0f);
        auto pass = std::make_unique<RenderPass>();
        std::fill(&pass->renderBuses.resonatorBus[0], &pass->renderBuses.midModeBus[kMaxChunkFrames - 1] + 1, 1.0f);
        engine->sustainEventAge = 47990;
        setUpPass(*engine, *pass, l.data(), r.data(), 40);
        EXPECT_EQ(engine->sustainEventAge, 48000);  // capped at one second
        for (int i = 0; i < kMaxChunkFrames; ++i) {
            const float expected = i < 40 ? 0.0f : 1.0f;
            EXPECT_EQ(l[i], expected);
            EXPECT_EQ(r[i], expected);
            EXPECT_EQ(engine->lowModeInput[i], expected);
            EXPECT_EQ(engine->bodyExcitation[i][3], countdown > 0 ? expected : 1.0f);
            EXPECT_EQ(pass->renderBuses.resonatorBus[i], 0.0f);
            EXPECT_EQ(pass->renderBuses.midModeBus[i], 0.0f);
        }
    }
}

// The second bus resonator holds while the sustain pedal is down or while any key-59
// voice has its damper lifted; otherwise it falls by 60 dB in 4.5 s.
TEST_F(RenderBlockTest, BusResonatorDecayFollowsPedalAndKey59) {
    const float falling = static_cast<float>(std::exp(-1.5350877192982457 / kRate));
    struct Case {
        float sustainState;
        int key;
        uint8_t damperEngaged;
        float expected;
    };
    const Case cases[] = {{0.0f, 59, 1, falling}, {0.0f, 59, 0, 1.0f}, {0.0f, 60, 0, falling},
                          {0.5f, 59, 1, 1.0f}, {0.0f, -1, 0, falling}};
    for (const Case& c : cases) {
        engine->sustainState = c.sustainState;
        Voice& voice = addVoice(70, 59);
        voice.key = c.key;
        voice.damperEngaged = c.damperEngaged;
        float l[8];
        float r[8];
        auto pass = std::make_unique<RenderPass>();
        setUpPass(*engine, *pass, l, r, 8);
        EXPECT_EQ(pass->busResonatorDecay, c.expected) << c.key << " " << int(c.damperEngaged);
    }
}

TEST_F(RenderBlockTest, NoFramesLeavesTheBuffersUntouched) {
    addSteadyVoice(0, 60);
    float l[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    float r[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    engine->renderBlock(l, r, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(l[i], 7.0f);
        EXPECT_EQ(r[i], 7.0f);
    }
    EXPECT_EQ(engine->voices[0].stateIm[0], 1.0f);
}

TEST_F(RenderBlockTest, FreeVoicesAddNothing) {
    render(200);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(left[i], 0.0f);
        ASSERT_EQ(right[i], 0.0f);
    }
}

// --- Partial bank -----------------------------------------------------------------------

// One turning, decaying partial against its closed form z(n) = z0 (r e^(i w))^(n+1).
TEST_F(RenderBlockTest, OnePartialFollowsItsClosedForm) {
    const std::complex<double> z0(0.3, -0.4);
    const double radius = std::exp(-3.0 / kRate);
    const double omega = 2.0 * 3.14159265358979323846 * 440.0 / kRate;
    const float mixA = 0.8f;
    const float mixB = 0.35f;
    const float mixC = -0.6f;
    Voice& voice = addVoice(5, 69);
    setPartial(voice, 0, z0, radius, omega, mixA, mixB, mixC);
    const std::complex<double> rotation(voice.rotRe[0], voice.rotIm[0]);

    const int frames = 4800;
    render(frames);
    std::complex<double> z = z0;
    for (int n = 0; n < frames; ++n) {
        z *= rotation;
        const double expectedA = mixA * z.imag();
        const double expectedB = mixC * z.real() + mixB * z.imag();
        ASSERT_NEAR(left[n], expectedA, 2e-6) << n;
        ASSERT_NEAR(right[n], expectedB, 2e-6) << n;
    }
}

// Partials in every lane and group add up; partials beyond paddedPartialCount stay still.
TEST_F(RenderBlockTest, BankSumsEveryPartialUpToThePaddedCount) {
    Voice& voice = addVoice(0, 50);
    std::vector<std::complex<double>> z(64);
    std::vector<std::complex<double>> rot(64);
    for (int k = 0; k < 60; ++k) {
        z[k] = std::polar(0.01 * (1 + k % 7), 0.1 * k);
        setPartial(voice, k, z[k], 1.0 - 1e-5 * k, 0.003 * (k + 1), 0.02f * (k % 5), 0.01f * (k % 3), 0.015f);
        rot[k] = {voice.rotRe[k], voice.rotIm[k]};
    }
    ASSERT_EQ(voice.paddedPartialCount, 60);
    setPartial(voice, 61, {1.0, 1.0}, 1.0, 0.5, 1.0f, 1.0f, 1.0f);
    voice.paddedPartialCount = 60;

    render(256);
    for (int n = 0; n < 256; ++n) {
        double a = 0.0;
        double b = 0.0;
        for (int k = 0; k < 60; ++k) {
            z[k] *= rot[k];
            a += voice.mixA[k] * z[k].imag();
            b += voice.mixC[k] * z[k].real() + voice.mixB[k] * z[k].imag();
        }
        ASSERT_NEAR(left[n], a, 1e-5) << n;
        ASSERT_NEAR(right[n], b, 1e-5) << n;
    }
    EXPECT_EQ(voice.stateRe[61], 1.0f);
    EXPECT_EQ(voice.stateIm[61], 1.0f);
}

// --- Gains of the frame -----------------------------------------------------------------

struct GainCase {
    const char* name;
    void (*configure)(Voice&);
    // The gain of frame n (from the voice's start) on the steady partial's channels.
    double (*gain)(int n);
};

void PrintTo(const GainCase& c, std::ostream* os) { *os << c.name; }

class FrameGainTest : public RenderBlockTest, public ::testing::WithParamInterface<GainCase> {};

// A steady partial shows the gain of each frame directly: channel A = 0.5 x gain,
// channel B = 0.25 x gain.
TEST_P(FrameGainTest, SteadyPartialCarriesTheGain) {
    const GainCase& c = GetParam();
    Voice& voice = addSteadyVoice(0, 64);
    c.configure(voice);
    const int frames = 3000;
    render(frames);
    for (int n = 0; n < frames; ++n) {
        const double g = c.gain(n);
        ASSERT_NEAR(left[n], 0.5 * g, 1e-6 * std::max(1.0, std::fabs(g))) << n;
        ASSERT_NEAR(right[n], 0.25 * g, 1e-6 * std::max(1.0, std::fabs(g))) << n;
    }
}

double clamp01d(double x) { return std::min(std::max(x, 0.0), 1.0); }

INSTANTIATE_TEST_SUITE_P(
    Gains, FrameGainTest,
    ::testing::Values(
        // Attack curve over a linear ramp of 21 points (0 .. 20) at 0.5 ms, 1.5 ms, ...:
        // the curve value at frame c is clamp(c x 1000 / fs - 0.5, 0, 20), then 1.
        GainCase{"AttackCurve",
                 [](Voice& v) {
                     for (int j = 0; j < 21; ++j) v.onsetGainCurve[j] = static_cast<float>(j);
                     v.trebleCurveLength = 960;
                     v.trebleCurveGain = 0.5f;
                 },
                 [](int n) {
                     return 0.5 * (n < 960 ? std::min(std::max(n * 1000.0 / kRate - 0.5, 0.0), 20.0) : 1.0);
                 }},
        // Attack dip of depth 0.6: 1 - 0.6 y with y falling from 1 at 2 ms to 0 at 9 ms.
        GainCase{"AttackDip", [](Voice& v) { v.attackDipDepth = 0.6f; },
                 [](int n) {
                     const double seconds = n / kRate;
                     return seconds < 0.009 ? 1.0 - 0.6 * clamp01d((0.009 - seconds) / 0.007) : 1.0;
                 }},
        // Onset boost of -4 dB, falling along a smoothstep between 15 and 45 ms.
        GainCase{"OnsetBoost",
                 [](Voice& v) {
                     v.ageFrames = 0;
                     v.layerParams[0] = -4.0f;
                 },
                 [](int n) {
                     if (n >= 2160) return 1.0;
                     const double c = clamp01d((n / kRate - 0.015) / 0.03);
                     const double fall = 1.0 - (3.0 - 2.0 * c) * c * c;
                     return std::pow(10.0, -4.0 * fall / 20.0);
                 }},
        // Decay shaping with a constant +6 dB on a loud voice: the full 6 dB.
        GainCase{"DecayShapingConstant", [](Voice& v) { v.layerParams[1] = 6.0f; },
                 [](int) { return std::pow(10.0, 6.0 / 20.0); }},
        // Decay shaping -12 dB ramped in between 0.2 and 0.8 s on a level 30 dB above the
        // silence level: weight (30 + 0) / 40.
        GainCase{"DecayShapingRamp",
                 [](Voice& v) {
                     v.layerParams[2] = -12.0f;
                     v.stealStrength = static_cast<float>(8e-7 * std::pow(10.0, 30.0 / 20.0));
                 },
                 [](int n) {
                     const double seconds = n / kRate;
                     const double d = -12.0 * clamp01d((seconds - 0.2) / 0.6);
                     return std::pow(10.0, d * 0.75 / 20.0);
                 }},
        // Decay shaping on a loud voice whose ramps start and end during the frames: the
        // note-age ramps around 0.8 s and the undamped ramp from 3.3 s.
        GainCase{"DecayShapingRampsOnALoudVoice",
                 [](Voice& v) {
                     v.layerParams[2] = -3.0f;
                     v.layerParams[3] = -6.0f;
                     v.layerParams[5] = 2.0f;
                     v.layerParams[6] = 1.5f;
                     v.ageSinceNoteOn = 36900;
                     v.undampedAge = 157400;
                     v.damperEngaged = 0;
                 },
                 [](int n) {
                     const double age = (36900 + n) / kRate;
                     const double undamped = (157400 + n) / kRate;
                     const double d = -3.0 * clamp01d((age - 0.2) / 0.6) - 6.0 * clamp01d((age - 0.8) / 2.7) +
                                      std::min(2.0 * std::min(std::max(age - 0.8, 0.0), 2.5) +
                                                   1.5 * std::min(std::max(undamped - 3.3, 0.0), 6.0),
                                               18.0);
                     return std::pow(10.0, d / 20.0);
                 }},
        // Re-strike level, envelope level and voice gain multiply the channels.
        GainCase{"RestrikeEnvelopeVoiceGain",
                 [](Voice& v) {
                     v.restrikeLevel = 0.5f;
                     v.envelopeLevel = 1.5f;
                     v.voiceGain = 3.0f;
                 },
                 [](int) { return 2.25; }}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(RenderBlockTest, PanRotatesTheChannelPair) {
    Voice& voice = addSteadyVoice(0, 64);
    const double angle = 0.3;
    voice.panCos = static_cast<float>(std::cos(angle));
    voice.panSin = static_cast<float>(std::sin(angle));
    render(16);
    for (int n = 0; n < 16; ++n) {
        EXPECT_NEAR(left[n], std::cos(angle) * 0.5 - std::sin(angle) * 0.25, 1e-6);
        EXPECT_NEAR(right[n], std::sin(angle) * 0.5 + std::cos(angle) * 0.25, 1e-6);
    }
}

// The re-strike carries join the channels and fade by 1 - 4 x outputGainCoef per frame.
TEST_F(RenderBlockTest, RestrikeCarriesFadeIntoTheChannels) {
    Voice& voice = addVoice(0, 64);
    voice.channelACarry = 0.4f;
    voice.channelBCarry = -0.2f;
    render(2000);
    const double fade = 1.0 - 4.0 * (1.0 - std::exp(-125.0 / kRate));
    for (int n = 0; n < 2000; ++n) {
        ASSERT_NEAR(left[n], 0.4 * std::pow(fade, n), 1e-6) << n;
        ASSERT_NEAR(right[n], -0.2 * std::pow(fade, n), 1e-6) << n;
    }
}

// Levels at the stage ends, straight steps between them, then held.
TEST_F(RenderBlockTest, LevelEnvelopeStepsBetweenItsStages) {
    Voice& voice = addSteadyVoice(0, 64);
    voice.envelopeStageCount = 3;
    const float levels[3] = {0.0f, 1.0f, 0.5f};
    const int32_t ends[3] = {1, 11, 21};
    std::copy(levels, levels + 3, voice.envelopeLevels);
    std::copy(ends, ends + 3, voice.envelopeEnds);
    render(40);
    for (int n = 0; n < 40; ++n) {
        const int frame = n + 1;  // the envelope's frame counter after this frame's step
        double expected;
        if (frame <= 11) {
            expected = (frame - 1) * 0.1;
        } else if (frame <= 21) {
            expected = 1.0 - (frame - 11) * 0.05;
        } else {
            expected = 0.5;
        }
        ASSERT_NEAR(left[n], 0.5 * expected, 1e-6) << n;
    }
    EXPECT_EQ(voice.envelopeStage, 3);
}

// --- Damper timers ----------------------------------------------------------------------

// Timers 0 and 1 switch the partials to decay set A when they run out, timer 2 (which
// only counts once timer 1 is over) to set B.
TEST_F(RenderBlockTest, DamperTimerTwoWaitsForTimerOne) {
    Voice& voice = addSteadyVoice(0, 64);
    voice.rotReBase[0] = 1.0f;
    // Weight 1 on every partial, as note-on leaves it: the damping update divides by it.
    std::fill_n(voice.partialWeight, voice.paddedPartialCount, 1.0f);
    voice.damperDecayA[0] = 0.9f;
    voice.damperDecayB[0] = 0.5f;
    voice.damperTimers[0] = 2;
    voice.damperTimers[1] = 3;
    voice.damperTimers[2] = 5;
    struct Step {
        int32_t timers[3];
        float rotation;
    };
    const Step expected[] = {{{1, 2, 5}, 1.0f}, {{0, 1, 5}, 0.9f}, {{0, 0, 5}, 0.9f}, {{0, 0, 4}, 0.9f},
                             {{0, 0, 3}, 0.9f}, {{0, 0, 2}, 0.9f}, {{0, 0, 1}, 0.9f}, {{0, 0, 0}, 0.5f},
                             {{0, 0, 0}, 0.5f}};
    for (const Step& step : expected) {
        render(1);
        ASSERT_EQ(voice.key, 64);
        EXPECT_EQ(voice.damperTimers[0], step.timers[0]);
        EXPECT_EQ(voice.damperTimers[1], step.timers[1]);
        EXPECT_EQ(voice.damperTimers[2], step.timers[2]);
        EXPECT_FLOAT_EQ(voice.rotRe[0], step.rotation);
    }
}

// --- Hammer -----------------------------------------------------------------------------

// A hammer on a voice whose kick partial 2 stands still: stateRe[2] shows every kick.
Voice& prepareKickVoice(Voice& voice) {
    voice.stateRe[0] = 0.6f;
    voice.stateIm[0] = 0.8f;  // |partial 0| = 1
    voice.rotRe[0] = 1.0f;
    voice.rotRe[2] = 1.0f;
    voice.paddedPartialCount = 4;
    voice.kickPartial = 2;
    voice.msPerSample = static_cast<float>(1000.0 / kRate);
    voice.strikeFactor = 1e-4f;
    voice.medianChecked = 0;
    return voice;
}

// A hammer that stays in contact closes its window int(0.012 fs) frames after the first
// contact and kicks exactly once.
TEST_F(RenderBlockTest, ContactWindowEndsWithOneKick) {
    Voice& voice = prepareKickVoice(addVoice(0, 60));
    voice.onsetDelay = 10;
    voice.strikeStrength = 1.0f;
    render(575);
    EXPECT_EQ(voice.hammerTouched, 1);
    EXPECT_EQ(voice.onsetDelay, 1);
    EXPECT_EQ(voice.stateRe[2], 0.0f);
    EXPECT_EQ(voice.medianChecked, 0);
    render(1);
    EXPECT_EQ(voice.onsetDelay, 0);
    EXPECT_NEAR(voice.stateRe[2], 1.0f, 1e-6);
    EXPECT_EQ(voice.medianChecked, 1);
    const float afterKick = voice.stateRe[2];
    const float velocity = voice.strikeStrength;
    render(1000);
    EXPECT_EQ(voice.stateRe[2], afterKick);
    EXPECT_EQ(voice.strikeStrength, velocity);  // the hammer no longer runs
}

// A hammer that never touches ends its window after onsetDelay frames and still kicks
// once; it excites nothing.
TEST_F(RenderBlockTest, HammerThatNeverTouchesStillKicksOnce) {
    Voice& voice = prepareKickVoice(addVoice(0, 60));
    voice.onsetDelay = 20;
    voice.strikeStrength = 0.0f;
    voice.kickPartials[0] = 3;
    voice.rotRe[3] = 1.0f;
    voice.kickPartialCount = 1;
    render(19);
    EXPECT_EQ(voice.onsetDelay, 1);
    EXPECT_EQ(voice.stateRe[2], 0.0f);
    render(100);
    EXPECT_EQ(voice.onsetDelay, 0);
    EXPECT_EQ(voice.hammerTouched, 0);
    EXPECT_NEAR(voice.stateRe[2], 1.0f, 1e-6);
    EXPECT_NEAR(voice.stateRe[3], 1.0f, 1e-6);
    for (float x : engine->lowModeInput) {
        EXPECT_EQ(x, 0.0f);
    }
}

// A hard felt throws the hammer back: once it has touched and moves away the window
// closes at once, long before int(0.012 fs) frames.
TEST_F(RenderBlockTest, HammerLeavingTheStringClosesTheWindow) {
    Voice& voice = prepareKickVoice(addVoice(0, 60));
    voice.onsetDelay = 3;
    voice.strikeStrength = 3.0f;
    voice.strikeFactor = 2000.0f;
    int frames = 0;
    while (voice.onsetDelay > 0 && frames < 600) {
        render(1);
        ++frames;
    }
    EXPECT_EQ(voice.hammerTouched, 1);
    EXPECT_LT(frames, 300);
    EXPECT_LE(voice.strikeStrength, 0.0f);
    EXPECT_NEAR(voice.stateRe[2], 1.0f, 1e-6);
    render(500);
    EXPECT_NEAR(voice.stateRe[2], 1.0f, 1e-6);
}

// The force reaches the low modes, and for keys from 87 the body modes; the body-mode
// inputs are cleared at the start of a pass only while the treble countdown runs.
TEST_F(RenderBlockTest, HammerForceFeedsLowAndBodyModes) {
    for (int countdown : {0, 1000}) {
        engine->prepare(kRate);
        engine->trebleCountdown = countdown;
        for (auto& frame : engine->bodyExcitation) {
            std::fill(frame, frame + 4, 1.0f);
        }
        Voice& voice = addStruckVoice(0, 87);
        render(64);
        ASSERT_EQ(voice.hammerTouched, 1);
        const float base = countdown > 0 ? 0.0f : 1.0f;
        for (int i = 0; i < 64; ++i) {
            const float input = engine->lowModeInput[i];
            for (int j = 0; j < 4; ++j) {
                // e x lowModeSend = input, so e x bodyExciteSends[j] = input x (0.1 (j + 1)) / 0.25
                EXPECT_NEAR(engine->bodyExcitation[i][j] - base, input * 0.4f * (j + 1), 1e-6f);
            }
        }
        EXPECT_GT(std::accumulate(engine->lowModeInput, engine->lowModeInput + 64, 0.0f), 0.0f);
        EXPECT_EQ(engine->bodyExcitation[100][0], 1.0f);  // beyond the pass: untouched
    }
}

// --- Median check -----------------------------------------------------------------------

// Partials of one string at 0 dB (magnitude 1, mix 1), except the listed ones.
Voice makeMedianVoice(std::initializer_list<std::pair<int, double>> levelsDb, float threshold) {
    Voice voice;
    voice.partialCount1 = 8;
    voice.partialCount2 = 0;
    voice.medianChecked = 0;
    voice.medianThreshold = threshold;
    for (int k = 0; k < 8; ++k) {
        voice.mixA[k] = 1.0f;
        voice.stateRe[k] = 1.0f;
    }
    for (auto [k, db] : levelsDb) {
        voice.stateRe[k] = static_cast<float>(std::pow(10.0, db / 20.0));
    }
    return voice;
}

double levelDb(const Voice& v, int k) {
    return 20.0 * std::log10(std::hypot(v.stateRe[k], v.stateIm[k]));
}

TEST(MedianCheckTest, RaisesPartialsFarBelowTheirNeighbours) {
    auto voice = std::make_unique<Voice>(makeMedianVoice({{0, -50.0}, {3, -10.0}, {6, -60.0}}, 6.0f));
    runMedianCheck(*voice);
    EXPECT_EQ(voice->medianChecked, 1);
    EXPECT_NEAR(levelDb(*voice, 0), -50.0, 1e-4);  // partial 0 is never raised
    EXPECT_NEAR(levelDb(*voice, 3), -6.0, 1e-4);   // raised to the median minus 6 dB
    EXPECT_NEAR(levelDb(*voice, 6), -30.0, 1e-4);  // raised by at most 30 dB
    EXPECT_NEAR(levelDb(*voice, 5), 0.0, 1e-6);
}

TEST(MedianCheckTest, ZeroThresholdOnlyMarksTheCheck) {
    auto voice = std::make_unique<Voice>(makeMedianVoice({{3, -40.0}}, 0.0f));
    runMedianCheck(*voice);
    EXPECT_EQ(voice->medianChecked, 1);
    EXPECT_NEAR(levelDb(*voice, 3), -40.0, 1e-4);
}

TEST(MedianCheckTest, NeedsThreeAudibleNeighbours) {
    // Partial 2 is low, but of its neighbours 0..5 only 0 and 1 are audible.
    auto voice = std::make_unique<Voice>(makeMedianVoice({{2, -40.0}}, 6.0f));
    for (int k = 3; k < 8; ++k) {
        voice->stateRe[k] = 0.0f;
    }
    runMedianCheck(*voice);
    EXPECT_NEAR(levelDb(*voice, 2), -40.0, 1e-4);
}

TEST(MedianCheckTest, EachStringHasItsOwnNeighbours) {
    auto voice = std::make_unique<Voice>(makeMedianVoice({}, 6.0f));
    voice->partialCount1 = 4;
    voice->partialCount2 = 4;
    // String 1 (partials 4..7) sits 40 dB lower: its partials are not raised towards string 0.
    for (int k = 4; k < 8; ++k) {
        voice->stateRe[k] = 0.01f;
    }
    runMedianCheck(*voice);
    for (int k = 4; k < 8; ++k) {
        EXPECT_NEAR(levelDb(*voice, k), -40.0, 1e-4) << k;
    }
}

// Counts that add up to more than the bank: the second string ends at partial 63 (the
// sanitizer build checks every index).
TEST(MedianCheckTest, StringCountsBeyondTheBankStayInside) {
    auto voice = std::make_unique<Voice>(makeMedianVoice({}, 6.0f));
    voice->partialCount1 = 60;
    voice->partialCount2 = 60;
    for (int k = 0; k < 64; ++k) {
        voice->mixA[k] = 1.0f;
        voice->stateRe[k] = 1.0f;
    }
    voice->stateRe[62] = 0.001f;
    runMedianCheck(*voice);
    EXPECT_NEAR(levelDb(*voice, 62), -30.0, 1e-4);
}

// The check against its plain reading: each partial's audible neighbours (up to three on
// either side, inside its string) sorted, their median, the raise, on strings with
// silent gaps, equal levels and levels far apart.
void referenceMedianCheck(Voice& voice, int first, int count, float threshold) {
    std::vector<float> level(count);
    for (int k = 0; k < count; ++k) {
        const int p = first + k;
        const float mix = std::sqrt(voice.mixA[p] * voice.mixA[p] + voice.mixB[p] * voice.mixB[p] +
                                    voice.mixC[p] * voice.mixC[p]);
        const float state = std::sqrt(voice.stateRe[p] * voice.stateRe[p] + voice.stateIm[p] * voice.stateIm[p]);
        level[k] = mix * state > 0.0f ? 20.0f * std::log10(mix * state) : -400.0f;
    }
    for (int k = 1; k < count; ++k) {
        if (!(level[k] >= -390.0f)) continue;
        std::vector<float> near;
        for (int j = std::max(0, k - 3); j <= std::min(count - 1, k + 3); ++j) {
            if (j != k && level[j] > -390.0f) near.push_back(level[j]);
        }
        const int n = static_cast<int>(near.size());
        if (n < 3) continue;
        std::sort(near.begin(), near.end());
        const float median = n % 2 != 0 ? near[n / 2] : (near[n / 2 - 1] + near[n / 2]) * 0.5f;
        if (level[k] < median - threshold) {
            const float gain = std::pow(10.0f, std::min(median - threshold - level[k], 30.0f) * 0.05f);
            voice.stateRe[first + k] *= gain;
            voice.stateIm[first + k] *= gain;
        }
    }
}

TEST(MedianCheckTest, MatchesTheSortedNeighbourMedian) {
    int raised = 0;
    for (int seed = 0; seed < 40; ++seed) {
        auto voice = std::make_unique<Voice>(makeMedianVoice({}, 4.0f + 0.5f * static_cast<float>(seed % 7)));
        voice->partialCount1 = 20 + seed % 25;
        voice->partialCount2 = 64 - voice->partialCount1 - seed % 5;
        uint32_t x = 2463534242u + 977u * static_cast<uint32_t>(seed);
        for (int k = 0; k < 64; ++k) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            voice->mixA[k] = 0.5f + static_cast<float>(x % 100) * 0.01f;
            voice->mixB[k] = static_cast<float>(x % 7) * 0.1f;
            voice->mixC[k] = -0.2f;
            // Silent partials, partials at one shared level, and levels spread over 80 dB.
            const int kind = static_cast<int>((x >> 8) % 8);
            const float spread = std::pow(10.0f, -static_cast<float>((x >> 12) % 80) / 20.0f);
            voice->stateRe[k] = kind == 0 ? 0.0f : kind == 1 ? 0.25f : spread;
            voice->stateIm[k] = kind == 0 ? 0.0f : 0.1f * static_cast<float>((x >> 20) % 5);
        }
        auto expected = std::make_unique<Voice>();
        copyVoice(*expected, *voice);
        const std::vector<float> before(voice->stateRe, voice->stateRe + 64);
        referenceMedianCheck(*expected, 0, expected->partialCount1, expected->medianThreshold);
        referenceMedianCheck(*expected, expected->partialCount1, expected->partialCount2, expected->medianThreshold);
        runMedianCheck(*voice);
        for (int k = 0; k < 64; ++k) {
            ASSERT_EQ(std::bit_cast<uint32_t>(voice->stateRe[k]), std::bit_cast<uint32_t>(expected->stateRe[k]))
                << "seed " << seed << " partial " << k;
            ASSERT_EQ(std::bit_cast<uint32_t>(voice->stateIm[k]), std::bit_cast<uint32_t>(expected->stateIm[k]))
                << "seed " << seed << " partial " << k;
            raised += voice->stateRe[k] != before[k] ? 1 : 0;
        }
    }
    EXPECT_GT(raised, 100);  // the fixture raises many partials
}

// Levels that lie within a dB of their median less the threshold, where an estimate of
// them could decide either way; neighbours near the floor (audible or not by a hair);
// magnitudes that are denormal or huge. Every partial as the plain reading leaves it.
TEST(MedianCheckTest, DecidesAsTheLevelsWhereTheyLieCloseToTheThreshold) {
    int raised = 0;
    int kept = 0;
    uint32_t x = 2463534242u;
    const auto next = [&x] {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        return x;
    };
    const auto uniform = [&next] { return static_cast<float>(next() % 1000000) * 1e-6f; };
    for (int seed = 0; seed < 600; ++seed) {
        const float threshold = seed % 3 == 0 ? 0.3f : 0.5f + 8.0f * uniform();
        auto voice = std::make_unique<Voice>(makeMedianVoice({}, threshold));
        voice->partialCount1 = 8 + seed % 40;
        voice->partialCount2 = 64 - voice->partialCount1;
        const int layout = seed % 4;
        for (int k = 0; k < 64; ++k) {
            voice->mixA[k] = 1.0f + 0.5f * uniform();
            float db = 0.0f;
            switch (layout) {
                case 0:  // neighbours at 0 dB, the others within a dB of their threshold
                case 1: db = next() % 2 != 0 ? -4.0f * uniform() : -threshold - 1.0f + 2.0f * uniform(); break;
                case 2: db = -390.0f + (-0.2f + 0.4f * uniform()) * static_cast<float>(next() % 50); break;
                default: db = -388.0f - threshold * uniform(); break;
            }
            voice->stateRe[k] = std::pow(10.0f, db / 20.0f);
            const uint32_t kind = next() % 24;
            if (kind == 0) voice->stateRe[k] = 1e-39f;  // denormal
            if (kind == 1) voice->stateRe[k] = 1e30f;
        }
        auto expected = std::make_unique<Voice>();
        copyVoice(*expected, *voice);
        const std::vector<float> before(voice->stateRe, voice->stateRe + 64);
        referenceMedianCheck(*expected, 0, expected->partialCount1, threshold);
        referenceMedianCheck(*expected, expected->partialCount1, expected->partialCount2, threshold);
        runMedianCheck(*voice);
        for (int k = 0; k < 64; ++k) {
            ASSERT_EQ(std::bit_cast<uint32_t>(voice->stateRe[k]), std::bit_cast<uint32_t>(expected->stateRe[k]))
                << "seed " << seed << " partial " << k;
            (voice->stateRe[k] != before[k] ? raised : kept) += 1;
        }
    }
    // Both decisions occur often.
    EXPECT_GT(raised, 2000);
    EXPECT_GT(kept, 2000);
}

// --- Freeing ----------------------------------------------------------------------------

struct FreeCase {
    const char* name;
    float stealStrength;
    float levelDecay;
    float decayShapingGain;  // layerParams[4]
};

void PrintTo(const FreeCase& c, std::ostream* os) { *os << c.name; }

class FreeingTest : public RenderBlockTest, public ::testing::WithParamInterface<FreeCase> {};

// A voice is freed in the frame where max(layerParams[4], 1) x stealStrength is not at
// least 8e-7 (a NaN included); that frame still sounds, the following ones do not.
TEST_P(FreeingTest, VoiceStopsInTheFrameItsLevelFalls) {
    const FreeCase& c = GetParam();
    Voice& voice = addSteadyVoice(9, 64);
    voice.stealStrength = c.stealStrength;
    voice.levelDecay = c.levelDecay;
    voice.layerParams[4] = c.decayShapingGain;

    // The frame of freeing, stepped the same way in float.
    int freeFrame = -1;
    float level = c.stealStrength;
    for (int n = 0; n < 1000; ++n) {
        level = level * c.levelDecay * 1.0f;
        if (!(std::max(c.decayShapingGain, 1.0f) * level >= 8e-7f)) {
            freeFrame = n;
            break;
        }
    }
    ASSERT_GE(freeFrame, 0);
    ASSERT_LT(freeFrame, 300);

    render(300);
    EXPECT_EQ(voice.key, -1);
    EXPECT_EQ(voice.keyHeld, 0);
    EXPECT_EQ(voice.channelA, 0.0f);
    for (int n = 0; n < 300; ++n) {
        if (n <= freeFrame) {
            ASSERT_NEAR(left[n], 0.5f, 1e-6) << n;
        } else {
            ASSERT_EQ(left[n], 0.0f) << n;
            ASSERT_EQ(right[n], 0.0f) << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, FreeingTest,
    ::testing::Values(FreeCase{"FallingLevel", 1e-6f, 0.99f, 1.0f},
                      FreeCase{"ShapingGainAboveOneDelays", 1e-6f, 0.99f, 4.0f},
                      FreeCase{"ShapingGainBelowOneCountsAsOne", 1e-6f, 0.99f, 0.25f},
                      FreeCase{"NanLevel", std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f},
                      FreeCase{"NanShapingGain", 1.0f, 1.0f, std::numeric_limits<float>::quiet_NaN()}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A struck voice with decaying partials renders finite audio that dies away; its level
// estimate follows, it is freed, and from then on it adds nothing.
TEST_F(RenderBlockTest, StruckVoiceDecaysAndIsFreed) {
    Voice& voice = addStruckVoice(0, 48);
    for (int k = 0; k < 8; ++k) {
        const double radius = std::exp(-(6.0 + 2.0 * k) / kRate);
        voice.rotRe[k] = static_cast<float>(radius * std::cos(0.02 * (k + 1)));
        voice.rotIm[k] = static_cast<float>(radius * std::sin(0.02 * (k + 1)));
    }
    voice.stealStrength = 0.5f;
    voice.levelDecay = static_cast<float>(std::exp(-6.0 / kRate));
    voice.layerParams[1] = 3.0f;
    voice.layerParams[3] = -6.0f;
    voice.panCos = 0.8f;
    voice.panSin = 0.6f;
    voice.ageFrames = 0;
    voice.layerParams[0] = -2.0f;

    const int block = 300;
    double firstEnergy = -1.0;
    double lastEnergy = 0.0;
    int blocks = 0;
    while (voice.key >= 0 && blocks < 2000) {
        render(block);
        double energy = 0.0;
        for (int i = 0; i < block; ++i) {
            ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]));
            energy += left[i] * left[i] + right[i] * right[i];
        }
        if (blocks == 20) {
            firstEnergy = energy;
        }
        if (blocks > 20 && blocks % 50 == 0) {
            EXPECT_LT(energy, lastEnergy);
        }
        if (blocks % 50 == 0) {
            lastEnergy = energy;
        }
        ++blocks;
    }
    EXPECT_EQ(voice.key, -1);
    EXPECT_GT(firstEnergy, 0.0);
    render(block);
    for (int i = 0; i < block; ++i) {
        ASSERT_EQ(left[i], 0.0f);
        ASSERT_EQ(right[i], 0.0f);
    }
}

// --- Steady passes --------------------------------------------------------------------

// A pass with framesOnly set renders every voice frame by frame, the reference; without
// it a voice renders its steady passes in whole-pass loops. The same voice rendered both
// ways must give the same samples and end in the same state, bit for bit.
struct SteadyCase {
    const char* name;
    void (*configure)(Voice&);
    // 0: the same samples bit for bit; else the largest difference, relative to the
    // pass's peak (stages that only scale the pair have their factors multiplied
    // together first, and the rounding differs).
    float tolerance = 0.0f;
};

void PrintTo(const SteadyCase& c, std::ostream* os) { *os << c.name; }

class SteadyPassTest : public ::testing::TestWithParam<SteadyCase> {
protected:
    ScopedFlushDenormals flushDenormals;
};

// The 21-point channel gain curve 0.25 s into it (a point inside the second pass), and
// one extra mode past its onset.
void setCurveSetAndExtraMode(Voice& v) {
    v.curveSetFrame = 12000 - 300;
    for (int j = 0; j < 21; ++j) v.curveSetGains[j] = 0.9f + 0.02f * j;
    v.extraModeCount = 1;
    ExtraMode& mode = v.extraModes[0];
    mode.re = 0.05f;
    mode.poleCos = static_cast<float>(0.9998 * std::cos(0.05));
    mode.poleSin = static_cast<float>(0.9998 * std::sin(0.05));
    mode.gains[0] = 0.3f;
    mode.gains[2] = 0.2f;
    v.extraModeAge = 24000;
    v.extraModeDamping = 1.0f;
}

// Two held marks on partials `first` and `second` with the given gains, no gain steps,
// no curve refresh and no key-68/69 curve.
void setTwoMarks(Voice& v, int32_t first, int32_t second, float firstGain, float secondGain) {
    v.markCount = 2;
    v.markPartialIndex[0] = first;
    v.markPartialIndex[1] = second;
    v.markGain[0] = firstGain;
    v.markGain[1] = secondGain;
    v.markGainStep[0] = 1.0f;
    v.markGainStep[1] = 1.0f;
    v.markTimer = -1;
    v.key68CurveTimer = -1;
}

// Key 61's fundamental curve `seconds` into the note, scaled by its decaying factor.
void setKey61Curve(Voice& v, double seconds) {
    v.key = 61;
    v.fundamentalCurveOffset = 5;
    v.key61Decay = 0.9995f;
    v.key61FundamentalGain = 0.8f;
    v.decayAgeFrames = static_cast<int32_t>(seconds * 48000);
}

// The held set of five partials with its level falling (the pedal is up), one of its
// time points inside the third pass.
void setFallingHeldSet(Voice& v, int32_t key) {
    v.key = key;
    v.heldSetCount = 5;
    const int32_t partials[5] = {0, 2, 3, 7, 11};
    const int32_t sets[5] = {0, 1, 2, 3, 5};
    std::copy(partials, partials + 5, v.heldSetPartials);
    std::copy(sets, sets + 5, v.heldSetHarmonics);
    v.heldSetWeight = 0.8f;
    v.heldSetLevel = 0.6f;
    v.heldSetSmoothing = 0.002f;
    v.heldSetFrame = static_cast<int32_t>(0.4427 * 48000) - 300;
}

// Key 36's two marks while held, their curves refreshing until the third pass.
void setKey36Marks(Voice& v) {
    v.key = 36;
    setTwoMarks(v, 3, 8, 1.5f, 0.7f);
    v.markTimer = 48000 - 300;
    v.markHeldFrames = 48000 - 300;
    for (int j = 0; j < 2; ++j) {
        v.markFollowsCurve[j] = 1;
        for (int p = 0; p < 4; ++p) v.markCurves[j][p] = 1.2f + 0.1f * p - 0.5f * j;
    }
    v.key36EnergyA = 2e-3;
    v.key36EnergyB = 1e-3;
}

// Five ringing extra modes, the first two before the split, their onset ramps running
// (the age is set by the case).
void setRampingExtraModes(Voice& v) {
    v.extraModeCount = 5;
    for (int i = 0; i < 5; ++i) {
        ExtraMode& mode = v.extraModes[i];
        mode.re = 0.04f * (i + 1);
        mode.im = 0.01f * i;
        mode.poleCos = static_cast<float>(0.9997 * std::cos(0.04 * (i + 1)));
        mode.poleSin = static_cast<float>(0.9997 * std::sin(0.04 * (i + 1)));
        for (int g = 0; g < 4; ++g) mode.gains[g] = 0.25f - 0.1f * g + 0.03f * i;
    }
    v.extraModeSplit = 2;
    v.extraModeDamping = 0.99995f;
    v.restrikeLevel = 0.9f;
}

// Decay shaping along a straight line (0.2 s to 0.8 s into the note) at full weight,
// which steps geometrically.
void setStraightDecayShaping(Voice& v) {
    v.layerParams[1] = -2.0f;
    v.layerParams[2] = -4.0f;
    v.ageSinceNoteOn = 20000;
    v.undampedAge = 15000;
}

// A level envelope of four segments from the note's start, the first stepping from 1
// (ends: the frames at which each segment ends).
void setEnvelopeSegments(Voice& v, std::array<float, 4> levels, std::array<int32_t, 4> ends) {
    v.envelopeStageCount = 4;
    std::copy(levels.begin(), levels.end(), v.envelopeLevels);
    std::copy(ends.begin(), ends.end(), v.envelopeEnds);
    v.envelopeStage = 0;
    v.envelopeFrame = 0;
    v.envelopeLevel = 1.0f;
    v.envelopeStep = (levels[0] - 1.0f) / static_cast<float>(ends[0]);
}

// Stages after the frame gain that only scale the sums: the onset tilt, ending in the
// third pass, and key 61's held age.
void setPostGainScales(Voice& v) {
    v.key = 61;
    v.keyHeld = 1;
    v.onsetTiltFrames = 300;
    v.onsetTiltStep = 1e-3f;
}

// Key 22's bank of five rotating components 300 frames before the end of its 60 ms.
void setLowKeyBank(Voice& v) {
    v.key = 22;
    LowKeyBank& bank = v.lowKeyBank;
    bank.frame = 2880 - 300;
    for (int j = 0; j < LowKeyBank::kComponents; ++j) {
        bank.rotations[j] = std::polar(1.0f, 0.01f * (j + 1));
        bank.phasors[j] = std::polar(1.0f, 0.3f * j);
        for (int p = 0; p < LowKeyBank::kPoints; ++p) {
            bank.envelopes[p][j][0] = {0.02f * (p % 4), -0.01f * j};
            bank.envelopes[p][j][1] = {0.01f * j, 0.015f * (p % 3)};
        }
    }
}

// Key 57's pair boost at frame `counter` of its curves, the boosted sums' energy twice the
// plain sums'.
void setKey57PairBoost(Voice& v, int32_t counter) {
    v.key = 57;
    v.pairBoostCounter = counter;
    v.pairBoostSmoothing = 0.998;
    v.pairBoostEnergyPlain = 1e-3;
    v.pairBoostEnergyShaped = 2e-3;
    for (int i = 0; i < 9; ++i) {
        v.pairBoostGains[i][0] = 0.1f + 0.05f * i;
        v.pairBoostGains[i][1] = 0.3f - 0.02f * i;
    }
}

// Key 37's sets 0.5 s in, lifted for 1.5 s.
void setKey37Sets(Voice& v) {
    v.key = 37;
    v.key37Frame = 24000 - 200;
    v.key37LiftedFrames = 72000;
    v.key37PartialCount = 6;
    for (int j = 0; j < 9; ++j) v.key37Curve[j] = 1.0f - 0.03f * j;
    for (int j = 0; j < 13; ++j) {
        v.key37PairGains[j][0] = 0.1f * (j % 3);
        v.key37PairGains[j][1] = -0.05f * (j % 4);
    }
    for (int s = 0; s < 4; ++s) {
        for (int j = 0; j < 4; ++j) v.key37Gains[s][j] = 0.05f * (s + 1) - 0.02f * j;
    }
}

// The onset ramp of partials 2 and 5 with 300 frames to go.
void setOnsetRamp(Voice& v) {
    v.onsetRampCount = 2;
    v.onsetRampPartials[0] = 5;
    v.onsetRampPartials[1] = 2;
    v.onsetRampFrames = 300;
    v.onsetRampFactor = 0.998f;
}

// Key 40's three group gain pairs, their counter at `age` frames (their segment points
// fall at 0.0382, 0.1832, 0.3432, 0.6632 and 1.2232 s, 0.0232 s later for key 40).
void setGroupGains(Voice& v, int32_t age) {
    const int32_t partials[3][2] = {{1, 6}, {3, -1}, {8, 10}};
    for (int p = 0; p < 3; ++p) std::copy(partials[p], partials[p] + 2, v.groupGainPartials[p]);
    for (int i = 0; i < 15; ++i) v.groupGainsA[i] = 0.8f + 0.05f * i - 0.1f * (i % 5 == 2);
    v.key76AgeFrames = age;
}

// Key 89's first short window rising (0.6 s in): a stage on the partial sums that a
// steady pass tracks on its partial's sums.
void setKey89Window(Voice& v) {
    v.key89Partial = 4;
    v.key89Depth = 0.5f;
    v.key89Frame = 28800;
}

// Key 56's tone at `frame` frames into it (table segment `segment`).
void setKey56Tone(Voice& v, int32_t frame, int32_t segment) {
    v.key = 56;
    v.keyHeld = 1;
    v.key56ToneDepth = 0.4f;
    v.key56PartialCount = 6;
    v.key56Row = 1;
    v.key56Fraction = 0.25f;
    v.key56ToneFrame = frame;
    v.key56ToneSegment = segment;
    v.key56ToneRe = 0.02;
    v.key56ToneIm = -0.01;
    v.key56RotRe = 0.9999 * std::cos(0.04);
    v.key56RotIm = 0.9999 * std::sin(0.04);
    v.firstPartialDamping = 0.99999;
    v.restrikeLevel = 0.9f;
}

// The pair's width curve, 0.125 s into it.
void setWidthCurve(Voice& v) {
    v.midGainCurveFrame = 6000;
    v.midGainCurveSegment = 1;
    const float widths[5] = {1.3f, 1.2f, 0.8f, 1.1f, 1.0f};
    std::copy(widths, widths + 5, v.midGainCurve);
}

// `count` damped modes `frame` frames into their fade-in, their poles at `radius`.
void setDampedModes(Voice& v, int count, int32_t frame, double radius) {
    v.dampedModeCount = count;
    v.dampedModeFrame = frame;
    for (int m = 0; m < count; ++m) {
        v.dampedModeRe[m] = 0.02 * (m + 1);
        v.dampedModeIm[m] = -0.01 * m;
        v.dampedModeCos[m] = radius * std::cos(0.03 * (m + 1));
        v.dampedModeSin[m] = radius * std::sin(0.03 * (m + 1));
        v.dampedModeGains[m][0][0] = 0.5 + 0.1 * m;
        v.dampedModeGains[m][0][1] = -0.2;
        v.dampedModeGains[m][1][0] = 0.3;
        v.dampedModeGains[m][1][1] = 0.1 * m;
    }
}

// The damper acting, partial 0's pole below its undamped one (which the damped modes
// follow).
void setDamperOnPartialZero(Voice& v) {
    v.damperEngaged = 1;
    v.rotReBase[0] = v.rotRe[0] / 0.998f;
    v.rotImBase[0] = v.rotIm[0] / 0.998f;
}

std::unique_ptr<PianoEngine> makeSteadyVoiceEngine(const SteadyCase& c) {
    auto engine = std::make_unique<PianoEngine>();
    engine->prepare(kRate);
    Voice& voice = addVoice(*engine, 0, 40);
    for (int k = 0; k < 12; ++k) {
        setPartial(voice, k, {0.1 / (k + 1), 0.02 * k}, 0.9995 - 0.0001 * k, 0.013 * (k + 1), 0.5f, 0.3f, 0.2f);
    }
    voice.damperEngaged = 0;
    voice.restrikeLevel = 1.0f;
    voice.voiceGain = 1.0f;
    c.configure(voice);
    return engine;
}

TEST_P(SteadyPassTest, RendersAsFrameByFrame) {
    auto steady = makeSteadyVoiceEngine(GetParam());
    auto frameByFrame = makeSteadyVoiceEngine(GetParam());
    // The output pair, then the buses the voice feeds.
    constexpr int kSeries = 7;
    for (int32_t frames : {128, 128, 77, 128}) {
        std::vector<float> out[2][kSeries];
        PianoEngine* engines[2] = {steady.get(), frameByFrame.get()};
        for (int e = 0; e < 2; ++e) {
            out[e][0].assign(frames, 0.0f);
            out[e][1].assign(frames, 0.0f);
            auto pass = std::make_unique<RenderPass>();
            pass->framesOnly = e == 1;
            renderPassVoices(*engines[e], *pass, out[e][0].data(), out[e][1].data(), frames);
            const RenderBuses& buses = pass->renderBuses;
            const float* kept[kSeries - 2] = {buses.resonatorBus, buses.sideModeBus, buses.midModeBus,
                                              buses.dampedModeBusLeft, buses.dampedModeBusRight};
            for (int n = 2; n < kSeries; ++n) {
                out[e][n].assign(kept[n - 2], kept[n - 2] + frames);
            }
        }
        for (int series = 0; series < kSeries; ++series) {
            if (GetParam().tolerance == 0.0f) {
                ASSERT_EQ(std::memcmp(out[0][series].data(), out[1][series].data(), frames * sizeof(float)), 0)
                    << "series " << series;
                continue;
            }
            float peak = 0.0f;
            for (const float x : out[1][series]) peak = std::max(peak, std::fabs(x));
            ASSERT_TRUE(peak > 0.0f || series >= 2);
            for (int i = 0; i < frames; ++i) {
                ASSERT_NEAR(out[0][series][i], out[1][series][i], GetParam().tolerance * peak)
                    << "series " << series << " frame " << i;
            }
        }
    }
    Voice& a = steady->voices[0];
    Voice& b = frameByFrame->voices[0];
    if (GetParam().tolerance != 0.0f) {
        // The side modes are driven by the pair, which rounds apart by as much: they agree
        // as closely, and are then taken as the same.
        for (int m = 0; m < HarmonicModes::kModes; ++m) {
            EXPECT_NEAR(a.sideModes.re[m], b.sideModes.re[m], 1e-5 * std::fabs(b.sideModes.re[m]) + 1e-12) << m;
            EXPECT_NEAR(a.sideModes.im[m], b.sideModes.im[m], 1e-5 * std::fabs(b.sideModes.im[m]) + 1e-12) << m;
        }
        a.sideModes = b.sideModes;
        // So are the energies that stages on the sums follow, which the steady passes
        // find from sums formed apart.
        for (double Voice::*energy : {&Voice::heldSetEnergyPlain, &Voice::heldSetEnergyShaped, &Voice::key36EnergyA,
                                      &Voice::key36EnergyB, &Voice::pairBoostEnergyPlain,
                                      &Voice::pairBoostEnergyShaped}) {
            EXPECT_NEAR(a.*energy, b.*energy, 1e-5 * std::fabs(b.*energy));
            a.*energy = b.*energy;
        }
        // So are the channels, when more than one gain stage scales them.
        EXPECT_NEAR(a.channelA, b.channelA, 1e-6f * std::fabs(b.channelA));
        EXPECT_NEAR(a.channelB, b.channelB, 1e-6f * std::fabs(b.channelB));
        a.channelA = b.channelA;
        a.channelB = b.channelB;
    }
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(Voice)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Voices, SteadyPassTest,
    ::testing::Values(
        // Loud, decay-shaping ramps that bend at 0.8 s inside the second pass, pan, a
        // running envelope, attack curve and attack dip.
        SteadyCase{"LoudRampsPanEnvelope",
                   [](Voice& v) {
                       v.layerParams[2] = -3.0f;
                       v.layerParams[3] = -6.0f;
                       v.layerParams[5] = 2.0f;
                       v.ageSinceNoteOn = 38400 - 200;
                       v.panCos = 0.96f;
                       v.panSin = -0.28f;
                       v.envelopeStageCount = 3;
                       const float levels[3] = {1.2f, 0.8f, 0.6f};
                       const int32_t ends[3] = {100, 250, 300};
                       std::copy(levels, levels + 3, v.envelopeLevels);
                       std::copy(ends, ends + 3, v.envelopeEnds);
                       v.envelopeStep = 0.2f / 100.0f;
                       for (int j = 0; j < 21; ++j) v.onsetGainCurve[j] = 0.5f + 0.05f * j;
                       v.trebleCurveLength = 200;
                       v.trebleCurveGain = 0.9f;
                       v.attackDipDepth = 0.3f;
                       v.restrikeLevel = 0.7f;
                       v.voiceGain = 1.3f;
                   }},
        // Quiet and falling: the weight of the decay shaping follows the level, and the
        // voice is freed inside a pass.
        SteadyCase{"QuietFreedMidPass",
                   [](Voice& v) {
                       v.layerParams[1] = -6.0f;
                       v.stealStrength = 2e-6f;
                       v.levelDecay = 0.996f;
                   }},
        // The first loop with its state in registers: decay shaping along a straight line
        // (0.2 s to 0.8 s into the note) at full weight, the envelope inside a segment
        // through every pass, a held frame gain and the late decay set's count running.
        SteadyCase{"GeometricShapingInsideASegment",
                   [](Voice& v) {
                       setStraightDecayShaping(v);
                       v.envelopeStageCount = 2;
                       const float levels[2] = {1.1f, 0.7f};
                       const int32_t ends[2] = {100, 5000};
                       std::copy(levels, levels + 2, v.envelopeLevels);
                       std::copy(ends, ends + 2, v.envelopeEnds);
                       v.envelopeStage = 1;
                       v.envelopeFrame = 100;
                       v.envelopeLevel = 1.1f;
                       v.envelopeStep = -0.4f / 4900.0f;
                       v.trebleCurveGain = 0.85f;
                       v.lateDecayFrame = 1000;
                       v.restrikeLevel = 0.9f;
                   }},
        // ...and freed inside a pass, with no decay shaping and a held gain above 1 that
        // weighs its level.
        SteadyCase{"HeldWeightFreedMidPass",
                   [](Voice& v) {
                       v.layerParams[4] = 3.0f;
                       v.stealStrength = 1e-6f;
                       v.levelDecay = 0.995f;
                       v.envelopeStageCount = 1;
                       v.envelopeEnds[0] = 100000;
                       v.envelopeLevels[0] = 0.2f;
                       v.envelopeLevel = 1.0f;
                       v.envelopeStep = -1e-4f;
                   }},
        // ...with no damper engaged (level decay 1), so that only the note decay steps the
        // level down, freed in the second pass.
        SteadyCase{"NoteDecayAloneFreedMidPass",
                   [](Voice& v) {
                       v.stealStrength = 1.2e-6f;
                       v.levelDecay = 1.0f;
                       v.noteDecay = 0.998f;
                       v.layerParams[4] = 0.5f;
                   }},
        // The plain first loop through the envelope's segment ends: three inside the first
        // pass (two of them on adjacent frames), the last one (after which it holds) inside
        // the third, with geometric decay shaping.
        SteadyCase{"EnvelopeSegmentsEndInsidePasses",
                   [](Voice& v) {
                       setStraightDecayShaping(v);
                       setEnvelopeSegments(v, {1.2f, 0.8f, 0.9f, 0.6f}, {40, 41, 90, 300});
                   }},
        // ...and a voice freed inside the first pass, past two segment ends: its envelope
        // stays where the frame that frees it leaves it.
        SteadyCase{"EnvelopeSegmentsEndBeforeFreeing",
                   [](Voice& v) {
                       setEnvelopeSegments(v, {1.2f, 0.8f, 0.9f, 0.6f}, {20, 50, 100, 300});
                       v.stealStrength = 1e-6f;
                       v.levelDecay = 0.997f;
                   }},
        // Re-strike carries fading into the channels through every pass, beside a running
        // envelope.
        SteadyCase{"RestrikeCarriesFadeIn",
                   [](Voice& v) {
                       v.channelACarry = 0.02f;
                       v.channelBCarry = -0.015f;
                       v.envelopeStageCount = 1;
                       v.envelopeEnds[0] = 100000;
                       v.envelopeLevels[0] = 0.5f;
                       v.envelopeLevel = 1.0f;
                       v.envelopeStep = -2e-4f;
                   }},
        // ...and into a pair that stages widen.
        SteadyCase{"RestrikeCarriesIntoAWidenedPair",
                   [](Voice& v) {
                       v.channelACarry = -0.01f;
                       v.channelBCarry = 0.03f;
                       setWidthCurve(v);
                       v.voiceGain = 0.9f;
                   },
                   1e-6f},
        // Key 74's crossfeed narrowing the pair, and key 72's widening counting down to
        // its end in the second pass: linear in the channels, gathered into the pair's mix.
        SteadyCase{"CrossfeedNarrowsThePair",
                   [](Voice& v) {
                       v.key = 74;
                       v.key74Level = 0.4f;
                       v.voiceGain = 1.1f;
                   },
                   1e-6f},
        SteadyCase{"WideningCountsDownInAPass",
                   [](Voice& v) {
                       v.key72WidthFrames = 200;
                       v.key72DampRate = 0.5f;
                       setWidthCurve(v);
                   },
                   1e-6f},
        // Key 67's tone ringing into the channels, crossing points of its curve (which
        // rebuild its coefficients) and ending at 4 s in the second pass.
        SteadyCase{"Key67ToneEnds",
                   [](Voice& v) {
                       v.key67ToneFrame = 192000 - 200;
                       v.key67ToneRow = 1;
                       v.key67TonePoint = -1;
                       v.key67ToneFraction = 0.3f;
                       v.key67ToneDepth = 0.2f;
                       v.key67ToneRe = 0.4;
                       v.key67ToneIm = -0.1;
                       v.key67ToneRotRe = std::cos(0.03);
                       v.key67ToneRotIm = std::sin(0.03);
                       v.partial7Damping = 0.9999;
                       v.restrikeLevel = 0.9f;
                   }},
        SteadyCase{"Key67ToneThroughItsPoints",
                   [](Voice& v) {
                       v.key67ToneFrame = 48000 - 500;
                       v.key67ToneRow = 0;
                       v.key67TonePoint = -1;
                       v.key67ToneFraction = 0.6f;
                       v.key67ToneDepth = 0.3f;
                       v.key67ToneRe = 0.2;
                       v.key67ToneIm = 0.3;
                       v.key67ToneRotRe = std::cos(0.02);
                       v.key67ToneRotIm = std::sin(0.02);
                       v.partial7Damping = 0.99995;
                   }},
        // Key 76's windows narrowing the channels and taking a share of their sum, one
        // window ending inside the second pass, gathered with the pair's stages into one
        // mix; and key 75's side and mid windows with its late dip.
        SteadyCase{"Key76WindowsMixTheChannels",
                   [](Voice& v) {
                       v.key = 76;
                       v.key76LevelA = 0.3f;
                       v.key76LevelB = 0.4f;
                       v.key76LevelC = 0.2f;
                       v.keyStageFrame = 28800 - 150;
                       setWidthCurve(v);
                   },
                   1e-6f},
        SteadyCase{"Key75WindowsMixTheChannels",
                   [](Voice& v) {
                       v.key = 75;
                       v.key75LevelA = 0.3f;
                       v.key75LevelB = 0.2f;
                       v.keyStageFrame = 96000 - 100;
                       v.voiceGain = 0.9f;
                   },
                   1e-6f},
        // Key 67's listed partials falling back after release as the level follows the
        // (lifted) sustain pedal: tracked on the sums of its partials.
        SteadyCase{"Key67SustainTracked",
                   [](Voice& v) {
                       v.key67Count = 2;
                       v.key67Partials[0] = 3;
                       v.key67Partials[1] = 7;
                       v.key67Smoothing = 0.01f;
                       v.key67SustainLevel = 0.5f;
                       v.keyHeld = 0;
                   },
                   1e-6f},
        // Key 89's first short window rising through the passes (0.6 s in): tracked on
        // its partial's sums.
        SteadyCase{"Key89WindowTracked", [](Voice& v) { setKey89Window(v); }, 1e-6f},
        // Group gain pairs behind it: inside one straight segment through all passes they
        // fold into the sums added after the tracked stage; the same with the point at
        // 0.3664 s inside the second pass (that pass runs them frame by frame).
        SteadyCase{"GroupGainsBehindATrackedStage",
                   [](Voice& v) {
                       setKey89Window(v);
                       setGroupGains(v, 9000);
                   },
                   1e-6f},
        SteadyCase{"GroupGainsBehindATrackedStageOverAPoint",
                   [](Voice& v) {
                       setKey89Window(v);
                       setGroupGains(v, 17587 - 200);
                   },
                   1e-6f},
        // The late decay set changes partial decays inside a pass; no decay shaping, no pan.
        SteadyCase{"LateDecaySetInPass",
                   [](Voice& v) {
                       v.lateDecayFrame = 48000 - 60;
                       v.lateDecayCount1 = 6;
                       const float factors[4] = {0.99f, 0.98f, 0.97f, 0.96f};
                       std::copy(factors, factors + 4, v.lateDecayFactors);
                       for (int k = 0; k < 12; ++k) {
                           v.rotReBase[k] = v.rotRe[k];
                           v.rotImBase[k] = v.rotIm[k];
                           v.partialWeight[k] = 1.0f;
                       }
                   }},
        // Held marks whose gains hold still: folded into the bank's gains.
        SteadyCase{"MarksFoldedIntoTheBank",
                   [](Voice& v) {
                       setTwoMarks(v, 1, 6, 1.3f, 0.7f);
                   }},
        // Partial state stages that only count down through the first two passes: a
        // delayed decay change due in the third (which renders frame by frame), a two-step
        // change due later, and key 60's age counter stopping at two seconds.
        SteadyCase{"PartialStateCounters",
                   [](Voice& v) {
                       v.key = 60;
                       v.key60AgeFrames = 2 * 48000 - 200;
                       v.delayedDecayCountdown = 300;
                       v.delayedDecayCount = 2;
                       v.delayedDecayPartials[0] = 2;
                       v.delayedDecayPartials[1] = 5;
                       v.delayedDecayFactor = 0.999f;
                       v.twoStepFirstCountdown = 5000;
                       v.twoStepDecayCount = 1;
                       v.twoStepDecayPartials[0] = 3;
                       v.twoStepFirstFactor = 0.998f;
                   }},
        // Ringing extra modes past their onset ramps, with a timed pole change in the
        // third pass (which renders frame by frame) and damping set on one of them.
        SteadyCase{"ExtraModes",
                   [](Voice& v) {
                       v.extraModeCount = 6;  // a whole vector of four modes and two more
                       for (int i = 0; i < 6; ++i) {
                           ExtraMode& mode = v.extraModes[i];
                           mode.re = 0.05f * (i + 1);
                           mode.im = -0.02f * i;
                           mode.poleCos = static_cast<float>(0.9998 * std::cos(0.05 * (i + 1)));
                           mode.poleSin = static_cast<float>(0.9998 * std::sin(0.05 * (i + 1)));
                           for (int g = 0; g < 4; ++g) mode.gains[g] = 0.3f - 0.1f * g + 0.05f * i;
                       }
                       v.extraModeSplit = 1;
                       v.extraModeAge = 24000;
                       v.extraModeSensitiveIndex = 2;
                       v.extraModeDampingB = 0.999f;
                       v.extraModeSwitchCountdown = 300;
                       v.extraModeSwitchIndex = 1;
                       v.extraModeSwitchFactor = 0.97f;
                       v.restrikeLevel = 0.8f;
                   }},
        // Stages that only scale and widen the pair, one of each group: the gain curve
        // on its stored segment (a time point inside the second pass), the dB ramp, the
        // onset level and the width curve, with a voice gain and pan.
        SteadyCase{"PairScaledByItsStages",
                   [](Voice& v) {
                       v.gainCurve12Counter = 2400 - 150;
                       v.gainCurve12Segment = 3;
                       for (int j = 0; j < 12; ++j) v.gainCurve12[j] = 1.0f + 0.04f * j * (j % 3 == 1 ? -1 : 1);
                       v.keyHeld = 1;
                       v.onsetShapeCounter = 9600;
                       v.onsetShapeDepthDb = -4.0;
                       v.onsetShapeOffsetDb = 1.5;
                       v.onsetLevelCounter = 200;
                       v.onsetLevelDb = 3.0;
                       v.onsetLevelTime = 0.01;
                       setWidthCurve(v);
                       v.voiceGain = 0.8f;
                       v.panCos = 0.96f;
                       v.panSin = 0.28f;
                   },
                   1e-6f},
        // The gain product's two envelopes through their segments (the five-segment one
        // fading its depth after release and ending in the second pass, the eight-break one
        // holding from the fourth), and the onset level from its hold through its release
        // to its end value.
        SteadyCase{"GainEnvelopesAndOnsetLevel",
                   [](Voice& v) {
                       v.keyHeld = 0;
                       v.envelopeDepth = 0.7f;
                       GainEnvelope5& five = v.gainEnvelope5;
                       five.frame = 0;
                       const int32_t fiveBreaks[5] = {40, 90, 128, 150, 180};
                       std::copy(fiveBreaks, fiveBreaks + 5, five.breakFrames);
                       for (int j = 0; j < 5; ++j) five.slopes[j] = 0.002f * (j % 2 == 0 ? 1.0f : -1.5f);
                       five.gain = 0.9f;
                       GainEnvelope8& eight = v.gainEnvelope8;
                       eight.frame = 0;
                       eight.gain = 0.8f;
                       const int32_t eightBreaks[8] = {30, 60, 100, 140, 200, 260, 300, 350};
                       std::copy(eightBreaks, eightBreaks + 8, eight.breakFrames);
                       for (int j = 0; j < 7; ++j) eight.slopes[j] = 0.001f * (j - 3);
                       v.onsetLevelCounter = 960 - 100;
                       v.onsetLevelDb = -3.0;
                       v.onsetLevelTime = 0.002;
                   },
                   1e-6f},
        // The onset level ending inside a pass.
        SteadyCase{"OnsetLevelEnds",
                   [](Voice& v) {
                       v.onsetLevelCounter = 1680 - 150;
                       v.onsetLevelDb = 2.0;
                       v.onsetLevelTime = 0.02;
                   },
                   1e-6f},
        // A stage on the partial sums that runs frame by frame: marks, one of whose
        // gains steps, so that they cannot fold into the bank's gains.
        SteadyCase{"SumStagesFrameByFrame",
                   [](Voice& v) {
                       v.keyHeld = 1;
                       setTwoMarks(v, 2, 5, 1.4f, 0.8f);
                       v.markGainStep[0] = 0.999f;
                       v.voiceGain = 1.2f;
                   },
                   1e-6f},
        // The same with group gain pairs that would fold behind tracked stages.
        SteadyCase{"GroupGainsBehindSumStagesFrameByFrame",
                   [](Voice& v) {
                       v.keyHeld = 1;
                       setTwoMarks(v, 2, 5, 1.4f, 0.8f);
                       v.markGainStep[0] = 0.999f;
                       setGroupGains(v, 9000);
                   },
                   1e-6f},
        // Key 60's held set, which matches the energy of the sums with and without it,
        // its level falling (the pedal is up) and one of its time points inside the third
        // pass; after it key 93's curve, with one of its points inside the second pass.
        // The other passes form the sums without the set, its own and the curve's
        // through the whole pass, and step the set frame by frame on them.
        SteadyCase{"HeldSetMatchingEnergy",
                   [](Voice& v) {
                       setFallingHeldSet(v, 60);
                       v.heldSetEnergyPlain = 1e-3;
                       v.heldSetEnergyShaped = 1.2e-3;
                       v.key93PartialFirst = 4;
                       v.key93PartialSecond = 9;
                       for (int j = 0; j < 38; ++j) v.key93SetValues[j] = 1.0f + 0.02f * (j % 5);
                       v.key93CurveFrame = 24000;  // point 12 at 0.505 s
                   },
                   1e-6f},
        // Key 62's marks past their refreshes, one of which fades as the key is held
        // (1.2 to 1.9 s): its weight is scaled frame by frame, the other's is folded.
        SteadyCase{"MarksFadingWhileHeld",
                   [](Voice& v) {
                       v.key = 62;
                       setTwoMarks(v, 1, 6, 1.3f, 0.6f);
                       v.markFades[1] = 1;
                       v.markTimer = 48000;
                       v.markHeldFrames = 60000;
                   },
                   1e-6f},
        // Key 36's marks while held, their curves refreshing until the third pass: it
        // follows the energy of the sums with and without them.
        SteadyCase{"Key36MarksMatchingEnergy", setKey36Marks, 1e-6f},
        // The same with its rotation window falling along a straight line behind them
        // until its end inside the third pass.
        SteadyCase{"Key36MarksBeforeItsRotationWindow",
                   [](Voice& v) {
                       setKey36Marks(v);
                       v.key36RotCount = 2;
                       v.key36RotIndices[0] = 5;
                       v.key36RotIndices[1] = 10;
                       v.key36RotFrame = static_cast<int32_t>(0.18 * kRate) - 300;
                   },
                   1e-6f},
        // Key 64's marks fading as it is held and its fundamental curve swelling (1.3 s
        // into both): two stages whose weights are scaled frame by frame, one after the
        // other.
        SteadyCase{"Key64FadingMarksAndSwellingCurve",
                   [](Voice& v) {
                       v.key = 64;
                       setTwoMarks(v, 2, 7, 1.2f, 0.7f);
                       v.markFades[0] = 1;
                       v.markFades[1] = 1;
                       v.markTimer = 48000;
                       v.markHeldFrames = static_cast<int32_t>(1.3 * 48000);
                       v.fundamentalCurveOffset = 6;
                       v.key64RampWeight = 1.5f;
                       v.decayAgeFrames = static_cast<int32_t>(1.3 * 48000);
                   },
                   1e-6f},
        // Key 61's fundamental curve, scaled by its decaying factor, and its sixth
        // harmonics' decaying gain, 1.5 s into the note.
        SteadyCase{"Key61CurveAndSixthDecaying",
                   [](Voice& v) {
                       setKey61Curve(v, 1.5);
                       v.key61SixthPartials[0] = 3;
                       v.key61SixthPartials[1] = 9;
                       v.key61FastDecay = 0.999f;
                       v.key61SixthGain = 0.5f;
                   },
                   1e-6f},
        // The same 2.5 s in, the curve's counter stopped at its last point, beside the late
        // swell of the sums, which reads that counter.
        SteadyCase{"Key61CurveOverBesideTheLateSwell",
                   [](Voice& v) {
                       setKey61Curve(v, 2.5);
                       v.damperRateA = 0.5f;
                       v.key61DamperDepth = 0.2f;
                   },
                   1e-6f},
        // Key 61's three gain curves before the frame gain (on both sums and on its
        // two harmonic pairs, the first weighed by the fundamental curve), which do not
        // fold: the stages on the sums then run in the first loop frame by frame, and
        // these after them, through a point of the curves (0.34 s).
        SteadyCase{"Key61GainCurvesAfterTheFundamentalCurve",
                   [](Voice& v) {
                       v.key = 61;
                       v.fundamentalCurveOffset = 5;
                       v.key61Decay = 0.9995f;
                       v.key61FundamentalGain = 0.8f;
                       v.decayAgeFrames = static_cast<int32_t>(0.3 * 48000);
                       const int32_t pairs[2][2] = {{0, 6}, {1, 7}};
                       for (int p = 0; p < 2; ++p) std::copy(pairs[p], pairs[p] + 2, v.key61Partials[p]);
                       v.key61CurveFrame = static_cast<int32_t>(0.34 * 48000) - 200;
                       v.key61CurveSegment = 7;
                       for (int j = 0; j < 15; ++j) {
                           for (int g = 0; g < 3; ++g) v.key61Gains[j][g] = 0.7f + 0.04f * j - 0.1f * g;
                       }
                       v.key61CurveLevel = 0.9f;
                   },
                   1e-6f},
        // Key 62's onset twist (its first pair turned in phase in B) ending in the third
        // pass, after the fundamental curve, which folds in the first pass and runs frame
        // by frame from the second, through its point at 0.1 s.
        SteadyCase{"Key62TwistAfterTheFundamentalCurve",
                   [](Voice& v) {
                       v.key = 62;
                       v.fundamentalCurveOffset = 5;
                       v.decayAgeFrames = static_cast<int32_t>(0.1 * 48000) - 200;
                       const int32_t pairs[2][2] = {{0, 6}, {2, -1}};
                       for (int p = 0; p < 2; ++p) std::copy(pairs[p], pairs[p] + 2, v.key62Partials[p]);
                       v.key62TwistFrame = 2400;
                       v.key62Depths[0] = 0.6f;
                       v.key62Depths[1] = -0.3f;
                       v.key62Weight = 0.4f;
                   },
                   1e-6f},
        // Key 57's pair boost, which follows the energy of the sums with and without it,
        // its curves passing a point in the second pass, then its paired partial, whose
        // phase turns (1.0 s in).
        SteadyCase{"Key57PairBoostAndTurningPair",
                   [](Voice& v) {
                       setKey57PairBoost(v, static_cast<int32_t>(1.05 * 48000) - 200);
                       v.secondStringOffset = 6;
                       v.pairedPartialFirst = 4;
                       v.pairedPartialSecond = 10;
                       v.pairedCurveFrame = 48000;
                       for (int k = 0; k < 8; ++k) {
                           v.pairedPartialGains[k] = 0.2f - 0.03f * k;
                           v.pairedPartialGains2[k] = 0.1f + 0.02f * k;
                       }
                       v.pairedPartialAngle1 = 0.7f;
                       v.pairedPartialAngle2 = -0.4f;
                   },
                   1e-6f},
        // Key 64's curve of two partials as it fades out (0.75 s in), scaled by the
        // held set's level.
        SteadyCase{"Key64CurveFading",
                   [](Voice& v) {
                       v.key = 64;
                       v.key64PartialFirst = 2;
                       v.key64PartialSecond = 8;
                       for (int k = 0; k < 7; ++k) v.key64SetGains[k] = 0.4f - 0.05f * k;
                       v.key64CurveFrame = static_cast<int32_t>(0.75 * 48000);
                       v.heldSetLevel = 0.7f;
                   },
                   1e-6f},
        // The same beside key 64's held set, whose level falls frame by frame: the curve
        // steps the level again as the held set stepped it.
        SteadyCase{"Key64CurveBesideFallingHeldSet",
                   [](Voice& v) {
                       setFallingHeldSet(v, 64);
                       v.key64PartialFirst = 1;
                       v.key64PartialSecond = 8;
                       for (int k = 0; k < 7; ++k) v.key64SetGains[k] = 0.4f - 0.05f * k;
                       v.key64CurveFrame = static_cast<int32_t>(0.75 * 48000);
                   },
                   1e-6f},
        // Key 37's sets 0.5 s in, lifted for 1.5 s: its gain curve sets the start value
        // of the pair's gain product in every frame, and its weights move along their
        // lines (a point of its curves inside the second pass).
        SteadyCase{"Key37Sets", [](Voice& v) { setKey37Sets(v); }, 1e-6f},
        // The onset ramp on partials whose weights in key 37's sets move through the pass.
        SteadyCase{"OnsetRampOfMovingSets",
                   [](Voice& v) {
                       setKey37Sets(v);
                       setOnsetRamp(v);
                   },
                   1e-6f},
        // Key 34 adds a partial's real part to A.
        SteadyCase{"Key34Split",
                   [](Voice& v) {
                       v.key = 34;
                       v.key34SplitPartial = 3;
                       v.key34SplitWeight = 0.3f;
                   },
                   1e-6f},
        // Band processors on the pair: ringing side modes fed from the pair (they
        // send to their bus) and the key-95 level curve, after a width curve.
        SteadyCase{"BandProcessors",
                   [](Voice& v) {
                       HarmonicModes& modes = v.sideModes;
                       modes.mode = 0;
                       modes.level = 0.5;
                       modes.inputGain = 0.3;
                       modes.sustainCoef = 0.01;
                       for (int m = 0; m < HarmonicModes::kModes; ++m) {
                           modes.poleCos[m] = 0.9995 * std::cos(0.02 * (m + 1));
                           modes.poleSin[m] = 0.9995 * std::sin(0.02 * (m + 1));
                           modes.re[m] = 0.01 * m;
                           modes.gains[m] = 0.1;
                       }
                       v.key95Velocity = 100.0f;
                       v.keyHeld = 1;
                       setWidthCurve(v);
                   },
                   1e-6f},
        // Both harmonic-mode banks ringing, each over all the frames of a pass (their
        // gains refreshed inside it, their sustain follower moving), then key 95's curve
        // on the pair they read.
        SteadyCase{"HarmonicModeBanks",
                   [](Voice& v) {
                       for (HarmonicModes* modes : {&v.sideModes, &v.midModes}) {
                           modes->mode = 0;
                           modes->level = modes == &v.sideModes ? 0.5 : 0.8;
                           modes->inputGain = 0.3;
                           modes->sustainCoef = 0.01;
                           modes->smoothedSustain = 1.0;
                           modes->frameCount = 9000 + 7;
                           for (int m = 0; m < HarmonicModes::kModes; ++m) {
                               modes->poleCos[m] = 0.9995 * std::cos(0.02 * (m + 1));
                               modes->poleSin[m] = 0.9995 * std::sin(0.02 * (m + 1));
                               modes->re[m] = 0.01 * m;
                               modes->im[m] = -0.005 * m;
                           }
                       }
                       v.key95Velocity = 100.0f;
                       v.keyHeld = 1;
                   }},
        // The treble envelope terms, the only stage left on the sums: tracked on the whole
        // pass's sums while the envelope's sixth end lies outside the pass (the first pass,
        // the rotation alone; the last two, with the mix), frame by frame in the second,
        // which it falls inside.
        SteadyCase{"TrebleEnvelopeTerms",
                   [](Voice& v) {
                       v.envelopeStageCount = 7;
                       const int32_t ends[7] = {10, 20, 30, 40, 50, 200, 100000};
                       for (int j = 0; j < 7; ++j) {
                           v.envelopeEnds[j] = ends[j];
                           v.envelopeLevels[j] = 1.0f - 0.05f * j;
                       }
                       v.envelopeStage = 5;
                       v.envelopeFrame = 60;
                       v.envelopeLevel = 0.8f;
                       v.envelopeStep = -1e-4f;
                       v.trebleEnvelopeRateA = 0.004f;
                       v.trebleEnvelopeCosMinusOne = -0.02f;
                       v.trebleEnvelopeSin = 0.2f;
                       v.trebleEnvelopeRateB = 0.003f;
                       v.trebleEnvelopeA = -0.1f;
                       v.trebleEnvelopeB = 0.15f;
                       v.trebleEnvelopeC = 0.05f;
                   }},
        // Stages after the frame gain that only scale the sums: the onset tilt, ending
        // in the third pass, and key 61's held age.
        SteadyCase{"PostGainScale", setPostGainScales},
        // ...beside a channel gain curve, on a quiet level freed inside the first pass:
        // the factors run for the frames rendered, and key 61's held age counts only those.
        SteadyCase{"PostGainAndChannelGainFreedMidPass",
                   [](Voice& v) {
                       setPostGainScales(v);
                       v.curveSetFrame = 12000 - 60;  // 0.25 s
                       for (int j = 0; j < 21; ++j) v.curveSetGains[j] = 0.9f + 0.02f * j;
                       v.stealStrength = 1e-6f;
                       v.levelDecay = 0.997f;
                   }},
        // Quadrature bands through their phase fix at 0.9 s, on a level estimate loud
        // enough for the whole pass, which their output raises.
        SteadyCase{"QuadratureBands",
                   [](Voice& v) {
                       v.quadratureBands.setup(kRate, 100.0);
                       v.quadratureBands.frameCount = static_cast<int64_t>(0.9 * kRate) - 200;
                       v.stealStrength = 1e-4f;
                       v.levelDecay = 0.9999f;
                   }},
        // Damped modes fading in over the first two passes, decaying with partial 0
        // while the damper acts.
        SteadyCase{"DampedModes",
                   [](Voice& v) {
                       setDampedModes(v, 3, 100, 1.0);
                       setDamperOnPartialZero(v);
                   }},
        // Five damped modes long faded in, the damper off: the run form's plain turn.
        SteadyCase{"DampedModesFadedInUndamped", [](Voice& v) { setDampedModes(v, 5, 9000, 0.9999); }},
        // ...and damped ones beside a partial state stage that moves partial 0's pole in the
        // second pass, with the stages on the sums run frame by frame (the ramp's partial
        // weighed by a tracked stage): the pass renders frame by frame.
        SteadyCase{"DampedModesBesideAPoleChange",
                   [](Voice& v) {
                       setDampedModes(v, 3, 100, 1.0);
                       setDamperOnPartialZero(v);
                       setOnsetRamp(v);
                       setKey89Window(v);
                       v.key89Partial = 5;
                       v.delayedDecayCountdown = 200;
                       v.delayedDecayCount = 1;
                       v.delayedDecayPartials[0] = 0;
                       v.delayedDecayFactor = 0.99f;
                   },
                   1e-6f},
        // Channel stages that only scale the channels (a 9-point and a 21-point gain
        // curve, a point of each inside the passes), after extra modes.
        SteadyCase{"ChannelGains",
                   [](Voice& v) {
                       v.keyHeld = 1;
                       v.key36SetState = 16464 - 200;  // 0.343 s
                       v.key36SetSegment = 0;
                       for (int j = 0; j < 9; ++j) v.key36SetGains[j] = 1.0f + 0.05f * j * (j % 2 == 0 ? 1 : -1);
                       setCurveSetAndExtraMode(v);
                   },
                   1e-6f},
        // A channel gain stage alone (the 21-point curve, a point inside the second
        // pass): the frames that render one by one run it too.
        SteadyCase{"ChannelGainAlone",
                   [](Voice& v) {
                       v.keyHeld = 1;
                       v.curveSetFrame = 12000 - 300;  // 0.25 s
                       for (int j = 0; j < 21; ++j) v.curveSetGains[j] = 0.9f + 0.02f * j;
                   }},
        // Key 56's tone past its onset, its removal taken out through the bank's gains
        // (the channels round apart), with a gain curve on the channels and extra modes
        // after the tone; the tone's table point 1.06 s falls inside the second pass.
        SteadyCase{"Key56Tone",
                   [](Voice& v) {
                       setKey56Tone(v, 50880 - 200, 10);  // 1.06 s
                       setCurveSetAndExtraMode(v);
                   },
                   1e-6f},
        // Before 0.16 s it adds zeros while its oscillator turns, beside the onset side
        // window; the same reaching 0.16 s inside the second pass (the passes from there
        // on run frame by frame).
        SteadyCase{"Key56ToneBeforeItsOnset",
                   [](Voice& v) {
                       setKey56Tone(v, 2400, 0);
                       v.key56SideDepth = 0.3f;
                       v.key56LevelBoost = 0.02f;
                       v.keyStageFrame = 2400;
                   }},
        SteadyCase{"Key56ToneReachingItsOnset", [](Voice& v) { setKey56Tone(v, 7680 - 200, 0); }},
        // Key 56's onset side window narrowing the channels until 0.12 s (inside the
        // third pass), after extra modes.
        SteadyCase{"OnsetSideWindow",
                   [](Voice& v) {
                       v.key = 56;
                       v.key56SideDepth = 0.3f;
                       v.key56LevelBoost = 0.02f;
                       v.keyStageFrame = 5760 - 300;
                       setRampingExtraModes(v);
                       v.extraModeAge = 48000;
                   }},
        // The low keys' bank adding to the channels through the end of its 60 ms (inside
        // the third pass), alone and after extra modes, before a channel gain curve.
        SteadyCase{"LowKeyBank", [](Voice& v) { setLowKeyBank(v); }},
        SteadyCase{"LowKeyBankBetweenExtraModesAndGains",
                   [](Voice& v) {
                       setLowKeyBank(v);
                       v.keyHeld = 1;
                       setCurveSetAndExtraMode(v);
                   },
                   1e-6f},
        // Key 59 sends its output to the resonator bus.
        SteadyCase{"ResonatorSend",
                   [](Voice& v) {
                       v.key = 59;
                       v.panCos = 0.96f;
                       v.panSin = -0.28f;
                   }},
        // The onset boost falling along its smoothstep and ending inside the third pass,
        // after decay shaping and pan, on what key 59 sends to the resonator bus.
        SteadyCase{"OnsetBoost",
                   [](Voice& v) {
                       v.key = 59;
                       v.ageFrames = 2160 - 300;
                       v.layerParams[0] = 4.0f;
                       v.layerParams[1] = -2.0f;
                       v.panCos = 0.96f;
                       v.panSin = 0.28f;
                   }},
        // The onset boost leaving its hold (15 ms) inside the second pass: its held value,
        // taken once, then its smoothstep.
        SteadyCase{"OnsetBoostLeavesItsHold",
                   [](Voice& v) {
                       v.ageFrames = 720 - 200;
                       v.layerParams[0] = 5.0f;
                   }},
        // The onset boost from the note's start, over the pair's stages (one of which
        // widens it) and band processors.
        SteadyCase{"OnsetBoostOverPairStagesAndBands",
                   [](Voice& v) {
                       v.ageFrames = 0;
                       v.layerParams[0] = 6.0f;
                       v.key95Velocity = 100.0f;
                       v.keyHeld = 1;
                       setWidthCurve(v);
                   },
                   1e-6f},
        // The onset ramp fading two partials' mix weights, ending inside the third pass:
        // their terms are added apart from the bank's sums.
        SteadyCase{"OnsetRampOfPartialMixes",
                   [](Voice& v) { setOnsetRamp(v); },
                   1e-6f},
        // The same beside a tracked stage on another partial: the ramp's partials turn
        // apart from the bank and the stage runs on the whole pass's sums; the same beside
        // one that weighs a partial of the ramp (the first loop then runs the stage and
        // the ramp's fade frame by frame, turning the bank in each frame), and beside
        // marks one of whose gains steps.
        SteadyCase{"OnsetRampBesideATrackedStage",
                   [](Voice& v) {
                       setOnsetRamp(v);
                       setKey89Window(v);
                   },
                   1e-6f},
        SteadyCase{"OnsetRampUnderATrackedStage",
                   [](Voice& v) {
                       setOnsetRamp(v);
                       setKey89Window(v);
                       v.key89Partial = 5;
                   },
                   1e-6f},
        // The first loop running the stages on the sums frame by frame, with partial state
        // stages that change partials in it: the treble window opening in the first pass,
        // a delayed decay change in the second, and the onset ramp's fade throughout.
        SteadyCase{"PartialChangesAroundStagesOnTheSums",
                   [](Voice& v) {
                       setOnsetRamp(v);
                       setKey89Window(v);
                       v.key89Partial = 5;
                       v.trebleExtraCountdown = 60;
                       v.trebleExtraFirst = 3;
                       v.trebleExtraEnd = 8;
                       v.delayedDecayCountdown = 200;
                       v.delayedDecayCount = 2;
                       v.delayedDecayPartials[0] = 2;
                       v.delayedDecayPartials[1] = 7;
                       v.delayedDecayFactor = 0.999f;
                   },
                   1e-6f},
        // Key 60's pair on its age counter (a pre-gain stage that does not fold) after a
        // stage on the sums, both in the first loop: the counter steps in each frame, as
        // the partial state stages step it, through the pair's swell (from 65 ms).
        SteadyCase{"Key60PairAfterAStageOnTheSums",
                   [](Voice& v) {
                       v.key = 60;
                       setKey89Window(v);
                       v.key60Partials[0] = 1;
                       v.key60Partials[1] = 6;
                       v.key60AgeFrames = static_cast<int32_t>(0.065 * 48000) - 150;
                       v.key60Depth = 0.6f;
                   },
                   1e-6f},
        SteadyCase{"OnsetRampBesideSteppingMarks",
                   [](Voice& v) {
                       setOnsetRamp(v);
                       v.keyHeld = 1;
                       setTwoMarks(v, 3, 6, 1.4f, 0.8f);
                       v.markGainStep[0] = 0.999f;
                   },
                   1e-6f},
        // Refreshing marks (key 36's on another key), one on a partial of the ramp: its
        // gain in the bank changes at the refreshes listed inside the passes.
        SteadyCase{"OnsetRampOfRefreshingMarks",
                   [](Voice& v) {
                       setKey36Marks(v);
                       v.key = 48;
                       v.markPartialIndex[1] = 5;
                       v.markTimer = 48000 - 1000;
                       v.markHeldFrames = 48000 - 1000;
                       setOnsetRamp(v);
                   },
                   1e-6f},
        // The same with marks folded into the bank's gains, one on a partial of the ramp.
        SteadyCase{"OnsetRampOfFoldedMarks",
                   [](Voice& v) {
                       setOnsetRamp(v);
                       setTwoMarks(v, 2, 6, 1.3f, 0.7f);
                   },
                   1e-6f},
        // Extra modes while their onset ramps rise: the early one through the first
        // pass into the third, the late one from the third on (split after two modes).
        SteadyCase{"ExtraModesEarlyRamp",
                   [](Voice& v) {
                       setRampingExtraModes(v);
                       v.extraModeAge = 10;
                   }},
        SteadyCase{"ExtraModesLateRamp",
                   [](Voice& v) {
                       setRampingExtraModes(v);
                       v.extraModeAge = 2640 - 270;
                   }},
        // A state that is not a number: the voice is freed at the end of its pass.
        SteadyCase{"NotFinite",
                   [](Voice& v) {
                       v.stateRe[3] = std::numeric_limits<float>::quiet_NaN();
                       v.layerParams[1] = 2.0f;
                   }}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The voices of one pass share the onset boost's shape at the ages they have in common:
// voices struck together, one struck a little later whose boost ends inside the pass
// with theirs (its ages among theirs), others whose ages reach past them, each with a
// boost of its own, render steady as frame by frame, bit for bit, pass after pass.
TEST(SteadyOnsetBoostTest, VoicesOfOnePassRenderAsFrameByFrame) {
    ScopedFlushDenormals flushDenormals;
    constexpr int kVoices = 7;
    const int32_t ages[kVoices] = {0, 0, 2160 - 100, 2160 - 60, 2160 - 100, 700, 650};
    const auto makeEngine = [&] {
        auto engine = std::make_unique<PianoEngine>();
        engine->prepare(kRate);
        for (int slot = 0; slot < kVoices; ++slot) {
            Voice& voice = addVoice(*engine, slot, 40 + slot);
            for (int k = 0; k < 4; ++k) {
                setPartial(voice, k, {0.1 / (k + 1), 0.02 * k}, 0.9995, 0.013 * (k + slot + 1), 0.5f, 0.3f, 0.2f);
            }
            voice.damperEngaged = 0;
            voice.restrikeLevel = 1.0f;
            voice.voiceGain = 1.0f;
            voice.ageFrames = ages[slot];
            voice.layerParams[0] = 3.0f + 0.5f * static_cast<float>(slot);
        }
        return engine;
    };
    auto steady = makeEngine();
    auto frameByFrame = makeEngine();
    for (int n = 0; n < 4; ++n) {
        std::vector<float> out[2][2];
        PianoEngine* engines[2] = {steady.get(), frameByFrame.get()};
        for (int e = 0; e < 2; ++e) {
            out[e][0].assign(kMaxChunkFrames, 0.0f);
            out[e][1].assign(kMaxChunkFrames, 0.0f);
            auto pass = std::make_unique<RenderPass>();
            pass->framesOnly = e == 1;
            renderPassVoices(*engines[e], *pass, out[e][0].data(), out[e][1].data(), kMaxChunkFrames);
        }
        for (int side = 0; side < 2; ++side) {
            ASSERT_EQ(std::memcmp(out[0][side].data(), out[1][side].data(), kMaxChunkFrames * sizeof(float)), 0)
                << "pass " << n << " side " << side;
        }
    }
    for (int slot = 0; slot < kVoices; ++slot) {
        EXPECT_EQ(std::memcmp(&steady->voices[slot], &frameByFrame->voices[slot], sizeof(Voice)), 0) << slot;
    }
}

// --- Stages run apart from the frames ---------------------------------------------------

// A struck voice (frame by frame) whose extra modes are turned ahead through the pass and
// whose damped modes run after its frames (their damper acts, on a pole that holds)
// renders, and leaves its record, as one whose frames run both themselves: the
// reference's damper timer, which runs on far past the pass, keeps them there. Freed
// while struck, after the contact, and not at all.
TEST_F(RenderBlockTest, StagesRunApartFromTheFramesSoundAsTheirFrames) {
    struct Case {
        const char* name;
        float stealStrength;
        int freed;  // 0: not, 1: while struck, 2: after the contact
    };
    for (const Case& c : {Case{"FreedWhileStruck", 9e-7f, 1}, Case{"FreedAfterTheContact", 2.4e-6f, 2},
                          Case{"NotFreed", 1.0f, 0}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        Voice& voice = addStruckVoice(0, 40);
        voice.stealStrength = c.stealStrength;
        voice.levelDecay = 0.99f;
        voice.layerParams[1] = 0.0f;  // no decay shaping (a damper timer changes its steps)
        voice.restrikeLevel = 0.8f;
        setRampingExtraModes(voice);
        voice.extraModeAge = 100;
        setDampedModes(voice, 3, 200, 0.9999);
        setDamperOnPartialZero(voice);

        auto reference = std::make_unique<PianoEngine>();
        reference->prepare(kRate);
        copyVoice(reference->voices[0], voice);
        reference->voices[0].damperTimers[2] = 100000;

        const auto renderPass = [](PianoEngine& e, std::vector<float>& l, std::vector<float>& r) {
            auto pass = std::make_unique<RenderPass>();
            l.assign(kMaxChunkFrames, 0.0f);
            r.assign(kMaxChunkFrames, 0.0f);
            renderPassVoices(e, *pass, l.data(), r.data(), kMaxChunkFrames);
            return pass;
        };
        std::vector<float> expectedLeft;
        std::vector<float> expectedRight;
        const auto expectedPass = renderPass(*reference, expectedLeft, expectedRight);
        const auto pass = renderPass(*engine, left, right);

        Voice& expected = reference->voices[0];
        EXPECT_EQ(voice.key == -1, c.freed != 0);
        if (c.freed != 0) {
            EXPECT_EQ(voice.onsetDelay > 0, c.freed == 1);
        }
        EXPECT_GT(expected.damperTimers[2], 100000 - kMaxChunkFrames - 1);
        expected.damperTimers[2] = 0;
        EXPECT_EQ(std::memcmp(&voice, &expected, sizeof(Voice)), 0);
        EXPECT_EQ(std::memcmp(left.data(), expectedLeft.data(), kMaxChunkFrames * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(right.data(), expectedRight.data(), kMaxChunkFrames * sizeof(float)), 0);
        const RenderBuses& buses = pass->renderBuses;
        const RenderBuses& expectedBuses = expectedPass->renderBuses;
        EXPECT_EQ(std::memcmp(buses.dampedModeBusLeft, expectedBuses.dampedModeBusLeft, sizeof(buses.dampedModeBusLeft)), 0);
        EXPECT_EQ(std::memcmp(buses.dampedModeBusRight, expectedBuses.dampedModeBusRight, sizeof(buses.dampedModeBusRight)),
                  0);
    }
}

// --- Frames in two loops ----------------------------------------------------------------

// Renders a pass of `frames` frames of both engines, `twoLoops` as the renderer does and
// `oneLoop` with every stage of a frame before the next, and holds the first to the second:
// the same samples, buses, hammer inputs, voice record (slot 0) and memos of the stages on
// the pair, bit for bit.
void expectPassAsInOneLoop(PianoEngine& twoLoops, PianoEngine& oneLoop, int32_t frames) {
    PianoEngine* engines[2] = {&twoLoops, &oneLoop};
    std::vector<float> out[2][2];
    std::unique_ptr<RenderPass> passes[2];
    for (int e = 0; e < 2; ++e) {
        out[e][0].assign(kMaxChunkFrames, 0.0f);
        out[e][1].assign(kMaxChunkFrames, 0.0f);
        passes[e] = std::make_unique<RenderPass>();
        passes[e]->framesInOneLoop = e == 1;
        renderPassVoices(*engines[e], *passes[e], out[e][0].data(), out[e][1].data(), frames);
    }
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(std::memcmp(out[0][c].data(), out[1][c].data(), kMaxChunkFrames * sizeof(float)), 0) << "channel " << c;
    }
    ASSERT_EQ(std::memcmp(&passes[0]->renderBuses, &passes[1]->renderBuses, sizeof(RenderBuses)), 0);
    ASSERT_EQ(std::memcmp(twoLoops.lowModeInput, oneLoop.lowModeInput, sizeof(twoLoops.lowModeInput)), 0);
    ASSERT_EQ(std::memcmp(twoLoops.bodyExcitation, oneLoop.bodyExcitation, sizeof(twoLoops.bodyExcitation)), 0);
    ASSERT_EQ(std::memcmp(&twoLoops.voices[0], &oneLoop.voices[0], sizeof(Voice)), 0);
    ASSERT_EQ(std::memcmp(&twoLoops.pairStageExp2, &oneLoop.pairStageExp2, sizeof(PairStageExp2)), 0);
}

// Real notes across the keyboard, struck with the pedal down (harmonic-mode sends) and up
// (resonator blocks), render their frames in two loops where their channel pairs can be
// formed over the frames afterwards, as in one. Each note held, and released after a
// first short pass, and with its level estimate lowered so that it is freed while struck,
// or after the contact.
TEST_F(RenderBlockTest, RealNotesInTwoLoopsRenderAsInOneLoop) {
    const auto strike = [](PianoEngine& e, int32_t key, float velocity, bool pedal, float level) {
        e.prepare(kRate);
        if (pedal) e.applyController(64, 1.0f);
        e.noteOn(key, -1, 0, velocity);
        for (Voice& v : e.voices) {
            if (v.key >= 0 && level > 0.0f) v.stealStrength = level;
        }
    };
    int twoLoopVoices = 0;
    int modesAfterFrames = 0;  // ...whose extra modes add to the kept channels after the frames
    int bankAfterFrames = 0;   // ...and whose low keys' bank does (with their modes if any)
    int freedStruck = 0;
    int freedAfter = 0;
    for (int32_t key = 21; key <= 108; key += 4) {
      for (const bool pedal : {true, false}) {
        for (const float velocity : {0.3f, 0.6f, 0.9f}) {
            // 0: as struck; else just above the silence level, by less or more.
            for (const float level : {0.0f, kSilenceLevel * 1.0002f, kSilenceLevel * 1.03f}) {
                for (const bool released : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "key " << key << (pedal ? " pedal" : "") << " velocity "
                                                      << velocity << " level " << level
                                                      << (released ? " released" : ""));
                    auto engines = std::make_unique<PianoEngine[]>(2);
                    strike(engines[0], key, velocity, pedal, level);
                    strike(engines[1], key, velocity, pedal, level);
                    const Voice& voice = engines[1].voices[0];
                    ASSERT_EQ(voice.key, key);
                    if ((usesCrossfeedAndGainStages(voice, kRate) || usesPairStages(voice) ||
                         usesLateGainStages(voice)) &&
                        voice.quadratureBands.enabled == 0) {
                        ++twoLoopVoices;
                        const bool lowKeyBank = voice.lowKeyBank.frame >= 0;
                        if (onlyLowKeyBankFollowsExtraModes(voice) &&
                            (voice.extraModeCount == 0 || extraModesTurnAhead(voice, kRate, kMaxChunkFrames))) {
                            modesAfterFrames += voice.extraModeCount != 0 && !lowKeyBank ? 1 : 0;
                            bankAfterFrames += lowKeyBank ? 1 : 0;
                        }
                    }
                    for (int p = 0; p < 4 && voice.key >= 0; ++p) {
                        SCOPED_TRACE(::testing::Message() << "pass " << p);
                        if (p == 1 && released) {
                            engines[0].noteOff(key, -1, 0);
                            engines[1].noteOff(key, -1, 0);
                        }
                        expectPassAsInOneLoop(engines[0], engines[1], p == 0 ? 40 : kMaxChunkFrames);
                        if (voice.key < 0) ++(voice.onsetDelay > 0 ? freedStruck : freedAfter);
                    }
                }
            }
        }
      }
    }
    // The table reaches the two-loop form, and frees voices both in and after the contact.
    EXPECT_GT(twoLoopVoices, 40);
    EXPECT_GT(modesAfterFrames, 10);
    EXPECT_GT(bankAfterFrames, 10);
    EXPECT_GT(freedStruck, 0);
    EXPECT_GT(freedAfter, 0);
}

// Real notes in two loops whose onset boost ends inside a run: their age set short of the
// window's end by less than the first pass, by more, and past the contact. Key 59 also
// sends its output pairs to the resonator bus; the others pan. Each renders as in one loop.
TEST_F(RenderBlockTest, OnsetBoostEndingInTwoLoopsRendersAsInOneLoop) {
    int twoLoopVoices = 0;
    int sendingVoices = 0;
    for (const int32_t key : {41, 57, 59, 73}) {
        for (const int32_t framesLeft : {25, 110, 300}) {
            SCOPED_TRACE(::testing::Message() << "key " << key << " boost frames left " << framesLeft);
            auto engines = std::make_unique<PianoEngine[]>(2);
            for (int e = 0; e < 2; ++e) {
                engines[e].prepare(kRate);
                engines[e].applyController(64, 1.0f);
                engines[e].noteOn(key, -1, 0, 0.7f);
                engines[e].voices[0].ageFrames = static_cast<int32_t>(kRate * 0.045) - framesLeft;
            }
            const Voice& voice = engines[1].voices[0];
            ASSERT_EQ(voice.key, key);
            if ((usesCrossfeedAndGainStages(voice, kRate) || usesPairStages(voice) || usesLateGainStages(voice)) &&
                voice.quadratureBands.enabled == 0) {
                ++twoLoopVoices;
                sendingVoices += key == 59 ? 1 : 0;
            }
            for (int p = 0; p < 4 && voice.key >= 0; ++p) {
                SCOPED_TRACE(::testing::Message() << "pass " << p);
                expectPassAsInOneLoop(engines[0], engines[1], p == 0 ? 40 : kMaxChunkFrames);
            }
        }
    }
    EXPECT_GT(twoLoopVoices, 6);
    EXPECT_GT(sendingVoices, 0);
}

// Partial 0's decay changed 30 frames in, beside damped modes and an onset level on the
// pair.
void setDecayChangeOfPartialZeroAndDampedModes(Voice& v) {
    v.perEntryDecayCountdown = 30;
    v.perEntryDecayCount = 1;
    v.perEntryDecayPartials[0] = 0;
    v.perEntryDecayFactors[0] = 0.995f;
    setDampedModes(v, 3, 200, 0.9999);
    v.onsetLevelCounter = 0;
    v.onsetLevelTime = 0.01;
    v.onsetLevelDb = 4.0;
}

// Struck voices whose channel pairs take every kind of value a frame hands on: a
// crossfeed, gain product start values other than 1 (key 37's sets) and release fades
// that move (key 57's pair boost, released), with gain stages before and after the voice
// gain; and a decay change of partial 0 in the frames, whose pole the damped modes follow
// while its damper acts (then every stage of a frame runs before the next frame), and
// with the damper lifted. A first short pass leaves the contact to end inside the next,
// whose frames after it run as a second run.
TEST_F(RenderBlockTest, StagesOnTheChannelPairInTwoLoopsRenderAsInOneLoop) {
    struct Case {
        const char* name;
        void (*configure)(Voice&);
    };
    const Case cases[] = {
        {"Key57PairBoostReleasedWithCrossfeed",
         [](Voice& v) {
             setKey57PairBoost(v, 0);
             v.keyHeld = 0;
             v.key69WidthFrames = 500;
             v.key69WidthDepth = 0.6f;
             v.onsetLevelCounter = 0;
             v.onsetLevelTime = 0.01;
             v.onsetLevelDb = 4.0;
         }},
        {"Key37SetsWithOnsetRampAndSideBoost",
         [](Voice& v) {
             setKey37Sets(v);
             v.key37Frame = 24000 - 100;  // its curve passes a point 0.5 s in
             v.onsetCountdown = 300;
             v.onsetGainRampFrames = 200;
             v.onsetGain = 0.5f;
             v.onsetGainStep = 0.002f;
             v.sideBoostCounter = 0;
             v.sideBoostDb = 3.0;
         }},
        {"DecayChangeOfPartialZeroUnderItsDamper",
         [](Voice& v) {
             setDecayChangeOfPartialZeroAndDampedModes(v);
             setDamperOnPartialZero(v);
         }},
        {"DecayChangeOfPartialZeroWithTheDamperLifted", setDecayChangeOfPartialZeroAndDampedModes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engines = std::make_unique<PianoEngine[]>(2);
        for (int e = 0; e < 2; ++e) {
            engines[e].prepare(kRate);
            c.configure(kiro::addStruckVoice(engines[e], 0, 40));
        }
        const Voice& voice = engines[1].voices[0];
        int32_t contactEnd = -1;
        for (int p = 0; p < 4; ++p) {
            SCOPED_TRACE(::testing::Message() << "pass " << p);
            const bool struck = voice.onsetDelay > 0;
            expectPassAsInOneLoop(engines[0], engines[1], p == 0 ? 20 : kMaxChunkFrames);
            if (struck && voice.onsetDelay <= 0) contactEnd = p;
        }
        // The contact ends inside a pass after the first, in the frame-by-frame path.
        EXPECT_GE(contactEnd, 1);
    }
}

} // namespace
} // namespace kiro
