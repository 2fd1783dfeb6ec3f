// The band processors of a voice's frame (harmonic-mode banks, damped modes, resonator
// block, key-95 curve) and the late decay set, on real notes from note-on whose stage is
// checked or switched on, against the formulas of each stage.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <string>

#include "engine/band_stages.h"
#include "engine/dsp_math.h"
#include "engine/harmonic_modes.h"
#include "engine/partial_bank.h"
#include "engine/piano_engine.h"
#include "engine/render_pass.h"

namespace kiro {
namespace {

constexpr double kRate = 48000.0;
constexpr double kC2 = 0.1660964047520824;  // dB to a power-of-two exponent

class BandStagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedCsr = _mm_getcsr();
        _mm_setcsr(savedCsr | 0x8040);
        engine = std::make_unique<PianoEngine>();
        engine->prepare(kRate);
        pass = std::make_unique<RenderPass>();
    }
    void TearDown() override { _mm_setcsr(savedCsr); }

    // A real note; velocity on the 0..127 scale (Touch 0.5 keeps it as curvedVelocity127).
    Voice& play(int32_t key, double velocity127) {
        engine->noteOn(key, key, 0, static_cast<float>(velocity127 / 127.0));
        for (Voice& v : engine->voices) {
            if (v.key == key) return v;
        }
        ADD_FAILURE() << "no voice for key " << key;
        return engine->voices[0];
    }

    // One pass of the voices (no master stage): the buses stay readable in *pass.
    void renderVoices(int32_t frames) { renderPassVoices(*engine, *pass, left, right, frames); }

    std::unique_ptr<PianoEngine> engine;
    std::unique_ptr<RenderPass> pass;
    float left[kMaxChunkFrames] = {};
    float right[kMaxChunkFrames] = {};
    unsigned savedCsr = 0;
};

bool allZero(const float* bus) {
    for (int i = 0; i < kMaxChunkFrames; ++i) {
        if (bus[i] != 0.0f) return false;
    }
    return true;
}

// ---- Harmonic-mode banks ------------------------------------------------------------------

TEST(HarmonicModeTables, KeepTheMeasuredStartsAndTheirRange) {
    const float side[4] = {0.783f, 3.951f, 0.041f, -1.83f};
    const float mid[4] = {-4.412f, -0.984f, 0.309f, 2.763f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(kSideModeGains[0][0][i], side[i]);
        EXPECT_EQ(kMidModeGains[0][0][i], mid[i]);
    }
    for (int m = 0; m < kHarmonicModeTableModes; ++m) {
        for (int e = 0; e < kHarmonicModeTablePoints; ++e) {
            for (int i = 0; i < HarmonicModes::kModes; ++i) {
                EXPECT_LE(std::fabs(kSideModeGains[m][e][i]), 12.0f);
                EXPECT_LE(std::fabs(kMidModeGains[m][e][i]), 12.0f);
                if (m > 0) {
                    EXPECT_EQ(kMidModeGains[m][e][i], 0.0f);
                }
            }
        }
    }
}

TEST_F(BandStagesTest, BankThatIsOffReturnsZeroAndStaysUntouched) {
    Voice& voice = play(60, 90);
    ASSERT_EQ(voice.sideModes.mode, -1);
    const HarmonicModes before = voice.sideModes;
    EXPECT_EQ(renderHarmonicModes(voice.sideModes, kSideModeGains, 0.5f, 1.0f), 0.0f);
    EXPECT_EQ(std::memcmp(&before, &voice.sideModes, sizeof(HarmonicModes)), 0);

    // A bank with level 0 is off too.
    Voice& quiet = play(54, 20);
    ASSERT_EQ(quiet.midModes.mode, 0);
    ASSERT_EQ(quiet.midModes.level, 0.0);
    const HarmonicModes quietBefore = quiet.midModes;
    EXPECT_EQ(renderHarmonicModes(quiet.midModes, kMidModeGains, 0.5f, 1.0f), 0.0f);
    EXPECT_EQ(std::memcmp(&quietBefore, &quiet.midModes, sizeof(HarmonicModes)), 0);
}

TEST_F(BandStagesTest, FirstFrameOfABankIsSilentButRingsItsModes) {
    HarmonicModes& modes = play(54, 64).midModes;
    ASSERT_EQ(modes.mode, 0);
    EXPECT_EQ(renderHarmonicModes(modes, kMidModeGains, 0.25f, 1.0f), 0.0f);  // t = 0
    EXPECT_EQ(modes.frameCount, 1);
    EXPECT_NEAR(modes.smoothedSustain, modes.sustainCoef, 1e-15);
    EXPECT_NEAR(modes.gains[0], std::pow(10.0, -4.412 / 20.0) - 1.0, 1e-6);
    for (int i = 0; i < HarmonicModes::kModes; ++i) {
        EXPECT_NEAR(modes.re[i], 0.25 * modes.inputGain, 1e-15);
        EXPECT_EQ(modes.im[i], 0.0);
    }
}

