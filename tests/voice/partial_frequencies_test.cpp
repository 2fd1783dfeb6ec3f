// The head of the partial loop: partial frequencies of both strings, the skip test, the
// low-key bank, the first-partial sets and the coefficient sets.

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp_math.h"
#include "engine/piano_engine.h"
#include "voice/coef_set_table.h"
#include "voice/first_partial_set_tables.h"
#include "voice/lookup_routines.h"
#include "voice/low_key_bank_tables.h"
#include "voice/measured_frequency_tables.h"
#include "voice/note_on_context.h"
#include "voice/note_on_stages.h"
#include "voice/string_pair_table.h"
#include "voice/treble_partial_table.h"
#include "../engine/engine_test_support.h"

namespace kiro {
namespace {

double equalTempered(int32_t key) { return 440.0 * std::exp2((key - 69) / 12.0); }
double noteInharmonicity(int32_t key) {
    return 1.8e-4 * std::pow((key - 54) / 54.0, 2.0) + 7.5e-5 + 4e-5 * std::exp2((key - 72) / 12.0);
}
// The stiff-string frequency of harmonic n of the key, without detune.
double stiffString(int32_t key, int n) {
    const double b = noteInharmonicity(key);
    return n * equalTempered(key) * std::sqrt((n * n * b + 1.0) / (1.0 + b));
}

class PartialFrequencyTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    void SetUp() override {
        engine = std::make_unique<PianoEngine>();
    }

    // Runs the note-level stages the loop reads, as note-on orders them, on slot 0. The
    // curved velocity is then set to exactly v127 (a float velocity cannot hit the
    // gate values exactly); only the loop head reads it afterwards.
    NoteOnContext& build(int32_t key, double v127, double fs = 48000.0) {
        engine->sampleRate = fs;
        ctx = std::make_unique<NoteOnContext>(*engine, engine->voices[0], false, key, 1, 0,
                                              static_cast<float>(v127 / 127.0));
        std::construct_at(&engine->voices[0]);
        setPlacementAndVelocity(*ctx);
        setPitchAndStrike(*ctx);
        countStringPartials(*ctx);
        setNoteGainAndSends(*ctx);
        setPartialScaleValues(*ctx);
        ctx->curvedVelocity127 = v127;
        ctx->curvedVelocity = v127 / 127.0;
        return *ctx;
    }

    // The loop head for every partial of both strings, in loop order: the sets, then the
    // frequency. Returns the frequencies by partial index; the second string's weights are
    // kept per partial too.
    std::vector<double> runLoopHead() {
        std::vector<double> f;
        detunes.clear();
        key93Weights.clear();
        key97Weights.clear();
        std::fill(std::begin(ctx->firstStringFrequencies), std::end(ctx->firstStringFrequencies), 0.0);
        const int32_t count = ctx->partialCount1 + ctx->partialCount2;
        for (int32_t i = 0; i < count; ++i) {
            ctx->partialIndex = i;
            ctx->firstString = i < ctx->partialCount1;
            ctx->harmonicNumber = ctx->firstString ? i + 1 : i - ctx->partialCount1 + 1;
            ctx->detuneCents = 0.0;
            ctx->partialFrequency = 0.0;
            ctx->key93Weight = 0.0;
            ctx->key97Weight = 0.0;
            setFirstPartialSets(*ctx);
            computePartialFrequency(*ctx);
            f.push_back(ctx->partialFrequency);
            detunes.push_back(ctx->detuneCents);
            key93Weights.push_back(ctx->key93Weight);
            key97Weights.push_back(ctx->key97Weight);
        }
        return f;
    }
    // Frequency of harmonic n of a string (0 first, 1 second) after runLoopHead().
    static double at(const std::vector<double>& f, const NoteOnContext& c, int string, int n) {
        return f[static_cast<std::size_t>(string == 0 ? n - 1 : c.partialCount1 + n - 1)];
    }
    const Voice& voice() const { return engine->voices[0]; }

