#include "engine/tone_body_eq.h"

#include "engine/dsp_math.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace kiro {
namespace {

constexpr double kRate = 48000.0;
constexpr double kDefaultTone = 0.48;
constexpr double kDefaultBody = 0.57;

class ToneBodyEqTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    void SetUp() override {
        eq.prepare(kRate);
    }

    // Runs both channels through the equaliser in calls of `chunk` frames.
    void run(std::vector<float>& left, std::vector<float>& right, double tone, double body, int chunk = 128) {
        const int n = static_cast<int>(left.size());
        for (int start = 0; start < n; start += chunk) {
            eq.process(left.data() + start, right.data() + start, std::min(chunk, n - start), tone, body);
        }
    }

    ToneBodyEq eq;
};

std::vector<float> sine(double frequency, int frames, double amplitude = 0.5) {
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * std::sin(kTwoPi * frequency * i / kRate));
    }
    return out;
}

// Magnitude of the frequency component at `frequency` over [begin, end), which must span a
// whole number of its periods.
double componentAmplitude(const std::vector<float>& x, double frequency, int begin, int end) {
    std::complex<double> sum = 0.0;
    for (int i = begin; i < end; ++i) {
        sum += static_cast<double>(x[static_cast<std::size_t>(i)]) * std::polar(1.0, -kTwoPi * frequency * i / kRate);
    }
    return 2.0 * std::abs(sum) / (end - begin);
}

// Magnitude response (dB) of a biquad b0..b2 / (1, a1, a2) at `frequency`.
double biquadDb(double b0, double b1, double b2, double a1, double a2, double frequency, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -kTwoPi * frequency / rate);
    const std::complex<double> z2 = z1 * z1;
    return 20.0 * std::log10(std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2)));
}

// Reference response of the two cookbook sections (high shelf 2200 Hz slope 1, peak 220 Hz
// Q 0.8), written out independently of the equaliser.
double referenceDb(double toneDb, double bodyDb, double frequency, double rate) {
    double result = 0.0;
    {
        const double a = std::pow(10.0, toneDb / 40.0);
        const double w = kTwoPi * 2200.0 / rate;
        const double c = std::cos(w);
        const double alpha = std::sin(w) / 2.0 * std::sqrt(2.0);  // slope 1
        const double sq = 2.0 * std::sqrt(a) * alpha;
        const double a0 = (a + 1.0) - (a - 1.0) * c + sq;
        result += biquadDb(a * ((a + 1.0) + (a - 1.0) * c + sq) / a0, -2.0 * a * ((a - 1.0) + (a + 1.0) * c) / a0,
                           a * ((a + 1.0) + (a - 1.0) * c - sq) / a0, 2.0 * ((a - 1.0) - (a + 1.0) * c) / a0,
                           ((a + 1.0) - (a - 1.0) * c - sq) / a0, frequency, rate);
    }
    {
        const double a = std::pow(10.0, bodyDb / 40.0);
        const double w = kTwoPi * 220.0 / rate;
        const double alpha = std::sin(w) / (2.0 * 0.8);
        const double a0 = 1.0 + alpha / a;
        result += biquadDb((1.0 + alpha * a) / a0, -2.0 * std::cos(w) / a0, (1.0 - alpha * a) / a0,
                           -2.0 * std::cos(w) / a0, (1.0 - alpha / a) / a0, frequency, rate);
    }
    return result;
}

TEST(ToneBodyEqTargets, GainsAtEndsAndDefaults) {
    EXPECT_EQ(ToneBodyEq::toneTargetDb(kDefaultTone), 0.0);
    EXPECT_EQ(ToneBodyEq::bodyTargetDb(kDefaultBody), 0.0);
    EXPECT_NEAR(ToneBodyEq::toneTargetDb(0.0), -10.0, 1e-12);
    EXPECT_NEAR(ToneBodyEq::toneTargetDb(1.0), 8.0, 1e-12);
    EXPECT_NEAR(ToneBodyEq::bodyTargetDb(0.0), -8.0, 1e-12);
    EXPECT_NEAR(ToneBodyEq::bodyTargetDb(1.0), 6.0, 1e-12);
    EXPECT_NEAR(ToneBodyEq::toneTargetDb(0.24), -5.0, 1e-12);  // linear on each side
    EXPECT_NEAR(ToneBodyEq::bodyTargetDb(0.785), 3.0, 1e-12);
}

