// The stages on a voice's two channels (group K) and the two tone tables they read:
// each stage switched on alone on a real note and compared with its formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/partial_bank.h"
#include "engine/tone_curve_tables.h"
#include "engine/voice_stages.h"
#include "frame_stage_test_support.h"

namespace kiro {
namespace {

// The partial bank's kernels this processor runs; each brings its own width of the extra
// modes.
std::vector<PartialBankKernel> runningKernels() {
    std::vector<PartialBankKernel> kernels = {kSsePartialBank};
    if (partialBankRunsAvx2()) kernels.push_back(kAvx2PartialBank);
    if (partialBankRunsAvx512()) kernels.push_back(kAvx512PartialBank);
    return kernels;
}

class ChannelStagesTest : public FrameStageTest {
protected:
    // Runs the channel stages on channels (d, e) with the given frame gain.
    void runChannels(float d, float e, float frameGain = 1.0f) {
        voice->channelA = d;
        voice->channelB = e;
        VoiceFrame frame = frameWith(0.0f, 0.0f, frameGain);
        runChannelStages(*engine, *voice, *pass, frame);
    }

    // Runs a channel stage's run form, run(channelA, channelB, frames), on channels of
    // its own, and the same frames one by one through the channel stages (with the given
    // frame gain) on a copy of the voice; expects the same channels bit for bit and the
    // frames past the run untouched. Returns the voice the frames left.
    template <typename Run>
    std::unique_ptr<Voice> expectRunAsFrames(const Run& run, int32_t frames, float frameGain, const std::string& name) {
        auto byFrames = std::make_unique<Voice>();
        copyVoice(*byFrames, *voice);
        float channelA[kMaxChunkFrames];
        float channelB[kMaxChunkFrames];
        for (int32_t i = 0; i < kMaxChunkFrames; ++i) {
            channelA[i] = 0.01f * static_cast<float>(i % 7 + 1);
            channelB[i] = -0.003f * static_cast<float>(i % 5 + 1);
        }
        float ownA[kMaxChunkFrames];
        float ownB[kMaxChunkFrames];
        std::copy(channelA, channelA + kMaxChunkFrames, ownA);
        std::copy(channelB, channelB + kMaxChunkFrames, ownB);
        run(ownA, ownB, frames);

        Voice* const wholeRun = voice;
        voice = byFrames.get();
        for (int32_t i = 0; i < frames; ++i) {
            runChannels(channelA[i], channelB[i], frameGain);
            if (std::bit_cast<uint32_t>(ownA[i]) != std::bit_cast<uint32_t>(voice->channelA) ||
                std::bit_cast<uint32_t>(ownB[i]) != std::bit_cast<uint32_t>(voice->channelB)) {
                ADD_FAILURE() << name << ", frame " << i << ": " << ownA[i] << " " << ownB[i] << " against "
                              << voice->channelA << " " << voice->channelB;
                break;
            }
        }
        voice = wholeRun;
        for (int32_t i = frames; i < kMaxChunkFrames; ++i) {
            EXPECT_EQ(ownA[i], channelA[i]) << name;
            EXPECT_EQ(ownB[i], channelB[i]) << name;
        }
        return byFrames;
    }
};

// The telling values of both tables, and tones that have died down by their last points.
TEST(ToneCurveTables, KeepTheirMeasuredPointsAndDecay) {
    const auto& k67 = kKey67ToneCurves.gains;
    EXPECT_FLOAT_EQ(k67[0][0][0][0], 0.00035809f);
    EXPECT_FLOAT_EQ(k67[0][0][0][1], -0.00018694f);
    EXPECT_FLOAT_EQ(k67[0][0][1][0], -0.00025216f);
    EXPECT_FLOAT_EQ(k67[0][0][1][1], -0.0030184f);
    EXPECT_FLOAT_EQ(k67[1][0][0][0], 0.00099906f);
    EXPECT_FLOAT_EQ(k67[1][0][0][1], -0.00030468f);
    EXPECT_FLOAT_EQ(k67[1][0][1][0], 0.0012935f);
    EXPECT_FLOAT_EQ(k67[1][0][1][1], -0.0072047f);
    const auto& k56 = kKey56ToneGains.gains;
    const float row0[4] = {-0.003906f, 0.006154f, 0.006772f, 0.007596f};
    const float row3[4] = {-0.01307f, 0.01875f, 0.02321f, 0.02369f};
    for (int h = 0; h < 4; ++h) {
        EXPECT_FLOAT_EQ(k56[0][0][h], row0[h]);
        EXPECT_FLOAT_EQ(k56[3][0][h], row3[h]);
    }
    for (int r = 0; r < kKey67ToneRows; ++r) {
        for (int o = 0; o < 2; ++o) {
            const float* last = k67[r][kKey67TonePoints - 1][o];
            EXPECT_LT(std::abs(std::complex<float>(last[0], last[1])), 0.0007f);
            // The tone blooms: its peak lies above its first point.
            float peak = 0.0f;
            for (int j = 0; j < kKey67TonePoints; ++j) {
                peak = std::max(peak, std::abs(std::complex<float>(k67[r][j][o][0], k67[r][j][o][1])));
            }
            EXPECT_GT(peak, std::abs(std::complex<float>(k67[r][0][o][0], k67[r][0][o][1])));
        }
    }
    for (int r = 0; r < kKey56ToneRows; ++r) {
        for (int h = 0; h < 4; ++h) {
            EXPECT_LT(std::fabs(k56[r][kKey56TonePoints - 1][h]), 0.0007f);
        }
    }
    EXPECT_EQ(kKey56ToneTimes[30], 3.9000000953674316);
    EXPECT_EQ(kKey56ToneTimes[0], 0.18000000715255737);
}

// K1: nothing at t = 0, full gain from 5 ms with coefficients blended in polar form,
// and the stage ends at 4 s.
TEST_F(ChannelStagesTest, Key67ToneFollowsItsCurve) {
    voice->key67ToneFrame = 0;
    voice->key67ToneRow = 0;
    voice->key67ToneFraction = 0.25f;
    voice->key67ToneDepth = 2.0f;
    voice->restrikeLevel = 1.0f;
    voice->key67ToneRotRe = std::cos(0.3);
    voice->key67ToneRotIm = std::sin(0.3);
    voice->partial7Damping = 1.0;
    runChannels(0.0f, 0.0f);
    EXPECT_EQ(voice->channelA, 0.0f);
    EXPECT_EQ(voice->channelB, 0.0f);

    // At 0.5 s exactly on curve point 24: coefficient of point 24 only.
    const int32_t c = framesAt(0.5);
    voice->key67ToneFrame = c;
    voice->key67ToneRe = 0.6;
    voice->key67ToneIm = 0.8;
    runChannels(0.0f, 0.0f);
    const double t = c / kRate;
    const double pos = (t - 0.01) * 50.0;
    const int i = static_cast<int>(pos);
    EXPECT_EQ(voice->key67TonePoint, i);
    const double f = pos - i;
    const auto blended = [&](int point, int o) {
        const auto& g = kKey67ToneCurves.gains;
        const std::complex<double> a(g[0][point][o][0], g[0][point][o][1]);
        const std::complex<double> b(g[1][point][o][0], g[1][point][o][1]);
        const double m = std::abs(a) + (std::abs(b) - std::abs(a)) * 0.25;
        const double p = std::arg(a) + 0.25 * std::arg(std::conj(a) * b);
        return std::polar(m, p);
    };
    for (int o = 0; o < 2; ++o) {
        const std::complex<double> k = blended(i, o) + (blended(i + 1, o) - blended(i, o)) * f;
        const double expected = (k.real() * 0.6 - k.imag() * 0.8) * 2.0 * 1.2368583797155226;
        EXPECT_NEAR(o == 0 ? voice->channelA : voice->channelB, expected, 1e-8);
    }
    // The oscillator turned by the rotation and damping.
    EXPECT_NEAR(voice->key67ToneRe, 0.6 * std::cos(0.3) - 0.8 * std::sin(0.3), 1e-12);

    voice->key67ToneFrame = framesAt(4.0);
    runChannels(0.0f, 0.0f);
    EXPECT_EQ(voice->key67ToneFrame, -1);
    EXPECT_EQ(voice->channelA, 0.0f);
}

// K2: silent until 0.16 s, full weight from 0.28 s: the first partials of both strings
// are replaced by the oscillator.
TEST_F(ChannelStagesTest, Key56ToneReplacesFirstPartials) {
    voice->key56ToneDepth = 0.5f;
    voice->key56PartialCount = 9;
    voice->key56Row = 1;
    voice->key56Fraction = 0.5f;
    voice->restrikeLevel = 1.0f;
    voice->envelopeLevel = 0.8f;
    voice->key56ToneFrame = framesAt(0.1);
    runChannels(0.25f, 0.5f, 0.9f);
    EXPECT_EQ(voice->channelA, 0.25f);
    EXPECT_EQ(voice->channelB, 0.5f);

    voice->key56ToneFrame = framesAt(1.0);
    voice->key56ToneSegment = 10;  // 0.98 <= 1.0 < 1.06
    voice->key56ToneRe = 1.0;
    voice->key56ToneIm = 0.0;
    runChannels(0.25f, 0.5f, 0.9f);
    const double g = 0.5;  // (3 - 2) x depth x 1
    const auto& K = kKey56ToneGains.gains;
    const double t = framesAt(1.0) / kRate;
    const double f = (t - kKey56ToneTimes[10]) / (kKey56ToneTimes[11] - kKey56ToneTimes[10]);
    const auto v = [&](int h) {
        const double x = K[1][10][h] + (K[1][11][h] - K[1][10][h]) * f;
        const double y = K[2][10][h] + (K[2][11][h] - K[2][10][h]) * f;
        return x + (y - x) * 0.5;
    };
    const double removed = g * 0.8 * 0.9;
    EXPECT_NEAR(voice->channelA, 0.25 - removed * (contributionA(0) + contributionA(9)) + v(0) * g * 1.2368583797155226, 1e-6);
    EXPECT_NEAR(voice->channelB, 0.5 - removed * (contributionB(0) + contributionB(9)) + v(2) * g * 1.2368583797155226, 1e-6);
    EXPECT_EQ(voice->key56ToneSegment, 10);

    // After 3.9 s the oscillator decays by an extra 1 - 0.27 / fs per frame.
    voice->key56ToneFrame = framesAt(3.95);
    voice->key56ToneSegment = 29;
    voice->key56RotRe = 1.0;
    voice->key56RotIm = 0.0;
    voice->firstPartialDamping = 0.5;
    voice->key56ToneRe = 1.0;
    voice->key56ToneIm = 0.0;
    runChannels(0.0f, 0.0f);
    EXPECT_DOUBLE_EQ(voice->key56ToneRe, (1.0 - 0.27 / kRate) * 0.5);
}

// Key 56's tone through a run adds to the channels what its frames add, bit for bit, and
// leaves the voice as they do: from before its onset into it, across points of its table
// and its last one (where its extra damping starts), short runs, several rates. With the
// frame gain 0 the frames take nothing of the partials out.
TEST_F(ChannelStagesTest, Key56ToneRunAddsWhatItsFramesAdd) {
    struct Case {
        double rate;
        double from;  // seconds into the tone
        int32_t segment;
        int32_t frames;
    };
    const Case cases[] = {
        {48000.0, 0.157, 0, 128}, {44100.0, 0.27, 1, 128}, {96000.0, 1.059, 10, 128}, {48000.0, 3.899, 29, 128},
        {44100.0, 3.95, 29, 7},   {48000.0, 0.5, 4, 1},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.from) + " s at " + std::to_string(c.rate);
        startNote(48, 0.4f);
        voice->key56ToneDepth = 0.4f;
        voice->key56PartialCount = 6;
        voice->key56Row = 1;
        voice->key56Fraction = 0.25f;
        voice->restrikeLevel = 0.9f;
        voice->envelopeLevel = 0.8f;
        voice->firstPartialDamping = 0.99995;
        voice->key56ToneFrame = static_cast<int32_t>(std::lround(c.from * c.rate));
        voice->key56ToneSegment = c.segment;
        voice->key56ToneRe = 0.02;
        voice->key56ToneIm = -0.01;
        voice->key56RotRe = 0.9999 * std::cos(0.04);
        voice->key56RotIm = 0.9999 * std::sin(0.04);
        pass->sampleRate = c.rate;
        const auto byFrames = expectRunAsFrames(
            [&](float* a, float* b, int32_t frames) { addSteadyKey56Tone(*voice, c.rate, a, b, frames); }, c.frames, 0.0f,
            name);
        voice->channelA = byFrames->channelA;
        voice->channelB = byFrames->channelB;
        EXPECT_EQ(std::memcmp(voice, byFrames.get(), sizeof(Voice)), 0) << name;
    }
    pass->sampleRate = kRate;
}

// K3: the ring fades in as 1 - envelope; its last frame is scaled by 100 / fs.
TEST_F(ChannelStagesTest, Ring5020LastFrame) {
    voice->ring5020Frames = 1;
    voice->ring5020Envelope = 0.5;
    voice->ring5020Gains[0][0] = 1.0;
    voice->ring5020Gains[1][1] = 2.0;
    voice->ring5020State[0] = 0.3;
    voice->ring5020State[1] = 0.4;
    voice->restrikeLevel = 1.0f;
    runChannels(0.0f, 0.0f);
    const double a = 100.0 / kRate * 0.5;
    EXPECT_NEAR(voice->channelA, 0.3 * a, 1e-9);
    EXPECT_NEAR(voice->channelB, 0.8 * a, 1e-9);
    EXPECT_EQ(voice->ring5020Frames, 0);
}

// K4: with the default split every mode fades in over 6 ms; modes at or past a smaller
// split stay silent until 55 ms.
TEST_F(ChannelStagesTest, ExtraModesEarlyAndLateGains) {
    voice->extraModeCount = 2;
    voice->restrikeLevel = 1.0f;
    for (int i = 0; i < 2; ++i) {
        voice->extraModes[i].re = 1.0f;
        voice->extraModes[i].poleCos = 1.0f;
        voice->extraModes[i].gains[0] = 0.5f * (i + 1);
        voice->extraModes[i].gains[2] = 1.0f;
    }
    struct Case { int32_t split; double age; double early; double late; };
    for (const Case c : {Case{18, 0.003, 0.5, 0.5}, Case{1, 0.003, 0.5, 0.0}, Case{1, 0.085, 1.0, 0.5}}) {
        voice->extraModeSplit = c.split;
        voice->extraModeAge = framesAt(c.age);
        runChannels(0.0f, 0.0f);
        EXPECT_NEAR(voice->channelA, 0.5 * c.early + 1.0 * c.late, 1e-4) << c.split << " " << c.age;
    }
    EXPECT_EQ(voice->extraModeAge, framesAt(0.085) + 1);
}

// The extra modes turned ahead through a run of frames add to each frame's channels what
// the frame's own turn adds, bit for bit, and leave the modes, their age and countdowns
// where the frames leave them; a run that stops early puts them where its last frame
// left them. Rising and held ramps, a split, every mode, the timed and sensitive modes'
// dampings and countdowns that fall after the run.
TEST_F(ChannelStagesTest, ExtraModesTurnedAheadAddWhatTheirFramesAdd) {
    struct Case {
        const char* name;
        int32_t key;
        int32_t modes;
        int32_t split;
        double age;
        int32_t frames;
        int32_t stop;  // the frames rendered before the voice stops
    };
    const Case cases[] = {
        {"EarlyRampRising", 48, 5, 18, 0.001, 128, 128},
        {"LateRampRisingPastTheSplit", 48, 7, 3, 0.054, 128, 128},
        {"EveryModeRinging", 48, 18, 18, 0.5, 128, 128},
        {"StoppedEarly", 48, 6, 1, 0.002, 128, 37},
        {"StoppedInTheFirstFrame", 48, 9, 4, 0.3, 64, 1},
        {"ShortRun", 48, 3, 2, 0.0, 5, 5},
        {"Key27TimersAfterTheRun", 27, 10, 5, 0.01, 128, 128},
        {"RampsHoldingBelowOne", 48, 8, 3, 0.02, 128, 128},
        {"LateRampReachingOne", 48, 11, 4, 0.1145, 128, 128},
        {"AgeStoppingAtOneSecond", 48, 13, 6, 0.999, 128, 128},
    };
    auto reference = std::make_unique<Voice>();
    auto ahead = std::make_unique<ExtraModesAhead>();
    auto start = std::make_unique<Voice>();
    copyVoice(*start, *voice);
    for (const PartialBankKernel& kernel : runningKernels())
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kernel.name) + " " + c.name);
        copyVoice(*voice, *start);
        voice->key = c.key;
        voice->restrikeLevel = 0.8f;
        voice->extraModeCount = c.modes;
        voice->extraModeSplit = c.split;
        voice->extraModeAge = framesAt(c.age);
        for (int i = 0; i < c.modes; ++i) {
            ExtraMode& mode = voice->extraModes[i];
            mode.re = 0.05f * static_cast<float>(i + 1);
            mode.im = -0.02f * static_cast<float>(i);
            mode.poleCos = static_cast<float>(0.9997 * std::cos(0.03 * (i + 1)));
            mode.poleSin = static_cast<float>(0.9997 * std::sin(0.03 * (i + 1)));
            for (int g = 0; g < 4; ++g) mode.gains[g] = 0.3f - 0.1f * static_cast<float>(g) + 0.05f * static_cast<float>(i);
        }
        voice->extraModeDamping = 0.99999f;
        voice->extraModeTimerIndices[0] = 1;
        voice->extraModeDampingA = 0.9995f;
        voice->extraModeSensitiveIndex = 2;
        voice->extraModeDampingB = 0.999f;
        voice->extraModeSwitchCountdown = c.frames + 40;
        voice->extraModeSwitchIndex = 0;
        voice->extraModeTimerCountdowns[0] = c.frames + 1;
        voice->extraModeTimerCountdowns[1] = 0;
        copyVoice(*reference, *voice);

        float expectedA[kMaxChunkFrames];
        float expectedB[kMaxChunkFrames];
        // The frames' own turns, on the copy.
        Voice* const own = voice;
        voice = reference.get();
        for (int32_t i = 0; i < c.stop; ++i) {
            runChannels(0.01f * static_cast<float>(i) - 0.3f, 0.2f - 0.003f * static_cast<float>(i));
            expectedA[i] = voice->channelA;
            expectedB[i] = voice->channelB;
        }
        voice = own;

        ASSERT_TRUE(extraModesTurnAhead(*voice, kRate, c.frames));
        turnExtraModesAhead(*voice, kRate, kernel, c.frames, *ahead);
        for (int32_t i = 0; i < c.stop; ++i) {
            voice->channelA = 0.01f * static_cast<float>(i) - 0.3f;
            voice->channelB = 0.2f - 0.003f * static_cast<float>(i);
            VoiceFrame frame = frameWith(0.0f, 0.0f);
            frame.index = i;
            runChannelStages(*engine, *voice, *pass, frame, ahead.get());
            ASSERT_EQ(std::bit_cast<uint32_t>(voice->channelA), std::bit_cast<uint32_t>(expectedA[i])) << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(voice->channelB), std::bit_cast<uint32_t>(expectedB[i])) << i;
        }
        if (c.stop < c.frames) {
            settleExtraModesAhead(*voice, kRate, *ahead, c.stop);
        }
        EXPECT_EQ(std::memcmp(voice, reference.get(), sizeof(Voice)), 0);
    }
}

