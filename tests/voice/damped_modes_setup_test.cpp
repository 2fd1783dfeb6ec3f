// Note-on set-up of the damped modes (keys 60 to 84) and of the quadrature bands (key
// 40): which keys get them, the poles, the velocity layers with their short-arc phases,
// the velocity rows and gains of the bands, and the side-band compensation.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>

#include "engine/dsp_math.h"
#include "engine/piano_engine.h"
#include "voice/damped_mode_table.h"
#include "voice/note_on_stages.h"
#include "voice/quadrature_band_tables.h"

namespace kiro {
namespace {

using Complex = std::complex<double>;
constexpr double kRate = 48000.0;

class DampedModesSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The control register belongs to the thread and not to the engine, so its old value is
        // kept for TearDown; otherwise the changed floating-point mode would carry over into later
        // tests.
        savedCsr = _mm_getcsr();
        _mm_setcsr(savedCsr | 0x8040);
        engine = std::make_unique<PianoEngine>();
        engine->prepare(kRate);
    }
    void TearDown() override { _mm_setcsr(savedCsr); }

    // Runs the stage alone on a fresh slot for the key at curvedVelocity127 v.
    const Voice& runStage(int32_t key, double v) {
        // The returned reference points into this one slot, so the next call overwrites what an
        // earlier result shows.
        Voice& slot = engine->voices[0];
        copyVoice(slot, Voice());
        auto ctx = std::make_unique<NoteOnContext>(*engine, slot, false, key, 1, 0, static_cast<float>(v / 127.0));
        // Set again as a double, so that thresholds and layer weights are tested at exactly v and
        // not at a value rounded through the float velocity above.
        ctx->curvedVelocity127 = v;
        setDampedModesAndQuadratureBands(*ctx);
        return slot;
    }

    std::unique_ptr<PianoEngine> engine;
    unsigned savedCsr = 0;
};

TEST_F(DampedModesSetupTest, KeysAndCountsOfTheDampedModes) {
    struct Case {
        int32_t key;
        int32_t count;
    };
    // Both edges of the key range are covered from each side (59 and 60, 84 and 85). Key 60 has
    // one mode fewer than the other keys tested in the range, and key 40 has quadrature bands but
    // no damped modes.
    for (const Case c : {Case{59, 0}, Case{60, 4}, Case{61, 5}, Case{72, 5}, Case{84, 5}, Case{85, 0}, Case{40, 0}}) {
        // Preparing again before each key lets the checks read the new note from voices[0].
        engine->prepare(kRate);
        engine->noteOn(c.key, 1, 0, 0.7f);
        const Voice& voice = engine->voices[0];
        EXPECT_EQ(voice.dampedModeCount, c.count) << c.key;
        for (int i = 0; i < 5; ++i) {
            // A mode in use starts with the phasor 1 + 0i; an unused slot stays at zero, pole and
            // gains included.
            EXPECT_EQ(voice.dampedModeRe[i], i < c.count ? 1.0 : 0.0) << c.key << " mode " << i;
            EXPECT_EQ(voice.dampedModeIm[i], 0.0);
            if (i >= c.count) {
                EXPECT_EQ(voice.dampedModeCos[i], 0.0);
                EXPECT_EQ(voice.dampedModeGains[i][1][1], 0.0);
            }
        }
    }
}

TEST_F(DampedModesSetupTest, PolesFollowFrequencyAndDecayRate) {
    struct Case {
        int32_t key;
        int mode;
        double frequency;
        double decay;
    };
    for (const Case c : {Case{60, 0, 361.329, 4.17677}, Case{61, 3, 3708.061, 5.7263}, Case{72, 4, 725.279, 3.2529},
                         Case{84, 2, 584.256, 4.3277}}) {
        const Voice& voice = runStage(c.key, 90.0);
        // The pole is r at angle theta, stored as its real and imaginary parts. For key 60 mode 0,
        // r = exp(-4.17677 / 48000), about 0.999913, and theta is about 0.0473 rad per sample.
        const double r = std::exp(-c.decay / kRate);
        const double theta = 2.0 * kPi * c.frequency / kRate;
        EXPECT_NEAR(voice.dampedModeCos[c.mode], r * std::cos(theta), 1e-14) << c.key;
        EXPECT_NEAR(voice.dampedModeSin[c.mode], r * std::sin(theta), 1e-14) << c.key;
    }
}