    std::unique_ptr<PianoEngine> engine;
    std::unique_ptr<NoteOnContext> ctx;
    std::vector<double> detunes;
    std::vector<double> key93Weights;
    std::vector<double> key97Weights;
};

// Key 108 at 48 kHz: the fundamental is the treble table's own measured partial
// (the treble blend is 1), with the second string's offset, and the table gives the
// decay rates the amplitude model reads for it.
TEST_F(PartialFrequencyTest, TopTrebleFundamentalIsTheMeasuredPartial) {
    NoteOnContext& c = build(108, 100.0);
    ASSERT_DOUBLE_EQ(c.trebleBlend, 1.0);
    const std::vector<double> f = runLoopHead();
    EXPECT_NEAR(at(f, c, 0, 1), 4274.7, 1e-3);
    EXPECT_NEAR(at(f, c, 1, 1), 4274.7 + 2.02, 1e-3);

    const TreblePartial* e = activeTreblePartial(108, 1, c.trebleBlend);
    ASSERT_NE(e, nullptr);
    EXPECT_FLOAT_EQ(e->firstStringDecayRate, 13.5f);
    EXPECT_FLOAT_EQ(e->secondStringDecayRate, 5.4f);
    // As a rotation at 48 kHz: 2 pi 4274.7 / 48000 per frame.
    EXPECT_NEAR(kTwoPi * at(f, c, 0, 1) / 48000.0, 0.5595569, 1e-6);
}

// A high harmonic of a middle key at 96 kHz has no measured value: it is the stiff-string
// series itself (first string, no detune).
TEST_F(PartialFrequencyTest, HighHarmonicOfAMiddleKeyFollowsTheStiffString) {
    NoteOnContext& c = build(60, 100.0, 96000.0);
    ASSERT_EQ(c.partialCount1, 48);
    const std::vector<double> f = runLoopHead();
    for (int n : {33, 40, 48}) {
        EXPECT_NEAR(at(f, c, 0, n), stiffString(60, n), 1e-9 * stiffString(60, n)) << n;
        EXPECT_EQ(detunes[static_cast<std::size_t>(n - 1)], 0.0);
    }
    EXPECT_NEAR(at(f, c, 0, 40), 11249.0, 1.0);  // about 7.5 % above 40 f0
}

// Second string, harmonics 1 to 8: a detune of the table's hertz, none where it holds 0.
// Key 21 sits exactly on the table's first row.
TEST_F(PartialFrequencyTest, LowHarmonicsOfTheSecondStringTakeTheTabulatedDetune) {
    NoteOnContext& c = build(21, 100.0);
    runLoopHead();
    const auto second = [&](int n) { return detunes[static_cast<std::size_t>(c.partialCount1 + n - 1)]; };
    EXPECT_NEAR(second(1), 1200.0 * std::log2(0.035 / 27.5 + 1.0), 1e-9);
    EXPECT_EQ(second(2), 0.0);
    EXPECT_NEAR(second(3), 1200.0 * std::log2(0.1125 / 82.5 + 1.0), 1e-9);
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(detunes[static_cast<std::size_t>(n - 1)], 0.0) << n;

    // Between two rows the detune is interpolated (key 61: row 13 plus a third).
    build(61, 100.0);
    runLoopHead();
    const double hz = detuneAt(61, 2, kSecondStringDetuneHz);
    const double a = kStringPairTable.entries[13][1][kSecondStringDetuneHz];
    const double b = kStringPairTable.entries[14][1][kSecondStringDetuneHz];
    EXPECT_NEAR(hz, a + (b - a) / 3.0, 1e-12);
    EXPECT_NEAR(detunes[static_cast<std::size_t>(ctx->partialCount1 + 1)],
                1200.0 * std::log2(hz / (2.0 * ctx->fundamental) + 1.0), 1e-9);
}

// Second string from harmonic 9: key x 0.016 + 0.55 cents, bent down in the bass; the
// measured partial replaces the stiff one but the detune is kept on top of it.
TEST_F(PartialFrequencyTest, UpperSecondStringDetuneAndMeasuredPull) {
    struct Case {
        int32_t key;
        double scale;  // of the bass curve
    };
    const Case cases[] = {{21, 1.0}, {30, 0.85}, {33, 0.575}, {36, 0.3}, {40, 0.3}, {50, 0.72}, {52, 1.0}, {60, 1.0}};
    for (const Case& k : cases) {
        NoteOnContext& c = build(k.key, 100.0);
        const std::vector<double> f = runLoopHead();
        const double cents = (k.key * 0.016 + 0.55) * k.scale;
        for (int n = 9; n <= c.partialCount2; ++n) {
            if (k.key == 50 && n == 9) continue;  // a single-key target
            const std::size_t i = static_cast<std::size_t>(c.partialCount1 + n - 1);
            EXPECT_NEAR(detunes[i], cents, 1e-9) << k.key << " n " << n;
            const double stiff = stiffString(k.key, n);
            const double measured = measuredFrequency(k.key, n);
            const double base = measured > 0.0 ? measured : stiff;
            EXPECT_NEAR(f[i], base + stiff * (std::exp2(cents / 1200.0) - 1.0), 1e-6) << k.key << " n " << n;
        }
    }
}

// Keys 80 to 83 take the measured partial by 1 - blend, then the treble table by blend;
// from key 84 the treble table alone.
TEST_F(PartialFrequencyTest, MeasuredAndTrebleTablesCrossFade) {
    for (int32_t key : {79, 80, 82, 83, 84, 90}) {
        NoteOnContext& c = build(key, 100.0);
        const std::vector<double> f = runLoopHead();
        const double blend = clamp01((key - 79) / 5.0);
        for (int n = 1; n <= 4; ++n) {
            double expected = stiffString(key, n);
            const double measured = measuredFrequency(key, n);
            if (measured > 0.0) expected += (1.0 - blend) * (measured - expected);
            if (const TreblePartial* e = activeTreblePartial(key, n, blend))
                expected += (e->frequency - expected) * blend;
            else
                EXPECT_EQ(blend, 0.0) << key;
            EXPECT_NEAR(at(f, c, 0, n), expected, 1e-6) << key << " n " << n;
        }
    }
}

TEST_F(PartialFrequencyTest, SingleKeyTargets) {
    struct Case {
        int32_t key;
        double v;
        int n;
        double first;   // Hz, < 0: not checked
        double second;
    };
    const Case cases[] = {
        {100, 64, 2, 5355, 5478},      {100, 10, 3, 8392, 8404}, {102, 100, 2, 5965, 6176},
        {107, 1, 3, 12924, 12931},     {98, 127, 3, 7415, 7415}, {101, 64, 3, 8914, 8914},
        {103, 96, 3, 10197, 10197},    {104, 48, 3, 10770, 10770},
        {89, 127, 1, 1402.5, 1403.6},  {89, 80, 1, 1402.5, 1404.7},
        {92, 127, 1, 1671.9, 1673.08}, {92, 48, 1, 1671.9, 1672.93},
        {97, 48, 2, 4530, 4538},       {45, 127, 15, 1665.63, 1665.63},
        {44, 80, 14, 1465.1, 1465.1},  {50, 32, 9, -1, 1329.0},
        {51, 40, 9, -1, 1408.07},      {57, 48, 9, -1, 2001},
        {54, 120, 8, 1481.35 + 0.45, 1488.1 + 0.45},
    };
    for (const Case& k : cases) {
        NoteOnContext& c = build(k.key, k.v);
        const std::vector<double> f = runLoopHead();
        if (k.first >= 0) {
            EXPECT_NEAR(at(f, c, 0, k.n), k.first, 1e-9) << k.key;
        }
        EXPECT_NEAR(at(f, c, 1, k.n), k.second, 1e-9) << k.key;
    }
}

// Key 93's second-string fundamental rises by w93 Hz around v = 52 and v = 92; the weight
// is left for the later rules on both strings' fundamental, and key 97's weight likewise.
TEST_F(PartialFrequencyTest, Key93AndKey97Weights) {
    struct Case {
        double v;
        double w93;
    };
    for (const Case& k : {Case{92, 1.0}, Case{52, 1.0}, Case{100, 0.5}, Case{72, 0.0}, Case{44, 0.5}}) {
        NoteOnContext& c = build(93, k.v);
        const std::vector<double> f = runLoopHead();
        const auto n1 = static_cast<std::size_t>(c.partialCount1);
        EXPECT_DOUBLE_EQ(key93Weights[0], k.w93) << k.v;
        EXPECT_DOUBLE_EQ(key93Weights[n1], k.w93) << k.v;
        EXPECT_EQ(key93Weights[1], 0.0);
        const TreblePartial* e = activeTreblePartial(93, 1, 1.0);
        EXPECT_NEAR(f[0], e->frequency, 1e-9);
        EXPECT_NEAR(f[n1], double(e->frequency) + double(e->secondStringOffset) + k.w93, 1e-9) << k.v;
    }
    for (const Case& k : {Case{48, 1.0}, Case{52, 0.5}, Case{60, 0.0}}) {
        NoteOnContext& c = build(97, k.v);
        runLoopHead();
        EXPECT_DOUBLE_EQ(key97Weights[1], k.w93) << k.v;
        EXPECT_DOUBLE_EQ(key97Weights[static_cast<std::size_t>(c.partialCount1 + 1)], k.w93) << k.v;
        EXPECT_EQ(key97Weights[0], 0.0);
    }
}

// Keys 74 to 90: the second string never comes closer to the first than g n 0.4 Hz.
TEST_F(PartialFrequencyTest, StringSeparationKeepsTheStringsApart) {
    for (int32_t key = 74; key <= 90; ++key)
        for (double v : {30.0, 64.0, 100.0, 127.0}) {
            NoteOnContext& c = build(key, v);
            const std::vector<double> f = runLoopHead();
            const double g = clamp01(std::min(key - 74, 90 - key) * 0.25);
            for (int n = 1; n <= c.partialCount2; ++n) {
                const double gap = std::fabs(at(f, c, 1, n) - at(f, c, 0, n));
                EXPECT_GE(gap + 1e-9, g * n * 0.4) << key << " n " << n << " v " << v;
            }
        }
}

// Every partial of every key has a finite, positive frequency at every rate and velocity,
// so the skip test above 0.45 fs decides on a real number.
TEST_F(PartialFrequencyTest, EveryPartialHasAPositiveFiniteFrequency) {
    for (double fs : {8000.0, 22050.0, 44100.0, 96000.0, 192000.0})
        for (int32_t key = 21; key <= 108; ++key)
            for (double v : {0.127, 40.0, 81.0, 127.0}) {
                build(key, v, fs);
                for (double f : runLoopHead()) {
                    ASSERT_TRUE(std::isfinite(f)) << key;
                    ASSERT_GT(f, 0.0) << key;
                }
            }
}

// A partial's rotation read back as frequency (Hz) and decay rate (nepers per second).
struct Rotation {
    double frequency;
    double decayRate;
};
Rotation readRotation(const Voice& v, int p, double fs) {
    const double re = v.rotRe[p];
    const double im = v.rotIm[p];
    return {std::atan2(im, re) * fs / kTwoPi, -std::log(std::hypot(re, im)) * fs};
}
bool isAllZero(const Voice& v, int p) {
    const float* banks[] = {v.stateRe, v.stateIm, v.rotRe, v.rotIm, v.rotReBase, v.rotImBase, v.mixA, v.mixB,
                            v.mixC, v.combLevel, v.amplitude, v.comb, v.damperDecayA, v.damperDecayB};
    for (const float* bank : banks)
        if (bank[p] != 0.0f) return false;
    return true;
}

// Through the whole note-on at 48 kHz: key 108's fundamentals rotate at the treble table's
// frequencies and decay.
TEST_F(PartialFrequencyTest, TopTrebleFundamentalRotation) {
    engine->prepare(48000.0);
    engine->noteOn(108, 1, 0, 0.8f);
    const Voice& v = voice();
    ASSERT_EQ(v.key, 108);
    const Rotation first = readRotation(v, 0, 48000.0);
    const Rotation second = readRotation(v, v.partialCount1, 48000.0);
    EXPECT_NEAR(first.frequency, 4274.7, 0.01);
    EXPECT_NEAR(second.frequency, 4274.7 + 2.02, 0.01);
    for (const Rotation& r : {first, second}) {
        EXPECT_GT(r.decayRate, 0.1);
        EXPECT_LT(r.decayRate, 60.0);
    }
}

// At 8 kHz (limit 3600 Hz) the two highest first-string harmonics of key 45 and both
// fundamentals of key 108 lie above the limit: note-on skips them, they stay silent and
// static (all zero), and the loop goes on with the next partial.
TEST_F(PartialFrequencyTest, PartialsAboveTheLimitAreSkippedAtALowRate) {
    constexpr double kLimit = 0.45 * 8000.0;
    {
        NoteOnContext& c = build(45, 100.0, 8000.0);
        ASSERT_EQ(c.partialCount1, 32);
        const std::vector<double> f = runLoopHead();
        EXPECT_LT(f[29], kLimit);
        EXPECT_GT(f[30], kLimit);
        EXPECT_GT(f[31], kLimit);
        EXPECT_LT(f[32], kLimit);
        build(108, 100.0, 8000.0);
        ASSERT_EQ(ctx->partialCount1 + ctx->partialCount2, 2);
        for (double g : runLoopHead()) EXPECT_GT(g, kLimit);
        build(103, 100.0, 8000.0);
        EXPECT_LT(runLoopHead()[0], kLimit);
    }

    engine->prepare(8000.0);
    engine->noteOn(45, 1, 0, 0.8f);
    EXPECT_TRUE(isAllZero(voice(), 30));
    EXPECT_TRUE(isAllZero(voice(), 31));
    for (int p : {29, 32}) {
        EXPECT_FALSE(isAllZero(voice(), p)) << p;
        EXPECT_LT(readRotation(voice(), p, 8000.0).frequency, kLimit) << p;
    }

    engine->reset();
    engine->noteOn(108, 1, 0, 0.8f);
    ASSERT_EQ(voice().key, 108);
    EXPECT_TRUE(isAllZero(voice(), 0));
    EXPECT_TRUE(isAllZero(voice(), 1));
}

TEST_F(PartialFrequencyTest, LowKeyBankGates) {
    struct Case {
        int32_t key;
        double v;
        double fs;
        bool on;
    };
    // prepare never runs the engine below 8 kHz; the rate gate is tried on the field.
    const Case cases[] = {
        {21, 40.0, 48000.0, false}, {21, 40.01, 48000.0, true}, {24, 127.0, 48000.0, true},
        {25, 127.0, 48000.0, false}, {22, 100.0, 4000.0, false}, {22, 100.0, 4000.5, true},
    };
    for (const Case& k : cases) {
        build(k.key, k.v, k.fs);
        runLoopHead();
        EXPECT_EQ(voice().lowKeyBank.frame, k.on ? 0 : -1) << k.key << " v " << k.v << " fs " << k.fs;
        if (!k.on) {
            EXPECT_EQ(voice().lowKeyBank.envelopes[3][0][0], std::complex<float>(0.0f, 0.0f));
        }
    }
}

TEST_F(PartialFrequencyTest, LowKeyBankComponentsAndEnvelopes) {
    const auto point = [](int keyRow, int r, int m, int j, int o) {
        const float* e = kLowKeyBankEnvelopes.entries[keyRow][r][m][j];
        return std::complex<double>(e[o], e[2 + o]);
    };
    // Between 40 and 96 row 96 alone, scaled by the velocity weight.
    build(22, 60.0, 44100.0);
    runLoopHead();
    const LowKeyBank& bank = voice().lowKeyBank;
    for (int j = 0; j < 5; ++j) {
        const double w = kTwoPi * kLowKeyBankFrequencies[1][j] / 44100.0;
        EXPECT_NEAR(std::arg(std::complex<double>(bank.rotations[j])), w, 1e-6) << j;
        EXPECT_NEAR(std::abs(bank.rotations[j]), 1.0, 1e-6);
        EXPECT_EQ(bank.phasors[j], std::complex<float>(1.0f, 0.0f));
    }
    const double amp = velocityWeight(60.0) / 0.8085;
    for (int m : {0, 2, 7, 12})
        for (int o = 0; o < 2; ++o) {
            const std::complex<double> expected = point(1, 0, m, 3, o) * amp;
            EXPECT_NEAR(std::abs(std::complex<double>(bank.envelopes[m][3][o]) - expected), 0.0, 1e-7) << m;
        }

    // Half-way between rows 96 and 112: the mean magnitude, the phase half-way along the
    // shorter arc.
    build(23, 104.0);
    runLoopHead();
    for (int m : {1, 4, 9})
        for (int j = 0; j < 5; ++j)
            for (int o = 0; o < 2; ++o) {
                const std::complex<double> c0 = point(2, 0, m, j, o);
                const std::complex<double> c1 = point(2, 1, m, j, o);
                const std::complex<double> e(voice().lowKeyBank.envelopes[m][j][o]);
                EXPECT_NEAR(std::abs(e), 0.5 * (std::abs(c0) + std::abs(c1)) * velocityWeight(104.0) / 0.8085, 1e-7);
                EXPECT_NEAR(std::arg(e * std::conj(c0)), std::arg(c1 * std::conj(e)), 1e-4) << m << " " << j;
                EXPECT_LE(std::fabs(std::arg(e * std::conj(c0))), 0.5 * kPi + 1e-6);
            }
}

TEST_F(PartialFrequencyTest, FirstPartialSetsFromTheirGivenTables) {
    // Key 27 above 80: the first partial's onset gain, upper rows.
    build(27, 127.0);
    runLoopHead();
    EXPECT_NEAR(voice().key27FirstPartialGain, gainFromDb(-2.045781) - 1.0, 1e-6);
    build(27, 104.0);
    runLoopHead();
    EXPECT_NEAR(voice().key27FirstPartialGain, gainFromDb(0.5 * (1.078945 - 0.462487)) - 1.0, 1e-6);
    build(27, 80.0);
    runLoopHead();
    EXPECT_EQ(voice().key27FirstPartialGain, 0.0f);

    // Key 63: both fundamentals and the pair rates.
    NoteOnContext& c63 = build(63, 28.0);
    runLoopHead();
    EXPECT_EQ(voice().key63PartialFirst, 0);
    EXPECT_EQ(voice().key63PartialSecond, c63.partialCount1);
    EXPECT_FLOAT_EQ(voice().pairRate, 0.0f);
    EXPECT_FLOAT_EQ(voice().pairRateB, 0.5f);

    // Key 36 at the top row, key 56 exactly on its row at 64.
    build(36, 127.0);
    runLoopHead();
    EXPECT_EQ(voice().key36SetState, 0);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(voice().key36SetGains[i], gainFromDb(kKey36FirstPartialDb[6][i]), 1e-6) << i;
    build(56, 64.0);
    runLoopHead();
    EXPECT_EQ(voice().key56FirstPartialFrame, 0);
    EXPECT_FLOAT_EQ(voice().key56ReleaseDepth, 1.0f);
    EXPECT_FLOAT_EQ(voice().key56SetGain0[0], 1.0f);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(voice().key56SetGains()[i], gainFromDb(-kKey56FirstPartialDb[2][i]), 1e-6) << i;
    build(56, 16.0);
    runLoopHead();
    EXPECT_EQ(voice().key56FirstPartialFrame, -1);

    // Keys 64 and 77 (coarse dB conversion), first string values, both index fields.
    NoteOnContext& c64 = build(64, 127.0);
    runLoopHead();
    EXPECT_EQ(voice().key64PartialFirst, 0);
    EXPECT_EQ(voice().key64PartialSecond, c64.partialCount1);
    EXPECT_EQ(voice().key64SetGains[0], 0.0f);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(voice().key64SetGains[i + 1], (gainFromDbCoarse(kKey64FirstPartialDb[5][i]) - 1.0) * 0.3, 1e-6);
    NoteOnContext& c77 = build(77, 48.0);
    runLoopHead();
    EXPECT_EQ(voice().key77PartialFirst, 1);
    EXPECT_EQ(voice().key77PartialSecond, c77.partialCount1 + 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(voice().key77SetGains[i + 1], gainFromDbCoarse(kKey77SecondPartialDb[0][i]) - 1.0, 1e-6);
    build(77, 40.0);
    runLoopHead();
    EXPECT_EQ(voice().key77PartialFirst, -1);
}

TEST_F(PartialFrequencyTest, FirstPartialSetsFromGeneratedTables) {
    build(72, 127.0);
    runLoopHead();
    EXPECT_EQ(voice().curveSetFrame, 0);
    for (int i = 0; i < 21; ++i)
        EXPECT_NEAR(voice().curveSetGains[i], gainFromDb(kKey72FirstPartialDb.db[2][i]), 1e-6);

    NoteOnContext& c62 = build(62, 127.0);
    runLoopHead();
    EXPECT_EQ(voice().key62PartialFirst, 6);
    EXPECT_EQ(voice().key62PartialSecond, c62.partialCount1 + 6);
    EXPECT_EQ(voice().key62CurveGains[0], 0.0f);
    for (int i = 0; i < 22; ++i)
        EXPECT_NEAR(voice().key62CurveGains[i + 1], gainFromDb(kKey62SeventhPartialDb.db[2][i]) - 1.0, 1e-5);

    // Key 93: geometric between rows 88 and 104 at 96, scaled by min(1, (v - 80) / 8).
    build(93, 96.0);
    runLoopHead();
    EXPECT_EQ(voice().key93PartialFirst, 0);
    for (int i = 0; i < 38; ++i) {
        const double a = kKey93FirstPartialRatios.ratio[0][i];
        const double b = kKey93FirstPartialRatios.ratio[1][i];
        EXPECT_NEAR(voice().key93SetValues[i], std::sqrt(a * b) - 1.0, 1e-6) << i;
    }
    build(93, 80.0);
    runLoopHead();
    EXPECT_EQ(voice().key93PartialFirst, -1);
}

TEST_F(PartialFrequencyTest, CoefficientSets) {
    NoteOnContext& c = build(41, 127.0);
    runLoopHead();
    EXPECT_EQ(voice().coefSetCount, 12);
    const int setRow = 5;  // key 41 in the list
    for (int n = 1; n <= 12; ++n) {
        EXPECT_EQ(voice().coefSets.partialMap[n - 1][0], n - 1);
        EXPECT_EQ(voice().coefSets.partialMap[n - 1][1], c.partialCount1 + n - 1);
        for (int p : {0, 12, 24})
            EXPECT_NEAR(voice().coefSets.gainCurves[n - 1][p], gainFromDb(kCoefSetTable.db[setRow][2][p][n - 1]) - 1.0,
                        1e-6);
    }

    // Key 76 has three sets; at v = 88 the depth is s(80, 16) = 0.5 on row 96.
    NoteOnContext& c76 = build(76, 88.0);
    runLoopHead();
    EXPECT_EQ(voice().coefSetCount, 3);
    EXPECT_EQ(voice().coefSets.partialMap[2][1], c76.partialCount1 + 2);
    EXPECT_EQ(voice().coefSets.partialMap[3][0], -1);
    EXPECT_NEAR(voice().coefSets.gainCurves[1][10], gainFromDb(0.5 * kCoefSetTable.key76Db[0][10][1]) - 1.0, 1e-6);

    for (const auto& [key, v] : {std::pair{41, 80.0}, std::pair{40, 127.0}}) {
        build(key, v);
        runLoopHead();
        EXPECT_EQ(voice().coefSetCount, 0) << key;
        EXPECT_EQ(voice().coefSets.partialMap[0][0], -1) << key;
    }
}

} // namespace
} // namespace kiro