// Nothing is turned ahead where a frame of the run would change a pole or damping: a timed
// pole change or key 27's timers falling inside the run, or a damper timer running.
TEST_F(ChannelStagesTest, ExtraModesAreNotTurnedAheadWhereAPoleChanges) {
    voice->extraModeCount = 4;
    EXPECT_TRUE(extraModesTurnAhead(*voice, kRate, 128));
    struct Case {
        const char* name;
        void (*set)(Voice&);
    };
    const Case cases[] = {
        {"SwitchInTheRun", [](Voice& v) { v.extraModeSwitchCountdown = 128; }},
        {"Key27TimerInTheRun", [](Voice& v) { v.key = 27, v.extraModeTimerCountdowns[1] = 3; }},
        {"DamperTimer", [](Voice& v) { v.damperTimers[2] = 500; }},
        {"NoModes", [](Voice& v) { v.extraModeCount = 0; }},
        {"CountBelowZero", [](Voice& v) { v.extraModeCount = -3; }},
    };
    auto changed = std::make_unique<Voice>();
    for (const Case& c : cases) {
        copyVoice(*changed, *voice);
        c.set(*changed);
        EXPECT_FALSE(extraModesTurnAhead(*changed, kRate, 128)) << c.name;
    }
}

// K5 to K7: mid/side windows; K6 caps the side reduction at 0.9.
TEST_F(ChannelStagesTest, SideWindows) {
    voice->key56SideDepth = 0.5f;
    voice->key56LevelBoost = 1.0f;
    voice->keyStageFrame = 0;  // w = 1
    runChannels(1.0f, 0.0f);
    EXPECT_NEAR(voice->channelA, (1.0 - 0.25) * 2.0, 1e-6);
    EXPECT_NEAR(voice->channelB, 0.25 * 2.0, 1e-6);
    EXPECT_EQ(voice->keyStageFrame, 1);

    startNote(76, 0.6f);
    voice->key76LevelA = 0.0f;
    voice->key76LevelB = 100.0f;
    voice->key76LevelC = 100.0f;
    voice->keyStageFrame = framesAt(0.5);
    runChannels(1.0f, -1.0f);
    EXPECT_NEAR(voice->channelA, 1.0 - 0.9, 1e-6);
    EXPECT_NEAR(voice->channelB, -1.0 + 0.9, 1e-6);

    startNote(75, 0.6f);
    voice->key75LevelA = 1.0f;
    voice->key75LevelB = 0.5f;
    voice->keyStageFrame = framesAt(1.0);  // r = 1, x = 0, no dip
    runChannels(1.0f, 0.5f);
    const double s = 0.255 * 0.5;
    const double m = 1.5 * 0.145;
    EXPECT_NEAR(voice->channelA, 1.0 - (s + m), 1e-6);
    EXPECT_NEAR(voice->channelB, 0.5 - (m - s), 1e-6);
}