TEST_F(BandStagesTest, BankOutputFollowsTheGainCurveAndTheSustain) {
    HarmonicModes& modes = play(54, 64).sideModes;
    ASSERT_EQ(modes.mode, 1);
    // 0.24 s: a refresh frame between the first two points (f = 0.6); full fade-in.
    modes.frameCount = 11520;
    modes.smoothedSustain = 1.0;
    for (int i = 0; i < HarmonicModes::kModes; ++i) {
        modes.re[i] = 0.01 * (i + 1);
        modes.im[i] = -0.02 * i;
    }
    const HarmonicModes before = modes;
    const float input = 0.3f;
    const float out = renderHarmonicModes(modes, kSideModeGains, input, 1.0f);

    double expected = 0.0;
    for (int i = 0; i < HarmonicModes::kModes; ++i) {
        const double db = kSideModeGains[1][0][i] + (kSideModeGains[1][1][i] - kSideModeGains[1][0][i]) * 0.6;
        const double gain = std::exp2(db * kC2) - 1.0;
        EXPECT_NEAR(modes.gains[i], gain, 1e-9) << i;
        const double re = before.poleCos[i] * before.re[i] - before.poleSin[i] * before.im[i] + input * before.inputGain;
        expected += 2.0 * re * gain;
    }
    EXPECT_NEAR(out, expected * before.level, 1e-6);

    // Gains are only refreshed every 32 frames: the next frame keeps them.
    const double kept = modes.gains[3];
    modes.gains[3] = 0.5;
    renderHarmonicModes(modes, kSideModeGains, input, 1.0f);
    EXPECT_EQ(modes.gains[3], 0.5);
    (void)kept;
}

// Runs of frames (the modes turned through the run, then each frame's sum) against the
// same frames one at a time: the bus and the bank bit for bit, over runs that start on
// and between gain refreshes, through the fade-in and past the last gain point, with the
// pedal moving.
TEST_F(BandStagesTest, BankRunsMatchFrameAfterFrameBitForBit) {
    const HarmonicModes struck = play(54, 90).sideModes;
    ASSERT_EQ(struck.mode, 1);
    constexpr int32_t kRuns[] = {128, 1, 77, 31, 128, 64, 3, 33};
    for (const int32_t startFrame : {0, 5000, 71990}) {
        HarmonicModes runs = struck;
        runs.frameCount = startFrame;
        HarmonicModes frames = runs;
        int32_t i = 0;
        for (const int32_t length : kRuns) {
            float input[kMaxChunkFrames];
            float sustain[kMaxChunkFrames];
            float bus[kMaxChunkFrames];
            float expected[kMaxChunkFrames];
            for (int32_t f = 0; f < length; ++f, ++i) {
                input[f] = static_cast<float>(0.3 * std::sin(0.031 * i) + 0.05 * std::sin(0.4 * i));
                sustain[f] = i % 300 < 150 ? 1.0f : 0.2f;
                bus[f] = expected[f] = 0.001f * static_cast<float>(f % 3);
                expected[f] += renderRingingHarmonicModes(frames, kSideModeGains, input[f], sustain[f]);
            }
            addRingingHarmonicModeFrames(runs, kSideModeGains, input, sustain, bus, length);
            ASSERT_EQ(std::memcmp(bus, expected, length * sizeof(float)), 0) << startFrame << " " << length;
        }
        EXPECT_EQ(std::memcmp(&runs, &frames, sizeof(HarmonicModes)), 0) << startFrame;
    }
}

