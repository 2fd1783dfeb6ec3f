// The pedal-noise voice: pickers, idle state, triggers with and without crossfade,
// and the envelope table.
#include <cmath>
#include <cstddef>

#include <gtest/gtest.h>

#include "engine/pedal_noise_tables.h"
#include "engine/piano_engine.h"
#include "pedal_test_support.h"

namespace kiro {
namespace {

using test::makeEngine;

// Next() works through groups of four: one random bit b is drawn per group and played as b, 1-b,
// 1-b, b, so three of the four results follow from the first.
TEST(AlternatingPicker, GroupsOfFourMirrorOneRandomBit) {
    // 531 advances to 1897766998 and then to a value with the top bit 0 again.
    AlternatingPicker picker{531, -1, -1};
    // Both bits drawn from seed 531 are 0, so each of the two groups reads 0, 1, 1, 0. A drawn 1
    // would have given 1, 0, 0, 1.
    const int expected[] = {0, 1, 1, 0, 0, 1, 1, 0};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(picker.next(), expected[k]) << k;
    }
    // A long run is balanced: every group of four holds two of each.
    int ones = 0;
    // The eight calls above end on a group boundary, so these 400 calls are 100 whole groups and
    // the sum is 200 whatever bits are drawn.
    for (int k = 0; k < 400; ++k) {
        ones += picker.next();
    }
    EXPECT_EQ(ones, 200);
}

TEST(PedalNoise, IdleIsSilentAndFrozen) {
    auto engine = makeEngine(48000.0);
    // Set to a nonzero value because a rotator at 0 would stay 0 even if idle frames kept
    // multiplying it.
    engine->pedalNoiseRotARe = 0.25f;  // a rotator state that must not move
    const uint32_t seedA = engine->pedalNoiseSeedA;
    const uint32_t seedB = engine->pedalNoiseSeedB;
    for (int f = 0; f < 1000; ++f) {
        // The return value is the left channel; the right one is left behind in pedalNoiseRight.
        ASSERT_EQ(engine->renderPedalNoise(), 0.0f);
        ASSERT_EQ(engine->pedalNoiseRight, 0.0f);
    }
    // A frame that drew noise would advance the seeds, so equal seeds show that idle frames draw
    // none.
    EXPECT_EQ(engine->pedalNoiseSeedA, seedA);
    EXPECT_EQ(engine->pedalNoiseSeedB, seedB);
    EXPECT_EQ(engine->pedalNoiseSeedA, 531u);
    EXPECT_EQ(engine->pedalNoiseSeedB, 71937u);
    EXPECT_EQ(engine->pedalNoiseRotARe, 0.25f);
    EXPECT_EQ(engine->pedalNoiseEnvelope, 0.0f);
    EXPECT_EQ(engine->pedalNoisePosition, 152.0f);
}

// Envelope value the voice must produce at position p of type t without crossfade.
float tableEnvelope(int type, float p, float level) {
    // Interpolates linearly between points i and i + 1, so p must not be negative and i + 1 must
    // still lie in the row. For type 0 at p = 4.25 this is 0.75 x 0.001489 + 0.25 x 0.000999 =
    // 0.0013665.
    const auto& row = kPedalNoiseEnvelope[static_cast<std::size_t>(type)];
    const int i = static_cast<int>(p);
    const float u = p - static_cast<float>(i);
    float e = ((1.0f - u) * row[static_cast<std::size_t>(i)] + u * row[static_cast<std::size_t>(i + 1)]) * level;
    // Types 2 and 3 take the extra factor on top of table value and level; the table itself holds
    // them without it.
    return type >= 2 ? e * 0.708f : e;
}

TEST(PedalNoise, TriggerFromIdleStartsWithoutCrossfade) {
    for (int type = 0; type < 4; ++type) {
        auto engine = makeEngine(48000.0);
        engine->triggerPedalNoise(type, 1.0f);
        EXPECT_EQ(engine->pedalNoiseFadeCount, 0);
        // A trigger starts at 0.5 and moves 50 points a second. The 200 frames end near 0.707, so
        // only the segment from point 0 to point 1 is read here.
        float position = 0.5f;
        for (int f = 0; f < 200; ++f) {
            engine->renderPedalNoise();
            // Each frame reads the envelope at its position before advancing it, hence the
            // comparison comes before the addition. The sum is kept in float so that it rounds
            // step by step.
            ASSERT_FLOAT_EQ(engine->pedalNoiseEnvelope, tableEnvelope(type, position, 1.0f)) << type << " " << f;
            position += static_cast<float>(50.0 / 48000.0);
        }
        EXPECT_FLOAT_EQ(engine->pedalNoiseWeights[0], kPedalNoiseLeftWeight[type]);
        EXPECT_FLOAT_EQ(engine->pedalNoiseWeights[2], kPedalNoiseRightScale[type] * kPedalNoiseRightWeightB[type]);
    }
}

TEST(PedalNoise, TriggerWhileSoundingCrossfadesFromTheOldValues) {
    auto engine = makeEngine(48000.0);
    // 12 ms at 48 kHz; the frame counts below are all derived from this length.
    ASSERT_EQ(engine->pedalNoiseFadeLength, 576);
    engine->triggerPedalNoise(0, 1.0f);
    // After 300 frames the position is near 0.81, far from the end, so the next trigger finds the
    // voice still sounding and has to crossfade.
    for (int f = 0; f < 300; ++f) {
        engine->renderPedalNoise();
    }
    // Copied before the second trigger, because the frames after it overwrite these fields.
    const float oldEnvelope = engine->pedalNoiseEnvelope;
    const float oldWeights[3] = {engine->pedalNoiseWeights[0], engine->pedalNoiseWeights[1],
                                 engine->pedalNoiseWeights[2]};
    ASSERT_GT(oldEnvelope, 0.0f);

    engine->triggerPedalNoise(3, 0.8f);
    EXPECT_EQ(engine->pedalNoiseFadeCount, 576);
    engine->renderPedalNoise();
    // g = 1 on the first frame: exactly the old values.
    EXPECT_EQ(engine->pedalNoiseEnvelope, oldEnvelope);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(engine->pedalNoiseWeights[k], oldWeights[k]) << k;
    }
    // Half way the smoothstep is at one half.
    for (int f = 1; f < 289; ++f) {
        engine->renderPedalNoise();
    }
    const float w0 = kPedalNoiseLeftWeight[3];
    EXPECT_NEAR(engine->pedalNoiseWeights[0], w0 + (oldWeights[0] - w0) * 0.5f, 1e-6f);
    for (int f = 289; f < 576; ++f) {
        engine->renderPedalNoise();
    }
    EXPECT_EQ(engine->pedalNoiseFadeCount, 0);
    // Taken before the frame is rendered, since rendering reads the envelope at this position and
    // then moves on.
    const float position = engine->pedalNoisePosition;
    engine->renderPedalNoise();
    EXPECT_FLOAT_EQ(engine->pedalNoiseWeights[0], w0);
    EXPECT_FLOAT_EQ(engine->pedalNoiseWeights[1], kPedalNoiseRightScale[3] * kPedalNoiseRightWeightA[3]);
    EXPECT_FLOAT_EQ(engine->pedalNoiseEnvelope, tableEnvelope(3, position, 0.8f));
}