// K8: the low-key bank over its 60 ms; K9: the key-27 onset gain ends itself.
TEST_F(ChannelStagesTest, LowKeyBankAndKey27Gain) {
    LowKeyBank& bank = voice->lowKeyBank;
    bank.frame = 0;
    voice->restrikeLevel = 1.0f;
    for (int j = 0; j < LowKeyBank::kComponents; ++j) {
        bank.phasors[j] = {1.0f, 0.0f};
        bank.rotations[j] = {1.0f, 0.0f};
        for (int p = 0; p < LowKeyBank::kPoints; ++p) {
            bank.envelopes[p][j][0] = {0.1f * p, 0.0f};
            bank.envelopes[p][j][1] = {-0.1f, 0.0f};
        }
    }
    bank.frame = framesAt(0.0125);  // pos 2.5, g = 1
    runChannels(0.0f, 0.0f);
    EXPECT_NEAR(voice->channelA, 5 * 0.25, 1e-5);
    EXPECT_NEAR(voice->channelB, 5 * -0.1, 1e-5);
    bank.frame = framesAt(0.06);
    runChannels(0.0f, 0.0f);
    EXPECT_EQ(bank.frame, -1);

    voice->key27FirstPartialGain = 0.5f;
    voice->coefSetFrame = 0;
    runChannels(1.0f, 1.0f);
    EXPECT_NEAR(voice->channelA, 1.5, 1e-6);
    voice->coefSetFrame = framesAt(0.07);
    runChannels(1.0f, 1.0f);
    EXPECT_NEAR(voice->channelA, 1.0, 1e-6);
    EXPECT_EQ(voice->key27FirstPartialGain, 0.0f);
}