// The four-wide turn against the two-wide one: the same states, follower and terms bit
// for bit.
TEST_F(BandStagesTest, BankTurnsAgreeAcrossVectorWidths) {
    if (!partialBankRunsAvx2()) {
        GTEST_SKIP() << "no AVX2 on this machine";
    }
    HarmonicModes& modes = play(53, 100).sideModes;
    ASSERT_EQ(modes.mode, 0);
    modes.gains[5] = 0.7;
    float input[HarmonicModeRun::kMaxFrames];
    float sustain[HarmonicModeRun::kMaxFrames];
    for (int32_t i = 0; i < HarmonicModeRun::kMaxFrames; ++i) {
        input[i] = static_cast<float>(0.2 * std::cos(0.05 * i));
        sustain[i] = i < 40 ? 1.0f : 0.0f;
    }
    auto two = std::make_unique<HarmonicModeRun>();
    two->input = input;
    two->sustain = sustain;
    for (int m = 0; m < HarmonicModes::kModes; ++m) {
        two->re[m] = 0.01 * m;
        two->im[m] = -0.003 * m;
    }
    two->smoothedSustain = 0.5;
    std::fill(std::begin(two->smoothedSustains), std::end(two->smoothedSustains), 0.0);
    for (auto& row : two->terms) std::fill(std::begin(row), std::end(row), 0.0);
    auto four = std::make_unique<HarmonicModeRun>(*two);
    turnHarmonicModesSse(modes, *two, 0, 50);
    turnHarmonicModesSse(modes, *two, 50, 128);
    turnHarmonicModesAvx(modes, *four, 0, 50);
    turnHarmonicModesAvx(modes, *four, 50, 128);
    EXPECT_EQ(std::memcmp(two->re, four->re, sizeof(two->re)), 0);
    EXPECT_EQ(std::memcmp(two->im, four->im, sizeof(two->im)), 0);
    EXPECT_EQ(two->smoothedSustain, four->smoothedSustain);
    EXPECT_EQ(std::memcmp(two->smoothedSustains, four->smoothedSustains, sizeof(two->smoothedSustains)), 0);
    EXPECT_EQ(std::memcmp(two->terms, four->terms, sizeof(two->terms)), 0);
    EXPECT_NE(four->terms[127][5], 0.0);
    // The terms' sums, over runs whose ends fall in each place of the wider form's blocks.
    for (const int32_t frames : {128, 77, 12, 7, 1}) {
        double pairs[HarmonicModeRun::kMaxFrames];
        double quads[HarmonicModeRun::kMaxFrames];
        sumHarmonicModeTermsSse(four->terms, pairs, frames);
        sumHarmonicModeTermsAvx(four->terms, quads, frames);
        EXPECT_EQ(std::memcmp(pairs, quads, frames * sizeof(double)), 0) << frames;
    }
}

TEST_F(BandStagesTest, BanksSendToTheirBusesOnlyWithTheSustainPedal) {
    play(54, 64);
    engine->sustainValue = 1.0f;
    for (int block = 0; block < 80; ++block) renderVoices(kMaxChunkFrames);  // past 0.15 s
    EXPECT_FALSE(allZero(pass->renderBuses.sideModeBus));
    EXPECT_FALSE(allZero(pass->renderBuses.midModeBus));

    engine->prepare(kRate);
    play(54, 64);
    engine->sustainValue = 0.0f;
    for (int block = 0; block < 80; ++block) renderVoices(kMaxChunkFrames);
    EXPECT_TRUE(allZero(pass->renderBuses.sideModeBus));
    EXPECT_TRUE(allZero(pass->renderBuses.midModeBus));
}

// ---- Damped modes ---------------------------------------------------------------------------

TEST_F(BandStagesTest, DampedModesRingOntoTheirBusesWithA10MsFadeIn) {
    const Voice& voice = play(72, 100);
    ASSERT_EQ(voice.dampedModeCount, 5);
    const Voice start = voice;
    renderVoices(kMaxChunkFrames);
    for (int n = 0; n < kMaxChunkFrames; ++n) {
        const double fade = std::min(100.0 * n / kRate, 1.0);
        std::complex<double> l = 0.0;
        std::complex<double> r = 0.0;
        for (int i = 0; i < start.dampedModeCount; ++i) {
            const std::complex<double> state =
                std::pow(std::complex<double>(start.dampedModeCos[i], start.dampedModeSin[i]), n);
            l += state * std::complex<double>(start.dampedModeGains[i][0][0], start.dampedModeGains[i][0][1]);
            r += state * std::complex<double>(start.dampedModeGains[i][1][0], start.dampedModeGains[i][1][1]);
        }
        const double scale = 1e-6 + 1e-4 * std::fabs(l.real() * fade);
        EXPECT_NEAR(pass->renderBuses.dampedModeBusLeft[n], l.real() * fade, scale) << n;
        EXPECT_NEAR(pass->renderBuses.dampedModeBusRight[n], r.real() * fade, 1e-6 + 1e-4 * std::fabs(r.real() * fade))
            << n;
    }
    EXPECT_EQ(voice.dampedModeFrame, kMaxChunkFrames);
}

TEST_F(BandStagesTest, DampedModesDecayWithPartialZeroWhileTheDamperActs) {
    Voice& voice = play(66, 80);
    ASSERT_GT(voice.dampedModeCount, 0);
    voice.rotReBase[0] = 0.8f;
    voice.rotImBase[0] = 0.6f;
    voice.rotRe[0] = 0.4f;  // half the undamped radius
    voice.rotIm[0] = 0.3f;
    struct Case {
        uint8_t engaged;
        double decay;
    };
    for (const Case c : {Case{0, 1.0}, Case{1, 0.5}}) {
        Voice copy = voice;
        copy.damperEngaged = c.engaged;
        copy.dampedModeRe[1] = 0.3;
        copy.dampedModeIm[1] = -0.2;
        renderDampedModes(copy, pass->renderBuses, 0, kRate);
        const double cs = copy.dampedModeCos[1];
        const double sn = copy.dampedModeSin[1];
        EXPECT_NEAR(copy.dampedModeRe[1], (cs * 0.3 + sn * 0.2) * c.decay, 1e-7) << int(c.engaged);
        EXPECT_NEAR(copy.dampedModeIm[1], (cs * -0.2 + sn * 0.3) * c.decay, 1e-7) << int(c.engaged);
    }
}

