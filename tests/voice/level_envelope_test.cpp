// Level envelope of a new note: stage ends, table rows, per-key rules, the treble
// envelope of the top keys and the seeded variation of middle-key re-strikes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "engine/dsp_math.h"
#include "engine/piano_engine.h"
#include "voice/level_envelope_tables.h"
#include "voice/lookup_routines.h"
#include "voice/note_level_tables.h"
#include "voice/note_on_context.h"
#include "voice/note_on_stages.h"
#include "../engine/engine_test_support.h"

namespace kiro {
namespace {

constexpr float kStrikeFactor = 2.884f;

// Column n of the envelope table of `key` at velocity v.
double tableAt(int32_t key, double v, int column) {
    const Segment s = findClampedSegment(kLayerPoints, v);
    const EnvelopeKeyRows& rows = kEnvelopeTable[key - kLowestKey];
    return (1.0 - s.fraction) * rows[s.index][column] + s.fraction * rows[s.index + 1][column];
}

class LevelEnvelopeTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;  // first, so that it covers every other member

    void SetUp() override {
        engine = std::make_unique<PianoEngine>();
        engine->prepare(48000.0);
    }

    // Builds the envelope of `key` at velocity v (curvedVelocity127) on slot 0, whose
    // current contents are the previous note of a re-strike: the note-gain step of the
    // same stage places v among the envelope rows, then the envelope is built.
    const Voice& build(int32_t key, double v, bool restrike = false) {
        ctx = std::make_unique<NoteOnContext>(*engine, engine->voices[0], restrike, key, 1, 0, float(v / 127.0));
        std::construct_at(&engine->voices[0]);
        engine->voices[0].strikeFactor = kStrikeFactor;
        ctx->curvedVelocity127 = v;
        setNoteGainAndSends(*ctx);
        setLevelEnvelope(*ctx);
        return engine->voices[0];
    }