// The low-key bank's run form adds what its frames add, bit for bit, and leaves the bank
// as they do: real banks of the four keys, runs from its start, across envelope points
// and across its end at 60 ms, short runs, several rates.
TEST_F(ChannelStagesTest, LowKeyBankRunAddsWhatItsFramesAdd) {
    struct Case {
        int key;
        double rate;
        double from;  // seconds into the bank
        int32_t frames;
    };
    const Case cases[] = {
        {21, 48000.0, 0.0, 128},    {22, 44100.0, 0.004, 128}, {23, 96000.0, 0.0297, 128},
        {24, 48000.0, 0.0575, 128}, {21, 44100.0, 0.0595, 64}, {22, 48000.0, 0.06, 3},
        {23, 48000.0, 0.0149, 1},   {24, 96000.0, 0.0449, 100},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.key) + " at " + std::to_string(c.from);
        startNote(c.key, 0.7f);
        const LowKeyBank bank = voice->lowKeyBank;
        ASSERT_EQ(bank.frame, 0) << name;
        startNote(48, 0.4f);  // no other channel stage
        voice->lowKeyBank = bank;
        voice->lowKeyBank.frame = static_cast<int32_t>(std::lround(c.from * c.rate));
        voice->restrikeLevel = 0.8f;
        pass->sampleRate = c.rate;
        const auto byFrames = expectRunAsFrames(
            [&](float* a, float* b, int32_t frames) { addSteadyLowKeyBank(*voice, c.rate, a, b, frames); }, c.frames, 1.0f,
            name);
        EXPECT_EQ(std::memcmp(&voice->lowKeyBank, &byFrames->lowKeyBank, sizeof(LowKeyBank)), 0) << name;
    }
    pass->sampleRate = kRate;
}

