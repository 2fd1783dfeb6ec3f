// The quadrature bands of a voice: the demodulators, the phase sums and corrections, the
// tracked gains, the replacement of the measured bands by the model strings from 0.9 s
// on, and a key-40 note through the renderer.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/dsp_math.h"
#include "engine/partial_bank.h"
#include "engine/piano_engine.h"
#include "engine/quadrature_bands.h"

namespace kiro {
namespace {

using Complex = std::complex<double>;
constexpr double kRate = 48000.0;

// An enabled record with every string silent, unit phasors and steps (so the
// demodulators see the input unturned) and the demodulator coefficient of 18 Hz.
std::unique_ptr<QuadratureBands> quietBands(double fs, int64_t frame) {
    auto bands = std::make_unique<QuadratureBands>();
    bands->enabled = 1;
    bands->sampleRate = fs;
    // At 48 kHz this gives about 0.002353, the k of the tests below. One frame from rest leaves k
    // times the input in the first smoothing stage and k^4 times the input in the fourth.
    bands->smoothingCoef = 1.0 - std::exp(-113.09733552923255 / fs);
    bands->level = 1.0;
    // Setting the frame count places the record at any time in the note without rendering up to
    // it; the time windows below are reached this way.
    bands->frameCount = frame;
    for (int j = 0; j < QuadratureBands::kBands; ++j) {
        bands->bandPhasors[j] = 1.0;
        bands->bandSteps[j] = 1.0;
        bands->phaseCorrections[j] = 1.0;
    }
    return bands;
}

// Sets flush-to-zero (0x8000) and denormals-are-zero (0x0040) in the SSE control register for each
// test, and puts the caller's setting back afterwards so that no later test inherits it.
class QuadratureBandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedCsr = _mm_getcsr();
        _mm_setcsr(savedCsr | 0x8040);
    }
    void TearDown() override { _mm_setcsr(savedCsr); }
    unsigned savedCsr = 0;
};

TEST_F(QuadratureBandsTest, DisabledRecordDoesNothing) {
    QuadratureBands bands;
    // With a nonzero level, only the cleared enabled flag can keep the output and the record
    // unchanged.
    bands.level = 1.0;
    const QuadratureBands before = bands;
    float l = 0.5f;
    float r = -0.5f;
    bands.process(l, r, true);
    EXPECT_EQ(l, 0.5f);
    EXPECT_EQ(r, -0.5f);
    EXPECT_EQ(std::memcmp(&before, &bands, sizeof(bands)), 0);
}

TEST_F(QuadratureBandsTest, FirstFrameMeasuresAndAdvancesButLeavesTheOutput) {
    auto bands = quietBands(kRate, 0);
    const double k = bands->smoothingCoef;
    // The indices are band, string, output. Rotation 7 belongs to this same string, band 2 and
    // string 1 with three strings to a band: 2 * 3 + 1 = 7.
    bands->stringStates[2][1][0] = {0.3, 0.4};
    bands->stringRotations[7] = std::polar(0.999, 0.1);
    bands->bandDamping[2] = 0.5;
    bands->bandSteps[4] = std::polar(1.0, 0.2);
    float l = 0.2f;
    float r = -0.1f;
    bands->process(l, r, false);
    EXPECT_EQ(l, 0.2f);  // before 0.9 s the bands only measure
    EXPECT_EQ(r, -0.1f);
    EXPECT_EQ(bands->frameCount, 1);
    for (int j = 0; j < QuadratureBands::kBands; ++j) {
        EXPECT_NEAR(bands->measuredStages[j][0][0].real(), k * double(0.2f), 1e-15);
        // Within one frame each stage takes the value the stage before it has just produced, so
        // the input already reaches the fourth stage, scaled by k^4. A version that passed on last
        // frame's values would leave zero here.
        EXPECT_NEAR(bands->measuredStages[j][3][1].real(), std::pow(k, 4) * double(-0.1f), 1e-18);
        EXPECT_EQ(bands->bandGains[j], 1.0);
    }
    // The model stage must see the string as it was before this frame's rotation; advancing the
    // strings first would give k times the turned and damped value instead.
    EXPECT_NEAR(std::abs(bands->modelStages[2][0][0] - k * Complex(0.3, 0.4)), 0.0, 1e-15);
    // bandDamping applies in this frame although damped is false: the flag does not switch it.
    const Complex advanced = Complex(0.3, 0.4) * std::polar(0.999, 0.1) * 0.5;
    EXPECT_NEAR(std::abs(bands->stringStates[2][1][0] - advanced), 0.0, 1e-15);
    // The phasor is multiplied by its step once per frame, so from 1 it lands on the step itself.
    EXPECT_NEAR(std::abs(bands->bandPhasors[4] - std::polar(1.0, 0.2)), 0.0, 1e-15);
}