// Key 60 mode 0 is the measured record: its gains at the layer velocities and between.
struct LayerCase {
    double v;
    int output;
    double magnitude;
    double phase;
};

// Takes the engine and runStage from the fixture and adds the parameter, so each layer case runs
// on an engine of its own.
class DampedModeLayerTest : public DampedModesSetupTest, public ::testing::WithParamInterface<LayerCase> {};

TEST_P(DampedModeLayerTest, GainFollowsTheLayersAlongTheShorterArc) {
    const LayerCase c = GetParam();
    const Voice& voice = runStage(60, c.v);
    const Complex gain(voice.dampedModeGains[0][c.output][0], voice.dampedModeGains[0][c.output][1]);
    // Comparing complex numbers makes phases that differ by a full turn equal. The tolerance
    // scales with the magnitude because the gains span several powers of ten.
    EXPECT_NEAR(std::abs(gain - std::polar(c.magnitude, c.phase)), 0.0, 1e-9 * c.magnitude) << c.v;
}

INSTANTIATE_TEST_SUITE_P(
    Key60Mode0, DampedModeLayerTest,
    ::testing::Values(LayerCase{0.5, 0, 1.57731e-08, 2.18869},   // below layer 0: layer 0 alone
                      LayerCase{1.0, 1, 4.72287e-09, -2.31228},
                      LayerCase{16.0, 0, 4.60536e-06, -2.88061},  // a layer starts with w = 0
                      LayerCase{64.0, 1, 6.28331e-05, 2.00236},
                      LayerCase{127.0, 0, 1.24987e-04, 1.64119},  // layer 3 exactly
                      // Halfway from layer 1 to 2: 2.4905 lies 5.37 rad ahead of -2.88061,
                      // so the phase moves the short way, 0.456 rad down through -pi.
                      LayerCase{40.0, 0, 0.5 * (4.60536e-06 + 4.96504e-05),
                                -2.88061 + 0.5 * std::remainder(2.4905 + 2.88061, 2.0 * kPi)}));

TEST_F(DampedModesSetupTest, SilentLayerTakesTheOtherLayersPhase) {
    // Key 76 does not reach output 0 in layer 0: below 16 its phase is layer 1's.
    const Voice& voice = runStage(76, 8.0);
    const auto& table = kDampedModeTable[76 - kDampedModeFirstKey];
    // Velocity 8 lies 7 / 15 of the way from layer 0 at 1 to layer 1 at 16.
    const double w = (8.0 - 1.0) / 15.0;
    for (int i = 0; i < voice.dampedModeCount; ++i) {
        // Confirms the premise in the table itself; with a gain in layer 0 the expectation below
        // would not apply.
        EXPECT_EQ(table[i][magnitudeIndex(0, 0)], 0.0);
        const Complex gain(voice.dampedModeGains[i][0][0], voice.dampedModeGains[i][0][1]);
        // The magnitude rises linearly from zero, while the phase is layer 1's at full value:
        // blending it with the phase entry of a silent layer would turn the gain by a meaningless
        // angle.
        const Complex expected = std::polar(table[i][magnitudeIndex(1, 0)] * w, table[i][phaseIndex(1, 0)]);
        EXPECT_NEAR(std::abs(gain - expected), 0.0, 1e-18) << i;
    }
}