// K10 to K12: gain curves that advance only while the key is held; K11's release gain
// multiplies every frame and falls only once key-release damping is set.
TEST_F(ChannelStagesTest, HeldGainCurves) {
    voice->keyHeld = 1;
    voice->key36SetState = framesAt(0.443);
    voice->key36SetSegment = 1;
    for (int i = 0; i < 9; ++i) voice->key36SetGains[i] = 1.0f + 0.1f * i;
    runChannels(1.0f, 1.0f);
    EXPECT_NEAR(voice->channelA, 1.15, 1e-5);
    voice->key36SetState = -1;

    voice->key56FirstPartialFrame = framesAt(1.29);
    for (int i = 0; i < 7; ++i) voice->key56SetGain0[i] = 1.0f - 0.1f * i;
    voice->key56ReleaseDecay = 0.5f;
    runChannels(1.0f, 1.0f);
    EXPECT_NEAR(voice->channelA, 0.95, 1e-5);  // halfway from 1.04 to 1.54
    EXPECT_EQ(voice->key56FirstPartialFrame, framesAt(1.29) + 1);
    voice->keyHeld = 0;
    voice->damperKeyRelease = 1;
    voice->key56FirstPartialFrame = framesAt(0.5);
    runChannels(1.0f, 1.0f);
    EXPECT_NEAR(voice->channelA, 0.5, 1e-6);
    EXPECT_EQ(voice->key56FirstPartialFrame, framesAt(0.5));
    voice->key56FirstPartialFrame = -1;

    voice->curveSetFrame = framesAt(0.2);
    for (int i = 0; i < 21; ++i) voice->curveSetGains[i] = 1.0f + i;
    runChannels(1.0f, 1.0f);
    EXPECT_NEAR(voice->channelA, 1.5, 1e-5);
    EXPECT_EQ(voice->curveSetFrame, framesAt(0.2));  // released: stands still
}

} // namespace
} // namespace kiro