TEST_F(QuadratureBandsTest, FullLevelReplacesTheMeasuredBandsByTheTurnedModel) {
    auto bands = quietBands(kRate, static_cast<int64_t>(1.2 * kRate));
    const double k = bands->smoothingCoef;
    bands->level = 0.5;
    bands->stringStates[2][1][0] = {0.3, 0.4};
    bands->phaseCorrections[2] = std::polar(1.0, 0.3);
    bands->bandGains[2] = 1.5;
    float l = 0.2f;
    float r = -0.1f;
    bands->process(l, r, false);
    // The measured band is twice the fourth stage. One frame after rest that is only about 1.2e-11
    // for an input of 0.2, so the model string decides the size of the result.
    const double d0 = 2.0 * std::pow(k, 4) * double(0.2f);
    const double d1 = 2.0 * std::pow(k, 4) * double(-0.1f);
    // The model sum is turned by the phase correction, its real part is scaled by the band gain,
    // and 7 times the measured band is taken away. Here 1.5 * (0.3 * cos 0.3 - 0.4 * sin 0.3) is
    // about 0.2526, and level 0.5 brings the left output from 0.2 to about 0.3263. The right
    // output has no sounding string, so only the subtraction remains.
    const double out0 = 1.5 * (std::polar(1.0, 0.3) * Complex(0.3, 0.4)).real() - 7.0 * d0;
    const double out1 = -7.0 * d1;
    EXPECT_NEAR(l, 0.2 + out0 * 0.5, 1e-7);
    EXPECT_NEAR(r, -0.1 + out1 * 0.5, 1e-7);

    // At level 0 the pair is left alone, while the state still runs.
    auto silent = quietBands(kRate, static_cast<int64_t>(1.2 * kRate));
    silent->level = 0.0;
    silent->stringStates[2][1][0] = {0.3, 0.4};
    float sl = 0.2f;
    float sr = -0.1f;
    silent->process(sl, sr, true);
    EXPECT_EQ(sl, 0.2f);
    EXPECT_EQ(sr, -0.1f);
    EXPECT_EQ(silent->frameCount, static_cast<int64_t>(1.2 * kRate) + 1);
    EXPECT_NE(silent->measuredStages[0][0][0], Complex(0.0));
}

TEST_F(QuadratureBandsTest, PhaseSumsCollectBetween085And09Seconds) {
    // At 48 kHz these are frames 40320, 41280 and 43200. Only the middle one collects: the window
    // includes 0.85 s and excludes 0.9 s.
    for (const double t : {0.84, 0.86, 0.9}) {
        auto bands = quietBands(kRate, static_cast<int64_t>(std::lround(t * kRate)));
        const double k = bands->smoothingCoef;
        bands->stringStates[0][0][0] = {0.3, 0.4};
        bands->stringStates[0][2][1] = {-0.1, 0.2};
        float l = 0.2f;
        float r = -0.1f;
        bands->process(l, r, false);
        const Complex d0 = 2.0 * std::pow(k, 4) * double(0.2f);
        const Complex d1 = 2.0 * std::pow(k, 4) * double(-0.1f);
        // Measured band times the conjugate of the model, summed over both outputs. The angle of
        // the sum is therefore how far the measured band leads the model, and that angle later
        // becomes the phase correction.
        const Complex expected = t >= 0.85 && t < 0.9 ? d0 * std::conj(Complex(0.3, 0.4)) + d1 * std::conj(Complex(-0.1, 0.2))
                                                      : Complex(0.0);
        // The expected sum is only about 6e-12, hence a tolerance as small as 1e-20.
        EXPECT_NEAR(std::abs(bands->phaseSums[0] - expected), 0.0, 1e-20) << t;
    }
}