TEST(PedalNoise, SoundEndsAfterThreeSecondsAndStandsStill) {
    auto engine = makeEngine(44100.0);
    engine->triggerPedalNoise(1, 1.0f);
    double energy = 0.0;
    int frames = 0;
    // The frame limit stops a voice that never reaches 151 from hanging the test; about 132741
    // frames are expected.
    while (engine->pedalNoisePosition < 151.0f && frames < 200000) {
        const float left = engine->renderPedalNoise();
        ASSERT_TRUE(std::isfinite(left));
        energy += static_cast<double>(left) * left;
        ++frames;
    }
    // (151 - 0.5) / 50 s; the single-precision position drifts by a few hundredths of a percent.
    EXPECT_NEAR(frames, 3.01 * 44100.0, 3.01 * 44100.0 * 1e-3);
    // Guards against a voice that moves through its positions but stays silent.
    EXPECT_GT(energy, 0.0);
    // From position 151 on a frame returns 0 and leaves the seed alone, as in the idle state.
    const uint32_t seedA = engine->pedalNoiseSeedA;
    EXPECT_EQ(engine->renderPedalNoise(), 0.0f);
    EXPECT_EQ(engine->pedalNoiseEnvelope, 0.0f);
    EXPECT_EQ(engine->pedalNoiseSeedA, seedA);
}