namespace kiro {
namespace {

// Extra modes of a run with random states, poles, gains and levels (modes 0 to 4 before
// the split, ramps rising across the run), mode m damped by 1 - 0.0001 m, and random
// channel values to add to.
struct ExtraModeLaneRuns {
    SteadyExtraModes start;
    float channelStart[kMaxChunkFrames];

    struct Run {
        SteadyExtraModes modes;
        alignas(16) float addedA[kMaxChunkFrames][SteadyExtraModes::kModes];
        alignas(16) float addedB[kMaxChunkFrames][SteadyExtraModes::kModes];
        float channelA[kMaxChunkFrames];
        float channelB[kMaxChunkFrames];
    };

    ExtraModeLaneRuns() {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        std::memset(&start, 0, sizeof(start));
        for (int32_t m = 0; m < SteadyExtraModes::kModes; ++m) {
            const float angle = 0.02f * static_cast<float>(m + 1);
            start.re[m] = value(random);
            start.im[m] = value(random);
            start.poleCos[m] = 0.9995f * std::cos(angle);
            start.poleSin[m] = 0.9995f * std::sin(angle);
            for (auto& gains : start.gains) gains[m] = value(random);
            start.level[m] = 0.5f + 0.5f * value(random);
            start.damping[m] = 1.0f - 0.0001f * static_cast<float>(m);
            start.earlyMask[m] = m < 5 ? ~0u : 0u;
        }
        for (int32_t i = 0; i < kMaxChunkFrames; ++i) {
            start.early[i] = std::min(1.0f, 0.01f * static_cast<float>(i));
            start.late[i] = 0.003f * static_cast<float>(i);
        }
        for (float& c : channelStart) c = value(random);
    }