// The damped modes' frame written out one mode at a time: each mode's addition to each
// bus, faded, as a float onto the bus in mode order, then its turn.
void referenceDampedModeFrame(Voice& voice, float& left, float& right, double fade, double decay) {
    for (int m = 0; m < voice.dampedModeCount; ++m) {
        const double re = voice.dampedModeRe[m];
        const double im = voice.dampedModeIm[m];
        const auto& g = voice.dampedModeGains[m];
        left += static_cast<float>((re * g[0][0] - im * g[0][1]) * fade);
        right += static_cast<float>((re * g[1][0] - im * g[1][1]) * fade);
        const double c = voice.dampedModeCos[m];
        const double s = voice.dampedModeSin[m];
        voice.dampedModeRe[m] = (c * re - s * im) * decay;
        voice.dampedModeIm[m] = (c * im + s * re) * decay;
    }
    voice.dampedModeFrame += 1;
}

// Runs of frames (states turned through the run, then added mode after mode) and single
// frames against the frame written out: the buses and the modes bit for bit, for every
// mode count, short and long runs (with frames left over past whole vectors of four),
// fading in or faded, with the damper off or acting.
TEST_F(BandStagesTest, DampedModeRunsMatchFrameAfterFrameBitForBit) {
    const Voice& struck = play(72, 100);
    ASSERT_EQ(struck.dampedModeCount, 5);
    struct Case {
        int32_t modes;
        int32_t frames;
        int32_t age;
        uint8_t damperEngaged;
    };
    const Case cases[] = {{5, 128, 0, 0},   {5, 128, 400, 1}, {5, 64, 9000, 0}, {5, 7, 9000, 0},
                          {5, 8, 300, 1},   {4, 77, 450, 0},  {3, 128, 9000, 1}, {2, 1, 20, 0},
                          {1, 128, 9000, 0}, {5, 11, 9000, 1}, {5, 10, 100, 0}};
    for (const Case c : cases) {
        Voice runs = struck;
        runs.dampedModeCount = c.modes;
        runs.dampedModeFrame = c.age;
        runs.damperEngaged = c.damperEngaged;
        runs.rotRe[0] = runs.rotReBase[0] * 0.999f;
        runs.rotIm[0] = runs.rotImBase[0] * 0.999f;
        Voice frames = runs;
        RenderBuses& buses = pass->renderBuses;
        float runLeft[kMaxChunkFrames];
        float runRight[kMaxChunkFrames];
        for (int32_t i = 0; i < c.frames; ++i) {
            buses.dampedModeBusLeft[i] = runLeft[i] = 0.01f * static_cast<float>(i % 7);
            buses.dampedModeBusRight[i] = runRight[i] = -0.02f * static_cast<float>(i % 5);
        }
        Voice reference = runs;
        float referenceLeft[kMaxChunkFrames];
        float referenceRight[kMaxChunkFrames];
        std::copy(runLeft, runLeft + c.frames, referenceLeft);
        std::copy(runRight, runRight + c.frames, referenceRight);
        // While the damper acts, the ratio of partial 0's pole radius to its undamped one.
        const auto radius = [](float re, float im) { return std::sqrt(double(re) * re + double(im) * im); };
        const double decay = c.damperEngaged == 0 ? 1.0
                                                  : std::min(radius(runs.rotRe[0], runs.rotIm[0]) /
                                                                 radius(runs.rotReBase[0], runs.rotImBase[0]),
                                                             1.0);
        for (int32_t i = 0; i < c.frames; ++i) {
            const double fade = std::min(100.0 * (c.age + i) / kRate, 1.0);
            referenceDampedModeFrame(reference, referenceLeft[i], referenceRight[i], fade, decay);
        }
        renderDampedModeFrames(runs, buses, 0, c.frames, kRate);
        std::swap_ranges(runLeft, runLeft + c.frames, buses.dampedModeBusLeft);
        std::swap_ranges(runRight, runRight + c.frames, buses.dampedModeBusRight);
        for (int32_t i = 0; i < c.frames; ++i) {
            renderDampedModes(frames, buses, i, kRate);
        }
        const auto label = [&c] { return std::to_string(c.modes) + " modes, " + std::to_string(c.frames) + " frames"; };
        EXPECT_EQ(std::memcmp(runLeft, referenceLeft, c.frames * sizeof(float)), 0) << label();
        EXPECT_EQ(std::memcmp(runRight, referenceRight, c.frames * sizeof(float)), 0) << label();
        EXPECT_EQ(std::memcmp(buses.dampedModeBusLeft, referenceLeft, c.frames * sizeof(float)), 0) << label();
        EXPECT_EQ(std::memcmp(buses.dampedModeBusRight, referenceRight, c.frames * sizeof(float)), 0) << label();
        EXPECT_EQ(std::memcmp(&runs, &frames, sizeof(Voice)), 0) << label();
        EXPECT_EQ(std::memcmp(&runs, &reference, sizeof(Voice)), 0) << label();
    }
}