TEST(DampedModeTable, RangesOfTheGeneratedGains) {
    for (const auto& key : kDampedModeTable) {
        for (const auto& record : key) {
            // Written as a negated comparison so that a NaN in the first entry is skipped as well
            // as zero or a negative value.
            if (!(record[0] > 0.0)) continue;
            for (int o = 0; o < 2; ++o) {
                // Starts over for each output, so layers are compared only within the same output.
                double previous = 0.0;
                for (int layer = 0; layer < kDampedModeLayers; ++layer) {
                    const double m = record[magnitudeIndex(layer, o)];
                    EXPECT_LE(m, 4.1e-3);
                    EXPECT_GE(m, previous);  // grows with the layer
                    EXPECT_LE(std::fabs(record[phaseIndex(layer, o)]), kPi);
                    // Zero stands for a silent layer and is exempt from the lower bound. As the
                    // magnitudes never fall, silent layers can only come before the first sounding
                    // one.
                    if (m != 0.0) {
                        EXPECT_GE(m, 5e-11);
                    }
                    previous = m;
                }
            }
        }
    }
}

// ---- Quadrature bands -----------------------------------------------------------------------

TEST_F(DampedModesSetupTest, QuadratureBandsOnlyForKey40From32) {
    EXPECT_EQ(runStage(40, 31.9).quadratureBands.enabled, 0);
    const QuadratureBands fresh;
    // Compares the whole record byte by byte, so below the threshold the stage may not write even
    // a field that the other checks do not look at.
    EXPECT_EQ(std::memcmp(&runStage(40, 31.9).quadratureBands, &fresh, sizeof(fresh)), 0);
    EXPECT_EQ(runStage(41, 100.0).quadratureBands.enabled, 0);

    // This refers to the shared slot, so both checks on it have to come before the next runStage.
    const QuadratureBands& at32 = runStage(40, 32.0).quadratureBands;
    EXPECT_EQ(at32.enabled, 1);
    // At the threshold itself the bands are enabled but still at level zero, so they fade in with
    // velocity instead of jumping in; four units higher the level is one half.
    EXPECT_EQ(at32.level, 0.0);
    EXPECT_EQ(runStage(40, 36.0).quadratureBands.level, 0.5);
    EXPECT_EQ(runStage(40, 127.0).quadratureBands.level, 1.0);

    // Through note-on: key 40 struck at 100.
    engine->noteOn(40, 1, 0, 100.0f / 127.0f);
    EXPECT_EQ(engine->voices[0].quadratureBands.enabled, 1);
}

TEST(QuadratureBandsSetup, RotationsStepsAndCoefficient) {
    auto bands = std::make_unique<QuadratureBands>();
    bands->setup(kRate, 100.0);
    EXPECT_EQ(bands->sampleRate, kRate);
    // A one-pole coefficient for an 18 Hz corner, about 0.00235 at 48 kHz.
    EXPECT_NEAR(bands->smoothingCoef, 1.0 - std::exp(-2.0 * kPi * 18.0 / kRate), 1e-15);
    // The seven bands sit on these harmonics of 82.4068892282175 Hz; 6, 8 and 9 have none, so the
    // band index is not the harmonic number minus one.
    const int harmonics[7] = {1, 2, 3, 4, 5, 7, 10};
    for (int j = 0; j < QuadratureBands::kBands; ++j) {
        EXPECT_EQ(bands->bandPhasors[j], Complex(1.0));
        EXPECT_EQ(bands->phaseCorrections[j], Complex(1.0));
        EXPECT_NEAR(std::abs(bands->bandSteps[j] - std::polar(1.0, 2.0 * kPi * 82.4068892282175 * harmonics[j] / kRate)),
                    0.0, 1e-14);
    }
    // Frequencies are stored three strings to a band, at index 3 * band + string. In band 0 the
    // strings lie 1.176 Hz below, 0.02 Hz above and 0.097 Hz below the nominal frequency; index 20
    // is the last string of the tenth harmonic.
    EXPECT_NEAR(kQuadratureFrequencies[0], 81.23088922821749, 1e-12);
    EXPECT_NEAR(kQuadratureFrequencies[1], 82.42688922821749, 1e-12);
    EXPECT_NEAR(kQuadratureFrequencies[2], 82.3098892282175, 1e-12);
    EXPECT_NEAR(kQuadratureFrequencies[20], 10 * 82.4068892282175 + 2.137, 1e-12);
    // Unlike the band steps, which have magnitude one, a string's rotation also carries its decay:
    // exp(-3.23 / kRate) per sample here.
    EXPECT_NEAR(std::abs(bands->stringRotations[0] - std::polar(std::exp(-3.23 / kRate), 2.0 * kPi * 81.23088922821749 / kRate)),
                0.0, 1e-15);
    EXPECT_NEAR(std::abs(bands->stringRotations[20] -
                         std::polar(std::exp(-0.833 / kRate), 2.0 * kPi * kQuadratureFrequencies[20] / kRate)),
                0.0, 1e-15);
}