    std::unique_ptr<PianoEngine> engine;
    std::unique_ptr<NoteOnContext> ctx;
};

TEST_F(LevelEnvelopeTest, StageEndsAreTruncatedFrameCounts) {
    const struct {
        double fs;
        int32_t ends[7];
    } cases[] = {
        {44100.0, {220, 529, 1102, 2116, 3528, 5292, 8820}},
        {48000.0, {240, 576, 1200, 2304, 3840, 5760, 9600}},
    };
    for (const auto& c : cases) {
        engine->prepare(c.fs);
        const Voice& voice = build(60, 100.0);
        EXPECT_EQ(voice.envelopeStageCount, 7);
        for (int s = 0; s < 7; ++s) EXPECT_EQ(voice.envelopeEnds[s], c.ends[s]) << c.fs << " Hz, stage " << s;
        EXPECT_EQ(voice.envelopeEnds[7], 0);
        EXPECT_EQ(voice.envelopeEnds[8], 0);
    }
}

// The two stages added after 0.2 s by the top keys and by keys 31 and 32 struck hard.
TEST_F(LevelEnvelopeTest, LongEnvelopesEndTheirLastTwoStagesLater) {
    const struct {
        int32_t key;
        double v;
        int32_t stageCount;
        int32_t end7At44100, end8At44100;
    } cases[] = {
        {31, 80.0, 7, 0, 0},         {31, 81.0, 9, 35280, 70560}, {32, 80.0, 7, 0, 0},
        {32, 127.0, 9, 24255, 68355}, {80, 1.0, 9, 16758, 22050},  {80, 127.0, 9, 16758, 22050},
        {108, 60.0, 9, 16758, 22050}, {79, 127.0, 7, 0, 0},
    };
    engine->prepare(44100.0);
    for (const auto& c : cases) {
        const Voice& voice = build(c.key, c.v);
        EXPECT_EQ(voice.envelopeStageCount, c.stageCount) << "key " << c.key << " v " << c.v;
        EXPECT_EQ(voice.envelopeEnds[7], c.end7At44100) << "key " << c.key << " v " << c.v;
        EXPECT_EQ(voice.envelopeEnds[8], c.end8At44100) << "key " << c.key << " v " << c.v;
    }
}

TEST_F(LevelEnvelopeTest, StageEndsIncreaseAtEverySupportedRate) {
    for (double fs : {kMinSampleRate, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0}) {
        engine->prepare(fs);
        for (int32_t key : {21, 31, 32, 60, 80, 108}) {
            const Voice& voice = build(key, 127.0);
            EXPECT_GT(voice.envelopeEnds[0], 0) << fs << " Hz, key " << key;
            for (int s = 1; s < voice.envelopeStageCount; ++s)
                EXPECT_GT(voice.envelopeEnds[s], voice.envelopeEnds[s - 1]) << fs << " Hz, key " << key;
        }
    }
}

// Key 60 has no per-key rule: its levels are the table's rows.
TEST_F(LevelEnvelopeTest, MiddleKeyTakesTheTableRows) {
    const float soft[6] = {0.21126059f, 0.78487366f, 0.9355066f, 0.9227255f, 0.82453847f, 0.8534724f};
    for (double v : {1.0, 8.0}) {
        const Voice& voice = build(60, v);
        for (int s = 0; s < 6; ++s) EXPECT_EQ(voice.envelopeLevels[s], soft[s]) << "v " << v << " stage " << s;
        EXPECT_EQ(voice.envelopeLevels[6], 1.0f);
        EXPECT_EQ(voice.envelopeLevel, soft[0]);
        EXPECT_EQ(voice.strikeFactor, kStrikeFactor);  // multiplier 1
        EXPECT_EQ(voice.randomSeed, 0u);
    }
    EXPECT_FLOAT_EQ(build(60, 64.0).strikeFactor, kStrikeFactor * 2.1f);

    // The row at v 96, which was not measured, lies on the line between those at 64 and 127.
    const Voice& between = build(60, 96.0);
    const double t = 32.0 / 63.0;
    EXPECT_NEAR(between.envelopeLevels[0], 0.35873687 + (0.42245007 - 0.35873687) * t, 1e-6);
    EXPECT_NEAR(between.strikeFactor, kStrikeFactor * (2.1 + (1.45 - 2.1) * t), 1e-5);
}

TEST_F(LevelEnvelopeTest, TopKeyAtFullVelocityHasTheNineStageTrebleEnvelope) {
    engine->prepare(48000.0);
    const Voice& voice = build(108, 127.0);

    EXPECT_EQ(voice.envelopeStageCount, 9);
    const int32_t ends[9] = {240, 576, 1200, 2304, 3840, 5760, 9600, 18240, 24000};
    for (int s = 0; s < 9; ++s) EXPECT_EQ(voice.envelopeEnds[s], ends[s]) << "stage " << s;

    const double levels[9] = {4.0 * 1.8422561,       4.0 * 1.7680722,       4.0,
                              2.3119774,             1.5934352 * 1.3329076, 1.2288798 * 1.3329076,
                              1.3970116,             1.3970116,             1.0};
    for (int s = 0; s < 9; ++s) EXPECT_NEAR(voice.envelopeLevels[s], levels[s], 1e-6 * levels[s]) << "stage " << s;
    EXPECT_EQ(voice.envelopeLevel, voice.envelopeLevels[0]);
    EXPECT_FLOAT_EQ(voice.strikeFactor, kStrikeFactor * 1.45f);

    EXPECT_NEAR(voice.trebleEnvelopeA, 0.86991554 - 1.0, 1e-7);
    EXPECT_NEAR(voice.trebleEnvelopeB, -0.8, 1e-7);
    EXPECT_NEAR(voice.trebleEnvelopeC, 0.9, 1e-7);
    EXPECT_NEAR(voice.trebleEnvelopeCosMinusOne, std::cos(0.32) - 1.0, 1e-7);
    EXPECT_NEAR(voice.trebleEnvelopeSin, std::sin(0.32), 1e-7);
    EXPECT_FLOAT_EQ(voice.trebleEnvelopeRateA, float(1.0 / 576.0));
    EXPECT_FLOAT_EQ(voice.trebleEnvelopeRateB, float(1.0 / 5760.0));

    // Halfway up the velocity blend (v 71.5) the terms lie halfway between their rows.
    const Voice& middle = build(108, 71.5);
    EXPECT_NEAR(middle.trebleEnvelopeB, 0.5 * (0.5482523 - 0.8), 1e-7);
    EXPECT_NEAR(middle.envelopeLevels[6], 0.5 * (1.7782794 + 1.3970116), 1e-6);
}

TEST_F(LevelEnvelopeTest, LowestTrebleKeyAtTheSoftEndUsesTheStartValues) {
    const Voice& voice = build(80, 16.0);  // m = 0
    const auto table = [](int column) { return float(tableAt(80, 16.0, column)); };
    EXPECT_NEAR(voice.trebleEnvelopeA, 0.77011806 - 1.0, 1e-7);
    EXPECT_NEAR(voice.trebleEnvelopeB, -0.8, 1e-7);
    EXPECT_NEAR(voice.trebleEnvelopeC, 0.9, 1e-7);
    EXPECT_NEAR(voice.trebleEnvelopeSin, std::sin(0.145), 1e-7);
    EXPECT_NEAR(voice.envelopeLevels[0], table(1) * 0.6592498, 1e-6);
    EXPECT_NEAR(voice.envelopeLevels[1], table(2) * 0.8845044, 1e-6);
    EXPECT_EQ(voice.envelopeLevels[2], table(3));
    EXPECT_NEAR(voice.envelopeLevels[4], table(5) * 1.089808, 1e-6);
    EXPECT_NEAR(voice.envelopeLevels[6], 0.81507957, 1e-7);
    EXPECT_NEAR(voice.envelopeLevels[7], 0.81507957, 1e-7);
    EXPECT_EQ(voice.envelopeLevels[8], 1.0f);
}

// Keys below 80 leave every treble value at its default.
TEST_F(LevelEnvelopeTest, KeysBelowTheTrebleKeepNeutralTrebleValues) {
    const Voice& voice = build(79, 127.0);
    EXPECT_EQ(voice.trebleEnvelopeRateA, 0.0f);
    EXPECT_EQ(voice.trebleEnvelopeRateB, 0.0f);
    EXPECT_EQ(voice.trebleEnvelopeA, 0.0f);
    EXPECT_EQ(voice.trebleEnvelopeSin, 0.0f);
}

TEST_F(LevelEnvelopeTest, PerKeyRulesReshapeTheirStages) {
    // Key 62 at v 127: the dip has faded out, every stage is exactly 1.18 times the table.
    {
        const Voice& voice = build(62, 127.0);
        for (int s = 0; s < 6; ++s)
            EXPECT_EQ(voice.envelopeLevels[s], float(tableAt(62, 127.0, s + 1)) * 1.18f) << "stage " << s;
        EXPECT_EQ(voice.envelopeLevels[6], 1.18f);
    }
    // Key 63: a fixed shape at every velocity.
    {
        const float shape[7] = {0.84f, 0.84f, 0.91f, 0.98f, 0.98f, 1.04f, 1.14f};
        const Voice& voice = build(63, 40.0);
        EXPECT_EQ(voice.envelopeLevels[6], 1.14f);
        EXPECT_NEAR(voice.envelopeLevels[0],
                    tableAt(63, 40.0, 1) * shape[0], 1e-6);
    }
    // Key 31 struck hard: the held level drops by 0.72 dB and rises to +0.78 dB at 0.8 s.
    {
        const Voice& voice = build(31, 127.0);
        EXPECT_NEAR(voice.envelopeLevels[6], gainFromDb(-0.72), 1e-6);
        EXPECT_NEAR(voice.envelopeLevels[7], gainFromDb(0.78), 1e-6);
        EXPECT_EQ(voice.envelopeLevels[8], 1.0f);
    }
    // Key 32 at v 127: stages 4 to 8 fall by the full second profile.
    {
        const Voice& voice = build(32, 127.0);
        EXPECT_NEAR(voice.envelopeLevels[6], gainFromDb(-2.98), 1e-6);
        EXPECT_NEAR(voice.envelopeLevels[8], gainFromDb(-6.1), 1e-6);
        EXPECT_NEAR(voice.envelopeLevels[3], tableAt(32, 127.0, 4), 1e-7);
    }
    // Key 21 at v 127: stage 4 is untouched, the first three drop by 2.8 dB.
    {
        const Voice& voice = build(21, 127.0);
        EXPECT_NEAR(voice.envelopeLevels[0], 0.26929697 * gainFromDb(-2.8), 1e-6);
        EXPECT_NEAR(voice.envelopeLevels[3], 0.8661779 * gainFromDb(-1.7), 1e-6);
        EXPECT_EQ(voice.envelopeLevels[4], 0.9626521f);
    }
}

// A re-strike of a middle key, through the whole note-on routine (notes matched by key): the seed chain starts
// at key + 1 in a fresh slot, continues from the slot's previous note and starts again
// after a note that was not a re-strike.
TEST_F(LevelEnvelopeTest, RestrikeOfAMiddleKeyFollowsTheSeedChain) {
    const Voice& slot = engine->voices[0];
    engine->noteOn(60, -1, 0, 0.7f);
    ASSERT_EQ(slot.key, 60);
    EXPECT_EQ(slot.randomSeed, 0u);
    float first[7];
    for (int s = 0; s < 7; ++s) first[s] = slot.envelopeLevels[s];

    const uint32_t chain[3] = {1115440248u, 3485351287u, 2520022122u};  // from seed 61
    const double db[3] = {-0.591504693031311, -1.5295441448688505, -1.1474551916122435};
    for (int strike = 0; strike < 3; ++strike) {
        engine->noteOff(60, -1, 0);
        engine->noteOn(60, -1, 0, 0.7f);
        ASSERT_EQ(slot.key, 60);
        EXPECT_EQ(slot.randomSeed, chain[strike]) << "re-strike " << strike;
        for (int s = 0; s < 3; ++s)
            EXPECT_NEAR(slot.envelopeLevels[s], first[s] * gainFromDb(db[strike]), 1e-6) << "stage " << s;
        for (int s = 3; s < 7; ++s) EXPECT_EQ(slot.envelopeLevels[s], first[s]) << "stage " << s;
    }

    // The renderer frees the voice; the next note of key 60 there is a first strike.
    engine->voices[0].key = -1;
    engine->noteOn(60, -1, 0, 0.7f);
    EXPECT_EQ(slot.randomSeed, 0u);
    engine->noteOff(60, -1, 0);
    engine->noteOn(60, -1, 0, 0.7f);
    EXPECT_EQ(slot.randomSeed, chain[0]);
}

TEST_F(LevelEnvelopeTest, RestrikeVariationFadesTowardsKeys49And71) {
    // A fresh slot of key 49 seeds 50; the variation is a twelfth of key 60's.
    const Voice& voice = build(49, 100.0, true);
    EXPECT_EQ(voice.randomSeed, 1097130473u);
    const double h = 0.25544553995132446;
    const double factor = gainFromDb(-(1.7 * h + 0.15) / 12.0);
    for (int s = 0; s < 3; ++s)
        EXPECT_NEAR(voice.envelopeLevels[s], tableAt(49, 100.0, s + 1) * factor, 1e-6);

    // A slot whose previous note left a seed continues from it.
    engine->voices[0].randomSeed = 1115440248u;
    EXPECT_EQ(build(71, 100.0, true).randomSeed, 3485351287u);
    // Outside 49 to 71, or without a re-strike, the seed stays 0.
    EXPECT_EQ(build(72, 100.0, true).randomSeed, 0u);
    engine->voices[0].randomSeed = 1115440248u;
    EXPECT_EQ(build(60, 100.0, false).randomSeed, 0u);
}

// The generated tables keep the measured rows and the ranges of the instrument.
TEST(LevelEnvelopeTables, KeepGivenRowsAndRanges) {
    const struct {
        int32_t key;
        int row;
        float values[7];
    } given[] = {
        {21, 0, {2.1f, 0.16f, 0.21089341f, 2.9728177f, 0.657802f, 0.9603616f, 0.7710711f}},
        {21, 4, {2.1f, 0.26929697f, 0.9296038f, 2.3385377f, 0.8661779f, 0.9626521f, 0.84200776f}},
        {60, 0, {1.0f, 0.21126059f, 0.78487366f, 0.9355066f, 0.9227255f, 0.82453847f, 0.8534724f}},
        {60, 2, {2.1f, 0.35873687f, 0.783263f, 0.9275448f, 0.88830405f, 0.83985525f, 0.8423481f}},
        {60, 4, {1.45f, 0.42245007f, 0.7315176f, 0.91823334f, 0.8941158f, 0.87384665f, 0.8530938f}},
        {108, 0, {2.1f, 4.0f, 4.0f, 4.0f, 4.0f, 4.0f, 4.0f}},
        {108, 4, {1.45f, 4.0f, 4.0f, 4.0f, 2.3119774f, 1.5934352f, 1.2288798f}},
    };
    for (const auto& g : given)
        for (int n = 0; n < kEnvelopeColumns; ++n)
            EXPECT_EQ(kEnvelopeTable[g.key - 21][g.row][n], g.values[n]) << "key " << g.key << " row " << g.row;

    float lowFactor = 10.0f, highFactor = 0.0f, lowLevel = 10.0f, highLevel = 0.0f;
    for (const EnvelopeKeyRows& rows : kEnvelopeTable) {
        for (const EnvelopeRow& row : rows) {
            lowFactor = std::min(lowFactor, row[0]);
            highFactor = std::max(highFactor, row[0]);
            for (int n = 1; n < kEnvelopeColumns; ++n) {
                lowLevel = std::min(lowLevel, row[n]);
                highLevel = std::max(highLevel, row[n]);
            }
        }
    }
    EXPECT_EQ(lowFactor, 0.45f);
    EXPECT_EQ(highFactor, 2.1f);
    EXPECT_EQ(lowLevel, 0.16f);
    EXPECT_EQ(highLevel, 4.0f);

    const int top = kTrebleEnvelopeKeys - 1;
    const float mix80[6] = {0.77011806f, -0.8f, 1.9f, 0.8699507f, -0.10586895f, 1.232097f};
    const float mix108[6] = {0.67748594f, 0.5482523f, 0.78754175f, 0.86991554f, -0.8f, 1.9f};
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(kTrebleEnvelopeMix[0][n], mix80[n]);
        EXPECT_EQ(kTrebleEnvelopeMix[top][n], mix108[n]);
    }
    EXPECT_EQ(kTrebleEnvelopeAngle[0][0], 0.145f);
    EXPECT_EQ(kTrebleEnvelopeAngle[top][1], 0.32f);
    EXPECT_EQ(kTrebleEnvelopeMidStages[0][1], 1.1680192f);
    EXPECT_EQ(kTrebleEnvelopeShelf[top][0], 1.7782794f);
    EXPECT_EQ(kTrebleEnvelopeAttack[0][2], 0.767715f);
    EXPECT_EQ(kTrebleEnvelopeAttack[top][3], 1.7680722f);
    for (const auto& angle : kTrebleEnvelopeAngle) {
        for (float w : angle) {
            EXPECT_GE(w, -0.32f);
            EXPECT_LE(w, 0.32f);
        }
    }
}

} // namespace
} // namespace kiro