// One frame to process at a given rate, and whether that very frame must set the phase
// corrections.
struct PhaseFixCase {
    double fs;
    int64_t frame;
    bool fixed;
};

class PhaseFixTest : public QuadratureBandsTest, public ::testing::WithParamInterface<PhaseFixCase> {};

TEST_P(PhaseFixTest, PhaseCorrectionsAreFixedAtTheFirstWholeFrameOf09Seconds) {
    const PhaseFixCase c = GetParam();
    auto bands = quietBands(c.fs, c.frame);
    for (int j = 0; j < QuadratureBands::kBands; ++j) {
        // Lengths of 2 and more show that the correction keeps just the angle of the sum: band 0
        // goes from length 2 at angle -1.0 to length 1 at the same angle.
        bands->phaseSums[j] = std::polar(2.0 + j, 0.4 * j - 1.0);
    }
    float l = 0.0f;
    float r = 0.0f;
    bands->process(l, r, false);
    for (int j = 0; j < QuadratureBands::kBands; ++j) {
        const Complex expected = c.fixed ? std::polar(1.0, 0.4 * j - 1.0) : Complex(1.0);
        EXPECT_NEAR(std::abs(bands->phaseCorrections[j] - expected), 0.0, 1e-12) << j;
    }
}

// At 44100 Hz, 0.9 s is exactly frame 39690; the frames on either side must leave the corrections
// at 1. At 44101 Hz it is 39690.9, so the fix waits for frame 39691.
INSTANTIATE_TEST_SUITE_P(Rates, PhaseFixTest,
                         ::testing::Values(PhaseFixCase{44100.0, 39690, true}, PhaseFixCase{44100.0, 39689, false},
                                           PhaseFixCase{44100.0, 39691, false}, PhaseFixCase{44101.0, 39690, false},
                                           PhaseFixCase{44101.0, 39691, true}));

TEST_F(QuadratureBandsTest, TrackedGainsMoveOnlyWhileDamped) {
    // Silent strings: the measured-to-model ratio is limited to 10.
    for (const bool damped : {false, true}) {
        auto bands = quietBands(kRate, 1000);
        float l = 0.2f;
        float r = 0.1f;
        bands->process(l, r, damped);
        // Written out here, while the last check takes the rate from quadratureGainTracking, so
        // process() has to agree with both. At 48 kHz it is about 0.000694.
        const double tracking = 1.0 - std::exp(-33.333333333333336 / kRate);
        for (int j = 0; j < QuadratureBands::kBands; ++j) {
            // A damped frame moves the gain by that fraction of the way to the limited ratio: 1 +
            // 0.000694 * (10 - 1) is about 1.00625. A held frame leaves it at exactly 1.
            EXPECT_NEAR(bands->bandGains[j], damped ? 1.0 + tracking * 9.0 : 1.0, 1e-15) << j;
        }
    }
    // No input against a sounding model: limited to 0.1.
    auto bands = quietBands(kRate, 1000);
    bands->stringStates[3][0][1] = {0.5, 0.0};
    float l = 0.0f;
    float r = 0.0f;
    bands->process(l, r, true);
    EXPECT_NEAR(bands->bandGains[3], 1.0 + quadratureGainTracking(kRate) * (0.1 - 1.0), 1e-15);
}