struct MeasuredPoint {
    int index;
    float value;
};

TEST(PedalNoiseEnvelope, KeepsEveryMeasuredPointAndTheRowShapes) {
    const MeasuredPoint rows[4][14] = {
        {{1, 0.000338f}, {2, 0.00108f}, {3, 0.001203f}, {4, 0.001489f}, {5, 0.000999f}, {6, 0.001049f},
         {7, 0.000593f}, {10, 0.000502f}, {20, 0.000284f}, {23, 0.000427f}, {50, 0.000129f}, {100, 3.23e-05f},
         {150, 1.76e-05f}, {151, 0.0f}},
        {{1, 0.000475f}, {2, 0.000603f}, {3, 0.000939f}, {4, 0.000892f}, {5, 0.001285f}, {6, 0.000607f},
         {7, 0.000851f}, {10, 0.000308f}, {20, 0.000193f}, {23, 0.000174f}, {50, 7.25e-05f}, {100, 2.88e-05f},
         {150, 2.20e-05f}, {151, 0.0f}},
        {{1, 3.15e-05f}, {2, 4.60e-05f}, {3, 5.42e-05f}, {4, 0.000149f}, {5, 0.00016f}, {6, 0.000141f},
         {7, 4.84e-05f}, {10, 4.72e-05f}, {20, 5.98e-06f}, {23, 1.38e-07f}, {50, 0.0f}, {100, 0.0f},
         {150, 0.0f}, {151, 0.0f}},
        {{1, 3.60e-05f}, {2, 6.85e-05f}, {3, 8.02e-05f}, {4, 5.27e-05f}, {5, 4.75e-05f}, {6, 4.37e-05f},
         {7, 3.65e-05f}, {10, 2.43e-05f}, {20, 4.85e-06f}, {23, 4.36e-07f}, {50, 0.0f}, {100, 0.0f},
         {150, 0.0f}, {151, 0.0f}},
    };
    // Index of the largest value in each row. At 50 points a second, point 4 is 80 ms and point 5
    // is 100 ms after the start of the table.
    const int peakPoint[4] = {4, 5, 5, 3};

    for (int type = 0; type < 4; ++type) {
        const auto& row = kPedalNoiseEnvelope[static_cast<std::size_t>(type)];
        EXPECT_EQ(row[0], 0.0f) << type;
        for (const MeasuredPoint& p : rows[type]) {
            EXPECT_EQ(row[static_cast<std::size_t>(p.index)], p.value) << type << " point " << p.index;
        }
        int peak = 0;
        // Scans the points between the measured ones too, so a filled-in value may not be
        // negative, non-finite or higher than the measured peak.
        for (int i = 0; i < kPedalNoiseEnvelopePoints; ++i) {
            const float v = row[static_cast<std::size_t>(i)];
            ASSERT_TRUE(std::isfinite(v) && v >= 0.0f) << type << " point " << i;
            if (v > row[static_cast<std::size_t>(peak)]) {
                peak = i;
            }
            // The pedal-up rows are zero from point 24, 0.48 s, onwards, while the pedal-down rows
            // stay above zero up to point 150.
            if (type >= 2 && i >= 24) {
                EXPECT_EQ(v, 0.0f) << type << " point " << i;
            }
            if (type < 2 && i >= 1 && i <= 150) {
                EXPECT_GT(v, 0.0f) << type << " point " << i;
            }
        }
        EXPECT_EQ(peak, peakPoint[type]) << "the peak lies within the first 100 ms";
    }
}

} // namespace
} // namespace kiro