// Velocity rows of the string gains: 32 is row 0; 64 stays in row 0 with t = 1; 64.5
// is row 1 with t = 1/64; 127 is the last row.
TEST(QuadratureBandsSetup, StringGainsFollowTheVelocityRows) {
    const auto gainAt = [](double v, int j, int k, int o) {
        auto bands = std::make_unique<QuadratureBands>();
        bands->setup(kRate, v);
        // Returned by value, since the record is destroyed when the lambda ends.
        return bands->stringStates[j][k][o];
    };
    const auto tabled = [](int row, double t, int j, int k, int o) {
        const auto& lm = kQuadratureLogMagnitudes[j];
        const auto& ph = kQuadraturePhases[j];
        // Magnitudes are interpolated as logarithms, so t = 0.5 gives the geometric mean of two
        // rows. Phases run straight from row to row without taking the shorter arc. Row + 1 is
        // read even at t = 1, so the last row is reached as row 2 with t = 1.
        const double l = lm[row][k][o] + (lm[row + 1][k][o] - lm[row][k][o]) * t;
        const double p = ph[row][k][o] + (ph[row + 1][k][o] - ph[row][k][o]) * t;
        return std::polar(std::exp(l), p);
    };
    // The measured rows of band 0.
    EXPECT_NEAR(std::abs(gainAt(32.0, 0, 0, 0) - std::polar(std::exp(-7.9977), 0.0)), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(gainAt(32.0, 0, 2, 1) - std::polar(std::exp(-6.3154), -1.4271)), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(gainAt(127.0, 0, 1, 0) - std::polar(std::exp(-6.1629), -0.6284)), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(gainAt(127.0, 0, 2, 1) - std::polar(std::exp(-3.4851), -0.2085)), 0.0, 1e-15);
    // Row boundaries.
    for (int j : {0, 3, 6}) {
        EXPECT_NEAR(std::abs(gainAt(64.0, j, 1, 1) - tabled(0, 1.0, j, 1, 1)), 0.0, 1e-15) << j;
        EXPECT_NEAR(std::abs(gainAt(64.5, j, 1, 1) - tabled(1, 1.0 / 64.0, j, 1, 1)), 0.0, 1e-15) << j;
        EXPECT_NEAR(std::abs(gainAt(96.0, j, 2, 0) - tabled(1, 1.0, j, 2, 0)), 0.0, 1e-15) << j;
        // The last interval is 31 wide, not 32: (110 - 96) / (127 - 96) = 14 / 31.
        EXPECT_NEAR(std::abs(gainAt(110.0, j, 0, 0) - tabled(2, 14.0 / 31.0, j, 0, 0)), 0.0, 1e-15) << j;
    }
}