    // The kernel's run of the first modeCount modes: kept row by row and added, or turned
    // and added a few frames at a time.
    void run(const PartialBankKernel& kernel, bool rows, Run& r, int32_t modeCount, int32_t frames, bool ramps) const {
        std::memcpy(&r.modes, &start, sizeof(start));
        std::fill(r.modes.re + modeCount, r.modes.re + SteadyExtraModes::kLanes, 0.0f);  // as the voice lays them out
        std::fill(r.modes.im + modeCount, r.modes.im + SteadyExtraModes::kLanes, 0.0f);
        std::copy(channelStart, channelStart + kMaxChunkFrames, r.channelA);
        std::copy(channelStart, channelStart + kMaxChunkFrames, r.channelB);
        if (rows) {
            kernel.turnExtraModes(r.modes, r.addedA, r.addedB, modeCount, frames, ramps);
            kernel.addExtraModes(r.addedA, modeCount, r.channelA, frames);
            kernel.addExtraModes(r.addedB, modeCount, r.channelB, frames);
        } else {
            kernel.turnAndAddExtraModes(r.modes, modeCount, r.channelA, r.channelB, frames, ramps);
        }
    }

    // The run of the first modeCount modes one frame after the other, as the channel
    // stages turn the extra modes.
    void frameAfterFrame(Run& r, int32_t modeCount, int32_t frames, bool ramps) const {
        std::memcpy(&r.modes, &start, sizeof(start));
        std::copy(channelStart, channelStart + kMaxChunkFrames, r.channelA);
        std::copy(channelStart, channelStart + kMaxChunkFrames, r.channelB);
        SteadyExtraModes& modes = r.modes;
        for (int32_t i = 0; i < frames; ++i) {
            for (int32_t m = 0; m < modeCount; ++m) {
                const float a = !ramps ? modes.level[m] : modes.earlyMask[m] != 0 ? modes.early[i] : modes.late[i];
                const float re = modes.re[m];
                const float im = modes.im[m];
                r.channelA[i] += (modes.gains[0][m] * re - modes.gains[1][m] * im) * a;
                r.channelB[i] += (modes.gains[2][m] * re - modes.gains[3][m] * im) * a;
                modes.re[m] = (modes.poleCos[m] * re - modes.poleSin[m] * im) * modes.damping[m];
                modes.im[m] = (modes.poleCos[m] * im + modes.poleSin[m] * re) * modes.damping[m];
            }
        }
    }

    static std::vector<uint32_t> bits(const float* values, int32_t count) {
        std::vector<uint32_t> b(static_cast<size_t>(count));
        std::memcpy(b.data(), values, b.size() * sizeof(float));
        return b;
    }