// Steady-state gain measured with a sine once the smoothing has settled, against the
// response of the two sections at the target gains, and against the nominal gains where the
// sections reach them (shelf near the top of the band, peak at its centre).
TEST_F(ToneBodyEqTest, SteadyStateGainAt20Hz220HzAnd20kHz) {
    constexpr int kSettle = 48000;   // 1 s: smoothing snaps after about 0.22 s
    constexpr int kMeasure = 24000;  // whole periods of 20 Hz, 220 Hz and 20 kHz
    const double settings[] = {0.0, 0.5, 1.0};  // 0.5 stands in for the default below
    const double frequencies[] = {20.0, 220.0, 20000.0};
    for (double toneSetting : settings) {
        for (double bodySetting : settings) {
            const double tone = toneSetting == 0.5 ? kDefaultTone : toneSetting;
            const double body = bodySetting == 0.5 ? kDefaultBody : bodySetting;
            const double toneDb = ToneBodyEq::toneTargetDb(tone);
            const double bodyDb = ToneBodyEq::bodyTargetDb(body);
            for (double f : frequencies) {
                SCOPED_TRACE(::testing::Message() << "tone " << tone << " body " << body << " f " << f);
                eq.prepare(kRate);
                const std::vector<float> input = sine(f, kSettle + kMeasure);
                std::vector<float> left = input;
                std::vector<float> right = input;
                run(left, right, tone, body, 100);  // 100: calls that end in partial blocks
                EXPECT_EQ(left, right);
                const double in = componentAmplitude(input, f, kSettle, kSettle + kMeasure);
                const double measuredDb =
                    20.0 * std::log10(componentAmplitude(left, f, kSettle, kSettle + kMeasure) / in);
                EXPECT_NEAR(measuredDb, referenceDb(toneDb, bodyDb, f, kRate), 0.01);
                if (f == 220.0) {  // the peak's centre; the shelf is within 0.01 dB of 0 here
                    EXPECT_NEAR(measuredDb, bodyDb, 0.01);
                }
                if (f == 20000.0) {  // far above the shelf corner, far above the peak
                    EXPECT_NEAR(measuredDb, toneDb, 0.01);
                }
                if (f == 20.0) {
                    EXPECT_NEAR(measuredDb, 0.0, 0.15);
                }
            }
        }
    }
}

// Tone jumps from its default to 1: the shelf gain moves toward +8 dB with a 30 ms time
// constant, updated per 32-frame block, whatever the call sizes, and lands on exactly the
// target once it is within 0.005 dB.
TEST_F(ToneBodyEqTest, SmoothingTimeConstantAndSnap) {
    const double target = ToneBodyEq::toneTargetDb(1.0);
    constexpr int kThirtyMs = 1440;  // 45 blocks at 48 kHz

    std::vector<float> left(kThirtyMs, 0.0f), right(kThirtyMs, 0.0f);
    run(left, right, 1.0, kDefaultBody, kThirtyMs);
    EXPECT_NEAR(eq.toneDb, target * (1.0 - std::exp(-1.0)), 1e-9);
    EXPECT_EQ(eq.bodyDb, 0.0);

    ToneBodyEq split;
    split.prepare(kRate);
    std::vector<float> l2(kThirtyMs, 0.0f), r2(kThirtyMs, 0.0f);
    for (int start = 0; start < kThirtyMs; start += 7) {
        split.process(l2.data() + start, r2.data() + start, std::min(7, kThirtyMs - start), 1.0, kDefaultBody);
    }
    EXPECT_NEAR(split.toneDb, eq.toneDb, 1e-9);

    // One block at a time from here: the gap shrinks by g per block until it is below 0.005.
    const double g = std::exp(-33.333333333333336 * 32 / kRate);
    const int expectedBlocks = static_cast<int>(std::ceil(std::log(0.005 / target) / std::log(g)));
    int blocks = 45;
    float l[32] = {}, r[32] = {};
    while (eq.toneDb != target && blocks < 2000) {
        const double before = eq.toneDb;
        eq.process(l, r, 32, 1.0, kDefaultBody);
        ++blocks;
        EXPECT_GT(eq.toneDb, before);
    }
    EXPECT_EQ(eq.toneDb, target);
    EXPECT_NEAR(blocks, expectedBlocks, 1);
    EXPECT_EQ(eq.active, 1);
    eq.process(l, r, 32, 1.0, kDefaultBody);
    EXPECT_EQ(eq.toneDb, target);
}