// The compensation: the master stage's response (half sum times 0.8085, half difference
// times 0.8085 (1 + 0.85 (H2 - H1))) applied to the compensated gains gives back the
// tabled ones.
TEST(QuadratureBandsSetup, SideBandCompensationIsUndoneByTheMasterStage) {
    for (const double fs : {44100.0, 48000.0, 96000.0}) {
        auto bands = std::make_unique<QuadratureBands>();
        bands->setup(fs, 100.0);
        // A copy is needed because designFilters rewrites the string gains in place.
        const QuadratureBands tabled = *bands;
        bands->designFilters();
        const auto lowPass = [fs](double corner, double w) {
            const double r = std::exp(-2.0 * kPi * corner / fs);
            // One-pole low-pass response at w radians per sample; it is 1 at w = 0 for either
            // corner.
            return (1.0 - r) / (1.0 - r * std::polar(1.0, -w));
        };
        for (int n = 0; n < kQuadratureStrings; ++n) {
            const int j = n / 3;
            const int k = n % 3;
            const double w = 2.0 * kPi * kQuadratureFrequencies[n] / fs;
            // The two low-passes cancel at zero frequency, leaving 0.8085 as for the half sum.
            // Elsewhere the factor is complex and depends on frequency, so each string needs a
            // compensation of its own.
            const Complex side = 0.8085 * (1.0 + 0.85 * (lowPass(2000.0, w) - lowPass(500.0, w)));
            const Complex a = bands->stringStates[j][k][0];
            const Complex b = bands->stringStates[j][k][1];
            // With side equal to 0.8085 this would reduce to 0.8085 a, with no crosstalk; any
            // other value mixes b into output A.
            const Complex heardA = 0.8085 * (a + b) * 0.5 + side * (a - b) * 0.5;
            const Complex heardB = 0.8085 * (a + b) * 0.5 - side * (a - b) * 0.5;
            const Complex wantA = tabled.stringStates[j][k][0];
            const Complex wantB = tabled.stringStates[j][k][1];
            EXPECT_NEAR(std::abs(heardA - wantA), 0.0, 1e-12 * std::abs(wantA)) << fs << " string " << n;
            EXPECT_NEAR(std::abs(heardB - wantB), 0.0, 1e-12 * std::abs(wantB)) << fs << " string " << n;
        }
    }
    // A record the set-up left alone keeps its zero gains.
    auto idle = std::make_unique<QuadratureBands>();
    // Without setup there is nothing to compensate, and the call must leave every byte as it was.
    idle->designFilters();
    const QuadratureBands fresh;
    EXPECT_EQ(std::memcmp(idle.get(), &fresh, sizeof(fresh)), 0);
}

// Every key at a grid of velocities through note-on: finite values and poles inside the
// unit circle.
TEST_F(DampedModesSetupTest, EveryKeyAndVelocityGivesStablePoles) {
    for (const double fs : {8000.0, 44100.0, 192000.0}) {
        for (int32_t key = 21; key <= 108; ++key) {
            for (const float velocity : {0.004f, 0.1f, 0.25f, 0.5f, 0.75f, 1.0f}) {
                engine->prepare(fs);
                engine->noteOn(key, 1, 0, velocity);
                const Voice& voice = engine->voices[0];
                for (int i = 0; i < voice.dampedModeCount; ++i) {
                    // The hypotenuse is the pole's radius; at 1 or more the mode would never die
                    // away.
                    EXPECT_LT(std::hypot(voice.dampedModeCos[i], voice.dampedModeSin[i]), 1.0) << key;
                    for (const auto& output : voice.dampedModeGains[i]) {
                        EXPECT_TRUE(std::isfinite(output[0]) && std::isfinite(output[1])) << key;
                    }
                }
                const QuadratureBands& bands = voice.quadratureBands;
                // The expected gate is worked out from the played velocity: 0.25 gives 31.75, just
                // below the threshold, and 0.5 gives 63.5, above it.
                EXPECT_EQ(bands.enabled != 0, key == 40 && velocity * 127.0f >= 32.0f) << key << " " << velocity;
                for (int n = 0; n < kQuadratureStrings; ++n) {
                    // Checked for every key, so the rotations have to stay inside the unit circle
                    // in records whose bands are off as well.
                    EXPECT_LT(std::abs(bands.stringRotations[n]), 1.0) << n;
                    const Complex s0 = bands.stringStates[n / 3][n % 3][0];
                    const Complex s1 = bands.stringStates[n / 3][n % 3][1];
                    EXPECT_TRUE(std::isfinite(std::abs(s0)) && std::isfinite(std::abs(s1))) << n;
                }
            }
        }
    }
}

} // namespace
} // namespace kiro