// A key-40 note through the renderer: finite output, phases fixed once at 0.9 s, gains
// held while the key is held and tracking (within their limits) after release.
TEST_F(QuadratureBandsTest, Key40NoteRunsItsBandsThroughTheRenderer) {
    auto engine = std::make_unique<PianoEngine>();
    auto plain = std::make_unique<PianoEngine>();
    for (PianoEngine* e : {engine.get(), plain.get()}) {
        e->prepare(kRate);
        e->noteOn(40, 1, 0, 100.0f / 127.0f);
    }
    Voice& voice = engine->voices[0];
    ASSERT_EQ(voice.key, 40);
    ASSERT_EQ(voice.quadratureBands.enabled, 1);
    // noteOn enables the record, so it is switched off only afterwards. The two engines are
    // otherwise played alike, and a difference between them comes from the bands.
    plain->voices[0].quadratureBands.enabled = 0;

    std::vector<float> l(kMaxChunkFrames), r(kMaxChunkFrames), pl(kMaxChunkFrames), pr(kMaxChunkFrames);
    const int blocks = static_cast<int>(1.2 * kRate) / kMaxChunkFrames;
    double difference = 0.0;
    bool finite = true;
    for (int b = 0; b < blocks; ++b) {
        engine->renderBlock(l.data(), r.data(), kMaxChunkFrames);
        plain->renderBlock(pl.data(), pr.data(), kMaxChunkFrames);
        for (int i = 0; i < kMaxChunkFrames; ++i) {
            finite = finite && std::isfinite(l[i]) && std::isfinite(r[i]);
            // Only blocks starting after 1.1 s count, well past 0.9 s, before which the bands
            // leave the output alone.
            if (b * kMaxChunkFrames > 1.1 * kRate) difference = std::max(difference, double(std::fabs(l[i] - pl[i])));
        }
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(difference, 0.0);
    const QuadratureBands& bands = voice.quadratureBands;
    // The record's clock starts with the note and counts every rendered frame.
    EXPECT_EQ(bands.frameCount, int64_t{blocks} * kMaxChunkFrames);
    for (int j = 0; j < QuadratureBands::kBands; ++j) {
        EXPECT_NEAR(std::abs(bands.phaseCorrections[j]), 1.0, 1e-12) << j;
        // A correction still at exactly 1 would mean that the fix at 0.9 s never ran.
        EXPECT_NE(bands.phaseCorrections[j], Complex(1.0)) << j;
        EXPECT_EQ(bands.bandGains[j], 1.0) << j;
    }

    engine->noteOff(40, 1, 0);
    for (int b = 0; b < 100; ++b) engine->renderBlock(l.data(), r.data(), kMaxChunkFrames);
    // The fading voice must still hold its slot, or the gains read below would no longer be those
    // of this note.
    ASSERT_EQ(voice.key, 40);
    bool moved = false;
    for (int j = 0; j < QuadratureBands::kBands; ++j) {
        // Each step goes part of the way from the current gain to a ratio within 0.1 to 10, so a
        // gain that starts at 1 cannot leave that range.
        EXPECT_GE(bands.bandGains[j], 0.1) << j;
        EXPECT_LE(bands.bandGains[j], 10.0) << j;
        moved = moved || bands.bandGains[j] != 1.0;
    }
    EXPECT_TRUE(moved);
}

// The AVX form, which turns both outputs together, against the form that turns one
// complex value at a time: the same outputs and records bit for bit, over a key-40 note's
// bands from note-on through the phase window and the first output, held and damped.
TEST_F(QuadratureBandsTest, AvxFormMatchesTheOneValueFormBitForBit) {
    if (!partialBankRunsAvx2()) {
        GTEST_SKIP() << "no AVX2 on this machine";
    }
    auto engine = std::make_unique<PianoEngine>();
    engine->prepare(kRate);
    engine->noteOn(40, 1, 0, 100.0f / 127.0f);
    // Both records are copies of what noteOn prepared, so they start from identical bytes; from
    // here on the engine is not used.
    auto one = std::make_unique<QuadratureBands>(engine->voices[0].quadratureBands);
    auto avx = std::make_unique<QuadratureBands>(*one);
    ASSERT_EQ(one->enabled, 1);
    const double tracking = quadratureGainTracking(kRate);
    const int frames = static_cast<int>(1.0 * kRate);
    for (int i = 0; i < frames; ++i) {
        const auto x = static_cast<float>(0.3 * std::sin(0.0172 * i) + 0.1 * std::sin(0.231 * i + 1.0));
        const auto y = static_cast<float>(0.2 * std::sin(0.0344 * i) - 0.1 * std::cos(0.113 * i));
        float l1 = x, r1 = y, l2 = x, r2 = y;
        // Damping covers the last 1999 of 48000 frames, after the phase fix at frame 43200, so the
        // window and the fix run held and the gains move only at the end.
        const bool damped = i > frames - 2000;
        processQuadratureBandsScalar(*one, l1, r1, damped, tracking);
        processQuadratureBandsAvx(*avx, l2, r2, damped, tracking);
        ASSERT_EQ(l1, l2) << i;
        ASSERT_EQ(r1, r2) << i;
    }
    // Comparing bytes also tells 0.0 from -0.0, which the comparison of the outputs treats as
    // equal.
    EXPECT_EQ(std::memcmp(one.get(), avx.get(), sizeof(QuadratureBands)), 0);
    // These two show that the phase fix and the gain tracking really ran, so the match is not one
    // of untouched values.
    EXPECT_NE(one->phaseCorrections[0], Complex(1.0));
    EXPECT_NE(one->bandGains[0], 1.0);
}

// Runs of frames, band after band through each run, against the one-value form frame after
// frame: the same outputs and records bit for bit, in runs of several lengths over a
// key-40 note's bands through the phase window, the phase fix, the output's fade-in and
// on at full level, held and damped, in each form that runs here.
TEST_F(QuadratureBandsTest, RunsOfFramesMatchFrameAfterFrameBitForBit) {
    auto engine = std::make_unique<PianoEngine>();
    engine->prepare(kRate);
    engine->noteOn(40, 1, 0, 100.0f / 127.0f);
    const QuadratureBands& start = engine->voices[0].quadratureBands;
    ASSERT_EQ(start.enabled, 1);
    const double tracking = quadratureGainTracking(kRate);
    std::vector<QuadratureBandsFrame> forms = {processQuadratureBandsScalar};
    if (partialBankRunsAvx2()) {
        forms.push_back(processQuadratureBandsAvx);
    }
    // Seven lengths against a damping pattern of five runs: as 5 and 7 share no factor, every
    // length is met both held and damped. The buffers below hold 128 frames, so no entry may be
    // larger.
    constexpr int32_t kRuns[] = {128, 1, 77, 7, 128, 64, 3};
    for (const QuadratureBandsFrame form : forms) {
        auto frameByFrame = std::make_unique<QuadratureBands>(start);
        auto runs = std::make_unique<QuadratureBands>(start);
        // Frame 39800, 1000 frames before the phase window. Both records jump there together,
        // skipping the part in which the bands only measure.
        const auto first = static_cast<int64_t>(0.85 * kRate) - 1000;
        frameByFrame->frameCount = runs->frameCount = first;
        int64_t i = 0;
        for (int n = 0; i < static_cast<int64_t>(0.3 * kRate); ++n) {
            const int32_t frames = kRuns[n % std::size(kRuns)];
            // The flag holds for a whole run, as processQuadratureBandFrames takes one value for
            // all its frames.
            const bool damped = n % 5 == 3;
            float left[128];
            float right[128];
            float l1[128];
            float r1[128];
            for (int32_t f = 0; f < frames; ++f, ++i) {
                left[f] = l1[f] = static_cast<float>(0.3 * std::sin(0.0172 * i) + 0.1 * std::sin(0.231 * i + 1.0));
                right[f] = r1[f] = static_cast<float>(0.2 * std::sin(0.0344 * i) - 0.1 * std::cos(0.113 * i));
                // The reference is the one-value form whichever form is under test, and it works
                // on its own copy so that left and right still hold the raw input for the run.
                processQuadratureBandsScalar(*frameByFrame, l1[f], r1[f], damped, tracking);
            }
            // The time limits fall inside runs: the window opens 1000 frames in, within the
            // 77-frame run covering 945 to 1021, and the fix comes at 3400, within the one
            // covering 3393 to 3469. A run must therefore change its behaviour at the exact frame,
            // not at its edges.
            processQuadratureBandFrames(form, *runs, left, right, frames, damped, tracking);
            ASSERT_EQ(std::memcmp(left, l1, frames * sizeof(float)), 0) << n;
            ASSERT_EQ(std::memcmp(right, r1, frames * sizeof(float)), 0) << n;
        }
        EXPECT_EQ(std::memcmp(frameByFrame.get(), runs.get(), sizeof(QuadratureBands)), 0);
        EXPECT_NE(runs->phaseCorrections[0], Complex(1.0));
        EXPECT_NE(runs->bandGains[0], 1.0);
    }
}

} // namespace
} // namespace kiro