    // Every kernel's runs of the first modeCount modes, in both forms and at every run
    // length, with and without ramps, against one frame after the other, bit for bit: the
    // channels and the modes' states.
    void expectRunsTurnAsFrameAfterFrame(int32_t modeCount, const std::string& what) const {
        const auto reference = std::make_unique<Run>();
        const auto wide = std::make_unique<Run>();
        for (const PartialBankKernel& kernel : runningKernels())
        for (const bool rows : {true, false})
        for (const int32_t frames : {1, 7, 33, kMaxChunkFrames})
        for (const bool ramps : {false, true}) {
            SCOPED_TRACE(what + " " + kernel.name + (rows ? " rows" : " turned and added") + " modes " +
                         std::to_string(modeCount) + " frames " + std::to_string(frames) + (ramps ? " ramps" : ""));
            frameAfterFrame(*reference, modeCount, frames, ramps);
            run(kernel, rows, *wide, modeCount, frames, ramps);
            ASSERT_EQ(bits(wide->channelA, kMaxChunkFrames), bits(reference->channelA, kMaxChunkFrames));
            ASSERT_EQ(bits(wide->channelB, kMaxChunkFrames), bits(reference->channelB, kMaxChunkFrames));
            ASSERT_EQ(bits(wide->modes.re, modeCount), bits(reference->modes.re, modeCount));
            ASSERT_EQ(bits(wide->modes.im, modeCount), bits(reference->modes.im, modeCount));
        }
    }
};

// Each kernel's width of the extra modes turns and adds them as the 4-wide form does, bit
// for bit, kept row by row or turned and added a few frames at a time: every mode count
// (with ramps rising across a split, and levels that hold) and every run length,
// including the frames left over past whole vectors of frames.
TEST(ExtraModeLanes, EveryWidthTurnsAndAddsAsTheFourWideForm) {
    using Run = ExtraModeLaneRuns::Run;
    const auto lanes = std::make_unique<ExtraModeLaneRuns>();
    const auto run = [&lanes](const PartialBankKernel& kernel, bool rows, Run& r, int32_t modeCount, int32_t frames,
                              bool ramps) { lanes->run(kernel, rows, r, modeCount, frames, ramps); };
    const auto bits = ExtraModeLaneRuns::bits;
    auto reference = std::make_unique<Run>();
    auto wide = std::make_unique<Run>();
    for (const PartialBankKernel& kernel : runningKernels())
    for (const bool rows : {true, false}) {
        for (int32_t modeCount = 1; modeCount <= SteadyExtraModes::kModes; ++modeCount) {
            for (int32_t frames = 1; frames <= kMaxChunkFrames; ++frames) {
                for (const bool ramps : {false, true}) {
                    SCOPED_TRACE(std::string(kernel.name) + (rows ? " rows" : " turned and added") + " modes " +
                                 std::to_string(modeCount) + " frames " + std::to_string(frames) +
                                 (ramps ? " ramps" : ""));
                    run(kSsePartialBank, true, *reference, modeCount, frames, ramps);
                    run(kernel, rows, *wide, modeCount, frames, ramps);
                    ASSERT_EQ(bits(wide->channelA, kMaxChunkFrames), bits(reference->channelA, kMaxChunkFrames));
                    ASSERT_EQ(bits(wide->channelB, kMaxChunkFrames), bits(reference->channelB, kMaxChunkFrames));
                    ASSERT_EQ(bits(wide->modes.re, modeCount), bits(reference->modes.re, modeCount));
                    ASSERT_EQ(bits(wide->modes.im, modeCount), bits(reference->modes.im, modeCount));
                }
            }
        }
    }
}

// Where no mode is damped the runs leave the damping's product out; they still turn and
// add as one frame after the other does with it, every kernel and form, bit for bit. A
// single damped mode, the last, keeps the product in.
TEST(ExtraModeLanes, UndampedAndSinglyDampedRunsTurnAsFrameAfterFrame) {
    auto lanes = std::make_unique<ExtraModeLaneRuns>();
    for (const bool lastDamped : {false, true}) {
        for (int32_t modeCount = 1; modeCount <= SteadyExtraModes::kModes; ++modeCount) {
            std::fill(lanes->start.damping, lanes->start.damping + SteadyExtraModes::kModes, 1.0f);
            if (lastDamped) {
                lanes->start.damping[modeCount - 1] = 0.999f;
            }
            ASSERT_NO_FATAL_FAILURE(
                lanes->expectRunsTurnAsFrameAfterFrame(modeCount, lastDamped ? "last damped" : "none damped"));
        }
    }
}

// Where every mode's level is 1 the runs leave the level's product out; they still turn
// and add as one frame after the other does with it, every kernel and form, bit for bit.
// A single level other than 1, first or last, keeps the products in; with ramps each
// frame's levels weigh the modes whatever the modes' own levels.
TEST(ExtraModeLanes, RunsWithLevelsOfOneTurnAsFrameAfterFrame) {
    auto lanes = std::make_unique<ExtraModeLaneRuns>();
    struct Case {
        const char* name;
        int32_t otherMode;  // the mode whose level is not 1 (-1: none; past the count: the last)
    };
    const Case cases[] = {{"every level 1", -1}, {"the first level not 1", 0}, {"the last level not 1", 1 << 30}};
    for (const Case& c : cases) {
        for (int32_t modeCount = 1; modeCount <= SteadyExtraModes::kModes; ++modeCount) {
            std::fill(lanes->start.level, lanes->start.level + SteadyExtraModes::kLanes, 1.0f);
            if (c.otherMode >= 0) {
                lanes->start.level[std::min(c.otherMode, modeCount - 1)] = 0.75f;
            }
            ASSERT_NO_FATAL_FAILURE(lanes->expectRunsTurnAsFrameAfterFrame(modeCount, c.name));
        }
    }
}

} // namespace
} // namespace kiro
