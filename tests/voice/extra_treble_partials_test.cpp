// Extra treble partials, spectral corrections and final weights, the last step of the
// note-on routine: the extras of whole notes (slots, rotations, lists and timings), the
// rotation list, the corrections driven by given tables, and the weights and late-decay
// set of every key.
#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/dsp_math.h"
#include "note_on_stage_fixture.h"
#include "voice/treble_extra_tables.h"

namespace kiro {
namespace {

using ExtraTreblePartialsTest = NoteOnStageTest;

double gPrime(double db) { return std::exp2(db / 6.0206); }

int32_t strings(const Voice& v) { return v.partialCount1 + v.partialCount2; }

// The rotation of an extra: frequency (Hz) and rate (nepers per second) read back.
void expectRotation(const Voice& v, int32_t x, double frequency, double rate, double fs) {
    const std::complex<double> r(v.rotReBase[x], v.rotImBase[x]);
    EXPECT_NEAR(std::arg(r) * fs / kTwoPi, frequency, 0.05) << "slot " << x;
    EXPECT_NEAR(-std::log(std::abs(r)) * fs, rate, 0.02) << "slot " << x;
    EXPECT_EQ(v.rotRe[x], v.rotReBase[x]);
    EXPECT_EQ(v.rotIm[x], v.rotImBase[x]);
}

TEST_F(ExtraTreblePartialsTest, Key100TableExtrasInTwoPassesAndItsFadedSingleExtra) {
    const float velocity = 1.0f;
    const Voice& v = play(100, velocity);
    const int32_t n = strings(v);
    ASSERT_LT(n, 59);
    // Pass 0 with the pass table's rate offsets, pass 1 with its rate factors.
    expectRotation(v, n, 1766.0, 4.964 + 6.0, 48000.0);
    expectRotation(v, n + 1, 2789.0, 7.66 + 3.0, 48000.0);
    expectRotation(v, n + 3, 1766.0, 4.964 * 0.12, 48000.0);
    EXPECT_EQ(v.combLevel[n], v.combLevel[0]);
    EXPECT_EQ(v.damperDecayA[n], 1.0f);
    EXPECT_EQ(v.trebleExtraFirst, n + 3);
    EXPECT_EQ(v.trebleExtraEnd, n + 6);
    EXPECT_EQ(v.trebleExtraCountdown, 30240);

    // The balance gives the second sum 2.2185 dB over the first and the angle turns it.
    const double sa0 = double(v.mixA[0]) * v.mixA[0];
    const double sb0 = double(v.mixB[0]) * v.mixB[0] + double(v.mixC[0]) * v.mixC[0];
    const double sa = double(v.mixA[n]) * v.mixA[n];
    const double sb = double(v.mixB[n]) * v.mixB[n] + double(v.mixC[n]) * v.mixC[n];
    EXPECT_NEAR((sb / sa) / (sb0 / sa0), std::pow(gPrime(2.2185), 2.0), 1e-3);
    const double turn = std::arg(std::complex<double>(v.mixB[n], v.mixC[n]) / std::complex<double>(v.mixB[0], v.mixC[0]));
    EXPECT_NEAR(turn, -1.2319, 1e-4);

    // The single extra: silent weights, faded in towards g times partial 0's.
    const int32_t x = n + 6;
    const double v127 = 127.0;  // Touch 0.5 keeps velocity 1 at 127
    const double g = 0.13 * std::exp2((v127 - 80.0) / 32.0);
    expectRotation(v, x, 5356.0, 18.0, 48000.0);
    EXPECT_EQ(v.mixA[x], 0.0f);
    EXPECT_EQ(v.mixB[x], 0.0f);
    EXPECT_EQ(v.mixC[x], 0.0f);
    EXPECT_EQ(v.combLevel[x], 0.0f);
    EXPECT_EQ(v.kickPartial, x);
    EXPECT_NEAR(v.kickFadeWeights[0], g * v.mixA[0], 1e-6 * std::fabs(g * v.mixA[0]) + 1e-12);
    EXPECT_NEAR(v.kickFadeWeights[2], g * v.mixC[0], 1e-6 * std::fabs(g * v.mixC[0]) + 1e-12);
    EXPECT_EQ(v.kickFadeStart, 1920);
    EXPECT_EQ(v.kickFadeEnd, 2832);
    EXPECT_EQ(v.kickDecayFrame, 12240);
    EXPECT_NEAR(v.kickDecayFactor, std::exp(12.0 / 48000.0), 1e-7);
    EXPECT_EQ(v.paddedPartialCount, (x + 1 + 3) & ~3);
}

// Keys 88 to 99 run one pass; the special entries of pass 1 go to the kick list.
TEST_F(ExtraTreblePartialsTest, PassesAndKickLists) {
    const Voice& a = play(95, 0.8f);
    EXPECT_EQ(a.paddedPartialCount, (strings(a) + 3 + 3) & ~3);
    EXPECT_EQ(a.trebleExtraCountdown, 0);

    // Key 107: special entry 1 of pass 1, the 8258 Hz extra, the pair at 8283 and 8293 Hz
    // and the 12924 Hz extra.
    const Voice& b = play(107, 0.8f);
    const int32_t n = strings(b);
    ASSERT_LT(n, 59);
    EXPECT_EQ(b.kickPartialCount, 4);
    EXPECT_EQ(b.kickPartials[0], n + 4);
    EXPECT_EQ(b.combLevel[n + 4], 0.0f);
    EXPECT_EQ(b.kickPartials[1], n + 6);
    EXPECT_EQ(b.kickPartials[2], n + 7);
    EXPECT_EQ(b.kickPartials[3], n + 8);
    EXPECT_EQ(b.twoStepDecayCount, 3);
    EXPECT_EQ(b.twoStepDecayPartials[0], n + 6);
    EXPECT_EQ(b.twoStepFirstCountdown, 5520);
    expectRotation(b, n + 6, 8258.0, 13.0, 48000.0);
    expectRotation(b, n + 7, 8283.0, 12.0, 48000.0);
    expectRotation(b, n + 9, 12924.0, 35.0, 48000.0);
    EXPECT_EQ(b.kickPartial, n + 9);
    EXPECT_NEAR(b.mixA[n + 7], 0.035f * b.mixA[0], 1e-7);

    // Key 92: one pass of table extras, then its single extra with the damper of partial 1.
    const Voice& c = play(92, 0.6f);
    const int32_t x = c.kickPartial;
    EXPECT_EQ(x, strings(c) + 3);
    expectRotation(c, x, 3344.0, 4.0, 48000.0);
    EXPECT_EQ(c.damperDecayA[x], c.damperDecayA[1]);
    EXPECT_EQ(c.damperDecayB[x], c.damperDecayB[1]);
}

// An extra at 0.45 fs or above takes no slot, and nothing is added once the strings
// fill 62 slots.
TEST_F(ExtraTreblePartialsTest, NyquistAndFullBanks) {
    for (double fs : {8000.0, 22050.0, 44100.0, 96000.0, 192000.0}) {
        engine->prepare(fs);
        for (int32_t key = 80; key <= 108; ++key) {
            SCOPED_TRACE(testing::Message() << "key " << key << " fs " << fs);
            const Voice& v = play(key, 0.9f);
            const int32_t n = strings(v);
            if (n >= 62) {
                EXPECT_EQ(v.paddedPartialCount, (n + 3) & ~3);
                EXPECT_EQ(v.kickPartial, -1);
            }
            for (int32_t x = n; x < kVoicePartials; ++x) {
                if (v.rotReBase[x] == 0.0f && v.rotImBase[x] == 0.0f) continue;
                const double f = std::arg(std::complex<double>(v.rotReBase[x], v.rotImBase[x])) * fs / kTwoPi;
                EXPECT_LT(f, 0.45 * fs + 10.0) << "slot " << x;
                EXPECT_GT(f, 0.0) << "slot " << x;
            }
        }
    }
}

TEST_F(ExtraTreblePartialsTest, KeysBelow80GetNoExtras) {
    for (int32_t key = 21; key < 80; ++key) {
        const Voice& v = play(key, 0.7f);
        EXPECT_EQ(v.paddedPartialCount, (strings(v) + 3) & ~3) << key;
        EXPECT_EQ(v.kickPartial, -1) << key;
        EXPECT_EQ(v.kickPartialCount, 0) << key;
        EXPECT_EQ(v.trebleExtraCountdown, 0) << key;
    }
}

// The rotation list turns the listed weights by 1.58 (key 105: rebalanced, then 2.2).
TEST_F(ExtraTreblePartialsTest, RotationListTurnsTheListedWeights) {
    for (const auto& [key, phi, a, bc] : {std::tuple{108, 1.58, 1.0f, 1.0f}, std::tuple{105, 2.2, 1.65f, 0.61f}}) {
        NoteOnContext& c = context(key, 100.0);
        c.partialCount1 = 62;  // a full bank: no extras
        Voice& v = c.voice;
        v.mixA[5] = 0.5f;
        v.mixB[5] = 0.6f;
        v.mixC[5] = 0.2f;
        v.rotationListPartials[0] = 5;
        v.rotationListCount = 1;
        addExtraTreblePartialsAndFinalWeights(c);
        const double b = 0.6f * bc;
        const double cc = 0.2f * bc;
        EXPECT_FLOAT_EQ(v.mixA[5], 0.5f * a);
        EXPECT_NEAR(v.mixB[5], b * std::cos(phi) - cc * std::sin(phi), 1e-6) << key;
        EXPECT_NEAR(v.mixC[5], b * std::sin(phi) + cc * std::cos(phi), 1e-6) << key;
    }
}

TEST_F(ExtraTreblePartialsTest, Key104SoftFundamentals) {
    NoteOnContext& c = context(104, 8.5);
    c.partialCount1 = 31;
    c.partialCount2 = 31;
    for (int p = 0; p < 62; ++p) c.voice.mixA[p] = c.voice.mixB[p] = c.voice.mixC[p] = 1.0f;
    addExtraTreblePartialsAndFinalWeights(c);
    const double g = std::exp2((-11.5 + 0.5 * 2.0) / 6.020599913);
    EXPECT_NEAR(voice().mixA[0], g, 1e-6);
    EXPECT_NEAR(voice().mixC[31], g, 1e-6);
    EXPECT_EQ(voice().mixA[1], 1.0f);
    EXPECT_EQ(voice().mixA[30], 1.0f);
}

// Keys 21 to 47 lift what lies above 1.6 kHz by the table's gain at u (full up to key
// 44): a partial at 2050 Hz gets half of it.
TEST_F(ExtraTreblePartialsTest, BassUpperBandGain) {
    for (const auto& [key, k] : {std::pair{25, 1.0}, std::pair{27, 1.0}}) {
        NoteOnContext& c = context(key, 56.0f / 127.0f, 56.0);
        c.partialCount1 = 3;
        Voice& v = c.voice;
        const double w = kTwoPi * 2050.0 / 48000.0;
        v.rotRe[1] = static_cast<float>(std::cos(w));
        v.rotIm[1] = static_cast<float>(std::sin(w));
        const double w0 = kTwoPi * 1500.0 / 48000.0;
        v.rotRe[0] = static_cast<float>(std::cos(w0));
        v.rotIm[0] = static_cast<float>(std::sin(w0));
        for (int p = 0; p < 3; ++p) v.mixA[p] = v.mixB[p] = v.mixC[p] = 1.0f;
        addExtraTreblePartialsAndFinalWeights(c);
        EXPECT_NEAR(v.mixB[1], gPrime(3.64 * 0.5 * k), 1e-4) << key;
        EXPECT_EQ(v.mixB[0], 1.0f) << key;
        EXPECT_EQ(v.mixB[2], 1.0f) << key;  // no rotation, no frequency
    }
}

// From 2.5 kHz up the bass upper band's weight is whole: those partials all take the
// table's full gain, one just below takes its share of it.
TEST_F(ExtraTreblePartialsTest, BassUpperBandGainIsWholeFrom2500Hz) {
    const double hz[] = {2400.0, 2600.0, 6000.0};
    NoteOnContext& c = context(25, 56.0f / 127.0f, 56.0);
    c.partialCount1 = 3;
    Voice& v = c.voice;
    for (int p = 0; p < 3; ++p) {
        const double w = kTwoPi * hz[p] / 48000.0;
        v.rotRe[p] = static_cast<float>(std::cos(w));
        v.rotIm[p] = static_cast<float>(std::sin(w));
        v.mixA[p] = v.mixB[p] = v.mixC[p] = 1.0f;
    }
    addExtraTreblePartialsAndFinalWeights(c);
    EXPECT_NEAR(v.mixB[0], gPrime(3.64 * 800.0 / 900.0), 1e-4);
    EXPECT_NEAR(v.mixB[1], gPrime(3.64), 1e-4);
    EXPECT_EQ(v.mixB[2], v.mixB[1]);
    EXPECT_EQ(v.mixA[2], v.mixA[1]);
}

// Loud bass notes scale harmonics 13 to 48 of each string by the key's table: the two
// strings alike at the same harmonic, each up to its own partial count, nothing below
// harmonic 13 or above 48. The gains of a single string of 64 partials are the
// reference. Key 25 has none of the other bass corrections, and partials without a
// rotation lie below the upper band.
TEST_F(ExtraTreblePartialsTest, LoudBassHighHarmonicsOnBothStrings) {
    const auto gainsOf = [&](int32_t count1, int32_t count2) {
        NoteOnContext& c = context(25, 110.0);
        c.partialCount1 = count1;
        c.partialCount2 = count2;
        Voice& v = c.voice;
        for (int p = 0; p < kVoicePartials; ++p) v.mixA[p] = v.mixB[p] = v.mixC[p] = 1.0f;
        addExtraTreblePartialsAndFinalWeights(c);
        for (int p = 0; p < kVoicePartials; ++p) EXPECT_EQ(v.mixA[p], v.mixB[p]) << p;
        return std::vector<float>(std::begin(v.mixB), std::end(v.mixB));
    };
    const std::vector<float> reference = gainsOf(kVoicePartials, 0);
    for (int h0 = 0; h0 < kVoicePartials; ++h0) {
        if (h0 >= 12 && h0 < 48) continue;
        EXPECT_EQ(reference[h0], 1.0f) << "harmonic " << h0 + 1;
    }
    EXPECT_GT(std::count_if(reference.begin(), reference.end(), [](float g) { return g != 1.0f; }), 20);

    const struct {
        int32_t count1;
        int32_t count2;
    } cases[] = {{20, 15}, {15, 20}, {16, 0}, {12, 52}, {52, 12}};
    for (const auto& counts : cases) {
        SCOPED_TRACE(testing::Message() << counts.count1 << " + " << counts.count2 << " partials");
        const std::vector<float> gains = gainsOf(counts.count1, counts.count2);
        for (int32_t h0 = 0; h0 < counts.count1; ++h0) EXPECT_EQ(gains[h0], reference[h0]) << h0;
        for (int32_t h0 = 0; h0 < counts.count2; ++h0)
            EXPECT_EQ(gains[counts.count1 + h0], reference[h0]) << counts.count1 + h0;
        for (int p = counts.count1 + counts.count2; p < kVoicePartials; ++p) EXPECT_EQ(gains[p], 1.0f) << p;
    }
}

// Keys 33 to 64 scale what lies from 1.2 kHz up, linearly in dB up to 1.7 kHz: a partial
// a hertz above 1.2 kHz takes 1/500 of the dB at 1.7 kHz, one a hertz below none; from
// 9.6 kHz up every partial takes the same gain. Keys 48 to 54 have neither the bass band
// nor the per-harmonic gains on top, and decaying rotations are read back alike.
TEST_F(ExtraTreblePartialsTest, MidBandStartsAt1200Hz) {
    const double hz[] = {1199.0, 1201.0, 1700.0, 9650.0, 11000.0, 600.0};
    for (const int32_t key : {48, 51, 54}) {
        NoteOnContext& c = context(key, 90.0f / 127.0f, 90.0);
        c.partialCount1 = 6;
        Voice& v = c.voice;
        for (int p = 0; p < 6; ++p) {
            const double w = kTwoPi * hz[p] / 48000.0;
            v.rotRe[p] = static_cast<float>(0.9995 * std::cos(w));
            v.rotIm[p] = static_cast<float>(0.9995 * std::sin(w));
            v.mixA[p] = v.mixB[p] = v.mixC[p] = 1.0f;
        }
        addExtraTreblePartialsAndFinalWeights(c);
        const auto db = [&](int p) { return 20.0 * std::log10(static_cast<double>(v.mixB[p])); };
        ASSERT_NE(v.mixB[2], 1.0f) << key;
        EXPECT_EQ(v.mixB[0], 1.0f) << key;
        EXPECT_NEAR(500.0 * db(1), db(2), 1e-3 + 0.01 * std::fabs(db(2))) << key;
        EXPECT_EQ(v.mixB[3], v.mixB[4]) << key;
        EXPECT_EQ(v.mixB[5], 1.0f) << key;
    }
}

TEST_F(ExtraTreblePartialsTest, WeightsAndLateDecaySet) {
    NoteOnContext& c = context(60, 24.0f / 127.0f, 24.0);
    c.partialCount1 = 20;
    c.partialCount2 = 18;
    addExtraTreblePartialsAndFinalWeights(c);
    EXPECT_NEAR(voice().lateDecayFactors[0], std::pow(10.0, -1.36 / (20.0 * 48000.0)), 1e-7);
    EXPECT_NEAR(voice().lateDecayFactors[2], std::pow(10.0, 0.50 / (20.0 * 48000.0)), 1e-7);
    EXPECT_EQ(voice().lateDecayFrame, 0);
    EXPECT_EQ(voice().lateDecayCount1, 20);
    EXPECT_EQ(voice().lateDecayCount2, 18);
    for (float w : voice().partialWeight) EXPECT_EQ(w, 1.0f);

    for (int32_t key : {21, 59, 75, 81, 95, 108}) {
        const Voice& v = play(key, 0.6f);
        EXPECT_EQ(v.lateDecayFrame, -1) << key;
        for (float w : v.partialWeight) ASSERT_EQ(w, 1.0f) << key;
    }
}

// Keys 82 to 94 carry their decay correction in the rotation and the partial weight of
// harmonics 2 to 8, never reaching the unit circle.
TEST_F(ExtraTreblePartialsTest, UpperHarmonicsDecayStaysInsideTheUnitCircle) {
    for (int32_t key = 82; key <= 94; ++key) {
        for (float velocity : {0.1f, 0.4f, 0.7f, 1.0f}) {
            NoteOnContext& c = context(key, velocity, velocity * 127.0);
            c.partialCount1 = 10;
            c.partialCount2 = 10;
            Voice& v = c.voice;
            for (int p = 0; p < 20; ++p) {
                v.rotRe[p] = v.rotReBase[p] = 0.6f;
                v.rotIm[p] = v.rotImBase[p] = 0.79999995f;  // magnitude just below 1
            }
            addExtraTreblePartialsAndFinalWeights(c);
            for (int p = 0; p < 20; ++p) {
                const int h = p % 10 + 1;
                const double m = std::hypot(double(v.rotReBase[p]), double(v.rotImBase[p]));
                ASSERT_LT(m, 1.0) << key << " partial " << p;
                ASSERT_NEAR(v.rotReBase[p] / 0.6f, v.partialWeight[p], 1e-6) << key << " partial " << p;
                if (h == 1 || h > 8) {
                    ASSERT_EQ(v.partialWeight[p], 1.0f) << key << " partial " << p;
                }
            }
        }
    }
}

} // namespace
} // namespace kiro