// Returning both parameters to their defaults switches the filter off once both smoothed
// gains have snapped to exactly 0; from then on the buffers are left untouched.
TEST_F(ToneBodyEqTest, ReturnToDefaultsBypassesAgain) {
    std::vector<float> left = sine(1000.0, 24000), right = left;
    run(left, right, 0.0, 1.0);
    ASSERT_EQ(eq.active, 1);

    std::vector<float> l = sine(1000.0, 128), r = l;
    int calls = 0;
    while (eq.active && calls < 1000) {
        eq.process(l.data(), r.data(), 128, kDefaultTone, kDefaultBody);
        ++calls;
    }
    EXPECT_EQ(eq.active, 0);
    EXPECT_EQ(eq.toneDb, 0.0);
    EXPECT_EQ(eq.bodyDb, 0.0);
    EXPECT_LT(calls, 200);  // about 0.25 s of 128-frame calls

    const std::vector<float> original = sine(1000.0, 128);
    l = original;
    r = original;
    eq.process(l.data(), r.data(), 128, kDefaultTone, kDefaultBody);
    EXPECT_EQ(0, std::memcmp(l.data(), original.data(), original.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(r.data(), original.data(), original.size() * sizeof(float)));
}

// At the defaults the buffers stay bit-identical, whatever they hold, from construction and
// after prepare.
TEST_F(ToneBodyEqTest, DefaultsLeaveBuffersBitIdentical) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> original(1000);
    for (float& x : original) x = dist(rng);
    original[10] = std::numeric_limits<float>::quiet_NaN();
    original[11] = std::numeric_limits<float>::infinity();
    original[12] = 1e-40f;  // denormal: not flushed, because nothing is computed

    ToneBodyEq constructed;
    for (ToneBodyEq* e : {&constructed, &eq}) {
        std::vector<float> left = original, right = original;
        for (int start = 0; start < 1000; start += 77) {
            e->process(left.data() + start, right.data() + start, std::min(77, 1000 - start), kDefaultTone, kDefaultBody);
        }
        EXPECT_EQ(e->active, 0);
        EXPECT_EQ(0, std::memcmp(left.data(), original.data(), original.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(right.data(), original.data(), original.size() * sizeof(float)));
    }
}

TEST_F(ToneBodyEqTest, ZeroFramesWithNonZeroTargetOnlyTurnsOn) {
    eq.shelfS1Left = 0.25;  // stale state from an earlier run must be cleared on turning on
    eq.peakS2Right = -0.5;
    eq.process(nullptr, nullptr, 0, 1.0, kDefaultBody);
    EXPECT_EQ(eq.active, 1);
    EXPECT_EQ(eq.toneDb, 0.0);
    EXPECT_EQ(eq.shelfS1Left, 0.0);
    EXPECT_EQ(eq.peakS2Right, 0.0);
}

TEST_F(ToneBodyEqTest, PrepareBypassesAndClears) {
    std::vector<float> left = sine(3000.0, 4800), right = left;
    run(left, right, 1.0, 0.0);
    ASSERT_EQ(eq.active, 1);
    eq.prepare(44100.0);
    EXPECT_EQ(eq.sampleRate, 44100.0);
    EXPECT_EQ(eq.active, 0);
    EXPECT_EQ(eq.toneDb, 0.0);
    EXPECT_EQ(eq.bodyDb, 0.0);
    for (double s : {eq.shelfS1Left, eq.shelfS1Right, eq.shelfS2Left, eq.shelfS2Right, eq.peakS1Left,
                     eq.peakS1Right, eq.peakS2Left, eq.peakS2Right}) {
        EXPECT_EQ(s, 0.0);
    }
}

// A rate that is zero, negative, tiny or not finite is replaced by the minimum rate, and
// the filters stay stable at every setting.
TEST_F(ToneBodyEqTest, UnusableRatesFallBackToMinimumAndStayStable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double rate : {0.0, -48000.0, 1e-300, 100.0, 4000.0, nan, inf, -inf, kMinSampleRate}) {
        for (auto [tone, body] : {std::pair{1.0, 1.0}, std::pair{0.0, 0.0}, std::pair{1.0, 0.0}}) {
            SCOPED_TRACE(::testing::Message() << "rate " << rate << " tone " << tone << " body " << body);
            eq.prepare(rate);
            EXPECT_EQ(eq.sampleRate, kMinSampleRate);
            std::mt19937 rng(3);
            std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
            std::vector<float> left(16000), right(16000);
            for (std::size_t i = 0; i < left.size(); ++i) left[i] = right[i] = dist(rng);
            run(left, right, tone, body);
            float peak = 0.0f;
            for (float x : left) peak = std::max(peak, std::fabs(x));
            EXPECT_TRUE(std::isfinite(peak));
            EXPECT_LT(peak, 20.0f);
            EXPECT_EQ(eq.toneDb, ToneBodyEq::toneTargetDb(tone));  // 2 s at the minimum rate: settled
        }
    }
}

// A NaN in one channel's input spoils at most the rest of its 32-frame block; the other
// channel is unaffected and the spoiled channel returns to normal filtering.
TEST_F(ToneBodyEqTest, NaNInputDoesNotPoisonTheFilterForever) {
    constexpr int kFrames = 48000;
    const std::vector<float> input = sine(440.0, kFrames);

    std::vector<float> refLeft = input, refRight = input;
    run(refLeft, refRight, 1.0, 0.0);

    eq.prepare(kRate);
    std::vector<float> left = input, right = input;
    left[1000] = std::numeric_limits<float>::quiet_NaN();
    run(left, right, 1.0, 0.0);

    EXPECT_EQ(right, refRight);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(left[static_cast<std::size_t>(i)], refLeft[static_cast<std::size_t>(i)]);
    for (int i = 1024; i < kFrames; ++i) ASSERT_TRUE(std::isfinite(left[static_cast<std::size_t>(i)])) << i;
    double worst = 0.0;
    for (int i = kFrames / 2; i < kFrames; ++i) {
        worst = std::max(worst, std::fabs(double(left[static_cast<std::size_t>(i)]) - refLeft[static_cast<std::size_t>(i)]));
    }
    EXPECT_LT(worst, 1e-5);
}

} // namespace
} // namespace kiro