// ---- Resonator block ------------------------------------------------------------------------

// A resonator block switched on in a real note: resonators at 300 and 2000 Hz, held
// (latched by the sustain pedal) at age u seconds.
struct BlockCase {
    int32_t mode;
    int32_t resonator;  // the resonator whose band the tone falls in
    double depth;
    double u;
    double expectedExponent;  // the band's gain is 2^this
};

void switchOnBlock(Voice& voice, const BlockCase& c) {
    const double frequencies[4] = {300.0, 2000.0, 5000.0, 9000.0};
    voice.resonatorMode = c.mode;
    voice.resonatorCount = c.mode == 12 ? 2 : c.mode == 8 ? 3 : c.mode == 4 ? 4 : c.mode == 0 ? 3 : 1;
    voice.resonatorDepth = c.depth;
    voice.resonatorSmoothing = 1.0 - std::exp(-106.81415022205297 / kRate);
    for (int i = 0; i < 4; ++i) {
        const int slot = (i + c.resonator) % 4;  // the tone's resonator sits at 300 Hz
        const double w = kTwoPi * frequencies[i] / kRate;
        voice.resonators[slot] = Resonator();
        voice.resonators[slot].stepRe = std::cos(w);
        voice.resonators[slot].stepIm = std::sin(w);
    }
    voice.resonatorAge = static_cast<int32_t>(std::lround(c.u * kRate));
}

// Amplitude of the output over the last 20 ms of a 0.4 s tone at 300 Hz of amplitude 1
// on the left and 0.5 on the right (returns the left and the right amplitude).
std::pair<double, double> toneThroughBlock(Voice& voice, float sustainValue) {
    double peakL = 0.0;
    double peakR = 0.0;
    const int frames = static_cast<int>(0.4 * kRate);
    for (int n = 0; n < frames; ++n) {
        const double x = std::cos(kTwoPi * 300.0 * n / kRate);
        float l = static_cast<float>(x);
        float r = static_cast<float>(0.5 * x);
        runResonatorBlock(voice, sustainValue, kRate, l, r);
        if (n >= frames - static_cast<int>(0.02 * kRate)) {
            peakL = std::max(peakL, double(std::fabs(l)));
            peakR = std::max(peakR, double(std::fabs(r)));
        }
    }
    return {peakL, peakR};
}

class ResonatorBlockTest : public BandStagesTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(ResonatorBlockTest, ScalesTheResonatorsBandByItsCurve) {
    const BlockCase c = GetParam();
    Voice& voice = play(73, 90);
    switchOnBlock(voice, c);
    const int32_t age = voice.resonatorAge;
    const auto [l, r] = toneThroughBlock(voice, 1.0f);  // the pedal latches the age
    const double gain = std::exp2(c.expectedExponent);
    EXPECT_NEAR(l, gain, 0.01 * gain);
    EXPECT_NEAR(r, 0.5 * gain, 0.005 * gain);
    EXPECT_EQ(voice.resonatorAge, age);
    EXPECT_EQ(voice.resonatorLatch, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ResonatorBlockTest,
    ::testing::Values(
        // Mode 11: a dip of 3 dB per unit of depth on its plateau.
        BlockCase{11, 0, 1.0, 0.8, -3.0 * kC2}, BlockCase{11, 0, 0.5, 0.8, -1.5 * kC2},
        // Mode 12: the two measured curves at their points; 0 dB after 1.8 s.
        BlockCase{12, 0, 1.0, 1.1, 0.42928 * kC2}, BlockCase{12, 0, 1.0, 1.35, 4.0 * kC2},
        BlockCase{12, 1, 1.0, 0.6, -4.0 * kC2}, BlockCase{12, 0, 1.0, 2.0, 0.0},
        // Mode 8: resonator 2 dips by 3 dB per unit of depth.
        BlockCase{8, 2, 0.5, 0.8, -1.5 * kC2}, BlockCase{8, 0, 1.0, 0.8, 1.2 * kC2},
        // Mode 4 (row 6 for resonator 2) in dB; modes 0 and 3 scaled by 0.1246.
        BlockCase{4, 2, 1.0, 0.8, 5.1477 * kC2}, BlockCase{0, 0, 1.0, 1.1, -6.7901 * 0.12457230356406179},
        BlockCase{3, 0, 0.8, 1.6, 6.2921 * 0.8 * 0.12457230356406179}, BlockCase{0, 1, 1.0, 3.5, 0.0}));

TEST_F(BandStagesTest, PhaseModeTurnsTheBandAndIsNotFadedAfterRelease) {
    Voice& voice = play(21, 40);
    switchOnBlock(voice, BlockCase{-1, 0, 1.0, 0.5, 0.0});
    voice.keyHeld = 0;  // released: latched, but the phase mode keeps sounding
    const double angle = -0.37697031455478897;
    const int frames = static_cast<int>(0.4 * kRate);
    double worst = 0.0;
    for (int n = 0; n < frames; ++n) {
        const double x = std::cos(kTwoPi * 300.0 * n / kRate);
        float l = static_cast<float>(x);
        float r = 0.0f;
        runResonatorBlock(voice, 0.0f, kRate, l, r);
        if (n > frames / 2) {
            worst = std::max(worst, std::fabs(l - std::cos(kTwoPi * 300.0 * n / kRate + angle)));
        }
    }
    EXPECT_LT(worst, 0.01);
    EXPECT_EQ(voice.resonatorFade, 1.0);
}

TEST_F(BandStagesTest, GainModesFadeOutOver75MsAfterRelease) {
    Voice& voice = play(73, 90);
    switchOnBlock(voice, BlockCase{11, 0, 1.0, 0.8, 0.0});
    voice.keyHeld = 0;
    float l = 0.0f;
    float r = 0.0f;
    for (int n = 0; n < 100; ++n) runResonatorBlock(voice, 0.0f, kRate, l, r);
    EXPECT_NEAR(voice.resonatorFade, 1.0 - 100 * 13.33333333 / kRate, 1e-12);
    EXPECT_EQ(voice.resonatorLatch, 1);
    const auto [peak, unused] = toneThroughBlock(voice, 0.0f);
    EXPECT_EQ(voice.resonatorFade, 0.0);
    EXPECT_NEAR(peak, 1.0, 1e-6);  // faded out: the band is back to itself
    (void)unused;
}

TEST_F(BandStagesTest, ResonatorAgeCountsUntilTheLatchOrFourSeconds) {
    Voice& voice = play(73, 90);
    switchOnBlock(voice, BlockCase{12, 0, 1.0, 0.0, 0.0});
    float l = 0.0f;
    float r = 0.0f;
    for (int n = 0; n < 10; ++n) runResonatorBlock(voice, 0.0f, kRate, l, r);
    EXPECT_EQ(voice.resonatorAge, 10);
    voice.resonatorAge = static_cast<int32_t>(4.0 * kRate);
    runResonatorBlock(voice, 0.0f, kRate, l, r);
    EXPECT_EQ(voice.resonatorAge, static_cast<int32_t>(4.0 * kRate));
}

TEST_F(BandStagesTest, ResonatorBlockGate) {
    Voice& voice = play(73, 90);
    switchOnBlock(voice, BlockCase{12, 0, 0.0, 0.5, 0.0});  // depth 0: off
    const Voice before = voice;
    float l = 0.7f;
    float r = -0.2f;
    runResonatorBlock(voice, 0.0f, kRate, l, r);
    EXPECT_EQ(l, 0.7f);
    EXPECT_EQ(r, -0.2f);
    EXPECT_EQ(std::memcmp(&before, &voice, sizeof(Voice)), 0);
}

// ---- Key-95 curve ------------------------------------------------------------------------------

struct Key95Case {
    double velocity;
    double t;
    double db;  // level at t before the blend-in: the curve's value
};

class Key95CurveTest : public BandStagesTest, public ::testing::WithParamInterface<Key95Case> {};

TEST_P(Key95CurveTest, ScalesThePairBySmoothedCurveLevel) {
    const Key95Case c = GetParam();
    Voice& voice = play(95, c.velocity);
    ASSERT_FLOAT_EQ(voice.key95Velocity, static_cast<float>(c.velocity));
    voice.key95Frame = static_cast<int32_t>(std::lround(c.t * kRate));
    const double t = voice.key95Frame / kRate;
    const double m = clamp01((t - 0.86) * 5.0);
    const double gain = std::pow(10.0, smoothstep(m) * c.db / 20.0);
    float l = 1.0f;
    float r = -0.5f;
    runKey95Curve(voice, 0.0f, kRate, l, r);
    EXPECT_NEAR(l, gain, 2e-6);
    EXPECT_NEAR(r, -0.5 * gain, 2e-6);
}

constexpr double kRow0[6] = {0, 0, -8.81791282, -9, -9, -9};
constexpr double kRow1[6] = {0, 0, -1.7448872, -3.655977, -4.80977836, -6.86007066};

INSTANTIATE_TEST_SUITE_P(
    Points, Key95CurveTest,
    ::testing::Values(Key95Case{80, 0.5, 0.0}, Key95Case{100, 0.7, 0.0}, Key95Case{80, 0.95, kRow0[2]},
                      Key95Case{120, 0.95, kRow1[2]},
                      Key95Case{120, 1.5, kRow1[4] + (kRow1[5] - kRow1[4]) * (0.1 / 0.3)},
                      Key95Case{100, 2.0, 0.5 * (kRow0[5] + kRow1[5]) * (1.0 - 0.3 / 1.7)},
                      Key95Case{90, 3.5, 0.0}));

TEST_F(BandStagesTest, Key95CurveGateAndCounter) {
    // Outside 80..120 the curve is off.
    for (double velocity : {79.0, 121.0}) {
        engine->prepare(kRate);
        Voice& voice = play(95, velocity);
        voice.key95Frame = static_cast<int32_t>(kRate);
        const Voice before = voice;
        EXPECT_FALSE(usesBandProcessors(voice));
        float l = 1.0f;
        float r = 1.0f;
        runKey95Curve(voice, 0.0f, kRate, l, r);
        EXPECT_EQ(l, 1.0f);
        EXPECT_EQ(std::memcmp(&before, &voice, sizeof(Voice)), 0);
    }
    // Struck with the pedal down, key 95 has no curve.
    engine->prepare(kRate);
    engine->sustainValue = 0.5f;
    EXPECT_EQ(play(95, 100).key95Velocity, 0.0f);
    engine->prepare(kRate);
    engine->sustainValue = 0.0f;

    // The counter runs while the key is held and the pedal up, and stops at release.
    Voice& voice = play(95, 100);
    float l = 1.0f;
    float r = 1.0f;
    runKey95Curve(voice, 0.0f, kRate, l, r);
    runKey95Curve(voice, 0.0f, kRate, l, r);
    EXPECT_EQ(voice.key95Frame, 2);
    voice.keyHeld = 0;
    runKey95Curve(voice, 0.0f, kRate, l, r);
    voice.keyHeld = 1;
    runKey95Curve(voice, 0.0f, kRate, l, r);
    EXPECT_EQ(voice.key95Frame, 2);
    EXPECT_EQ(voice.key95Latch, 1);
}

// ---- Late decay set ------------------------------------------------------------------------

TEST_F(BandStagesTest, LateDecaySetActsOnceAfterOneSecond) {
    Voice& voice = play(65, 80);
    const double angle = 0.05;
    for (int p = 0; p < 20; ++p) {
        voice.rotReBase[p] = static_cast<float>(0.99999 * std::cos(angle));
        voice.rotImBase[p] = static_cast<float>(0.99999 * std::sin(angle));
        voice.rotRe[p] = voice.rotReBase[p];
        voice.rotIm[p] = voice.rotImBase[p];
        voice.partialWeight[p] = 1.0f;
    }
    voice.lateDecayFactors[0] = 0.9999f;     // shortens partial 1 of each string
    voice.lateDecayFactors[1] = 1.0f;        // leaves partial 2 alone
    voice.lateDecayFactors[2] = 1.00002f;    // would lift partial 3 above the cap
    voice.lateDecayFactors[3] = 0.99995f;    // partial 4: second string too short
    voice.lateDecayCount1 = 10;
    voice.lateDecayCount2 = 4;
    voice.lateDecayFrame = 0;
    voice.damperEngaged = 0;
    const Voice start = voice;

    const int32_t second = static_cast<int32_t>(kRate);
    for (int32_t n = 1; n < second; ++n) advanceLateDecaySet(voice, kRate);
    EXPECT_EQ(voice.lateDecayFrame, second - 1);
    EXPECT_EQ(std::memcmp(voice.rotReBase, start.rotReBase, sizeof(start.rotReBase)), 0);
    advanceLateDecaySet(voice, kRate);
    EXPECT_EQ(voice.lateDecayFrame, -1);

    const auto radius = [&](int p) { return std::hypot(double(voice.rotReBase[p]), double(voice.rotImBase[p])); };
    const double r0 = std::hypot(double(start.rotReBase[1]), double(start.rotImBase[1]));
    for (int p : {1, 11}) {
        EXPECT_NEAR(radius(p), r0 * 0.9999, 1e-7) << p;
        EXPECT_NEAR(voice.partialWeight[p], 0.9999f, 1e-7) << p;
        EXPECT_EQ(voice.rotRe[p], voice.rotReBase[p]) << p;  // damper off: the running pole too
    }
    for (int p : {2, 12, 14, 0, 5}) {
        EXPECT_EQ(voice.rotReBase[p], start.rotReBase[p]) << p;
        EXPECT_EQ(voice.partialWeight[p], 1.0f) << p;
    }
    for (int p : {3, 13}) {
        EXPECT_NEAR(radius(p), 0.9999995, 2e-7) << p;
        EXPECT_LT(radius(p), 1.0) << p;
    }
    EXPECT_NEAR(radius(4), r0 * 0.99995, 1e-7);

    // Nothing more happens afterwards.
    const Voice after = voice;
    advanceLateDecaySet(voice, kRate);
    EXPECT_EQ(std::memcmp(&after, &voice, sizeof(Voice)), 0);
}

TEST_F(BandStagesTest, LateDecaySetLeavesTheRunningPoleWhileTheDamperActs) {
    Voice& voice = play(65, 80);
    voice.lateDecayFactors[0] = 0.999f;
    voice.lateDecayFactors[1] = voice.lateDecayFactors[2] = voice.lateDecayFactors[3] = 1.0f;
    voice.lateDecayCount1 = 8;
    voice.lateDecayFrame = static_cast<int32_t>(kRate) - 1;
    voice.damperEngaged = 1;
    const float running = voice.rotRe[1];
    const float base = voice.rotReBase[1];
    advanceLateDecaySet(voice, kRate);
    EXPECT_EQ(voice.rotRe[1], running);
    EXPECT_NEAR(voice.rotReBase[1], base * 0.999f, 1e-7);
}

// A real key-65 note: its late decay set runs through the renderer and acts at 1 s.
TEST_F(BandStagesTest, Key65NoteAppliesItsLateDecaySetAtOneSecond) {
    Voice& voice = play(65, 80);
    ASSERT_EQ(voice.lateDecayFrame, 0);
    const Voice start = voice;
    const auto scaleOf = [&](int h, int p) {
        const double f = start.lateDecayFactors[h - 1];
        const double r = std::hypot(double(start.rotReBase[p]), double(start.rotImBase[p]));
        return r * f >= 0.9999995 ? 0.9999995 / r : f;
    };
    const int32_t second = static_cast<int32_t>(kRate);
    for (int32_t done = 0; done < second - kMaxChunkFrames; done += kMaxChunkFrames) renderVoices(kMaxChunkFrames);
    EXPECT_EQ(voice.rotReBase[1], start.rotReBase[1]);
    renderVoices(kMaxChunkFrames);
    ASSERT_EQ(voice.key, 65);
    EXPECT_EQ(voice.lateDecayFrame, -1);
    for (int h = 1; h <= 4; ++h) {
        for (int s = 0; s < 2; ++s) {
            const int p = (s == 0 ? 0 : start.lateDecayCount1) + h;
            const int32_t count = s == 0 ? start.lateDecayCount1 : start.lateDecayCount2;
            const double scale = start.lateDecayFactors[h - 1] == 1.0f || count <= h ? 1.0 : scaleOf(h, p);
            EXPECT_NEAR(voice.rotReBase[p], start.rotReBase[p] * scale, 1e-7) << p;
            EXPECT_NEAR(voice.partialWeight[p], start.partialWeight[p] * scale, 1e-7) << p;
        }
    }
}

// ---- Gates -------------------------------------------------------------------------------------

// Every key at a middle velocity: a voice that uses no band processor keeps every band
// field and sends nothing to the modal buses.
TEST_F(BandStagesTest, VoicesWithoutBandProcessorsAreLeftAlone) {
    for (int32_t key = 21; key <= 108; ++key) {
        engine->prepare(kRate);
        Voice& voice = play(key, 90);
        const bool expected = key == 40 || (key >= 60 && key <= 84) || key == 53 || key == 54 || key == 57 ||
                              key == 95 || (voice.resonatorCount != 0 && voice.resonatorDepth > 0.0);
        EXPECT_EQ(usesBandProcessors(voice), expected) << key;
        if (expected) continue;
        const Voice start = voice;
        renderVoices(kMaxChunkFrames);
        EXPECT_TRUE(allZero(pass->renderBuses.sideModeBus)) << key;
        EXPECT_TRUE(allZero(pass->renderBuses.midModeBus)) << key;
        EXPECT_TRUE(allZero(pass->renderBuses.dampedModeBusLeft)) << key;
        EXPECT_TRUE(allZero(pass->renderBuses.dampedModeBusRight)) << key;
        EXPECT_EQ(std::memcmp(&start.quadratureBands, &voice.quadratureBands, sizeof(QuadratureBands)), 0) << key;
        EXPECT_EQ(std::memcmp(&start.sideModes, &voice.sideModes, sizeof(HarmonicModes)), 0) << key;
        EXPECT_EQ(voice.dampedModeFrame, start.dampedModeFrame) << key;
        EXPECT_EQ(voice.resonatorAge, start.resonatorAge) << key;
        EXPECT_EQ(voice.key95Frame, start.key95Frame) << key;
    }
}

} // namespace
} // namespace kiro
