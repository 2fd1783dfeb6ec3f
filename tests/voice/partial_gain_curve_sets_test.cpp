// Partial gain-curve sets and single-key lists: spot values, gates and list limits.
#include <cmath>

#include "note_on_stage_fixture.h"

namespace kiro {
namespace {

// Runs single note-on rules on voice 0 and checks the lists, weights and gains they leave there.
// Each case makes a context for a key and velocity, describes a partial in it, calls the rule, and
// only then reads the voice. Partials start at amplitude 1, so the final amplitude is the gain the
// rule applied. The helper turns decibels into that gain: 6.0206 dB is a factor of 2.
double gainOfDb(double db) { return std::exp2(db / 6.020599913); }

class PartialGainCurveSetsTest : public NoteOnStageTest {
protected:
    // Resets both decay rates to 1, so a test that needs another rate must set it after this call.
    void partial(NoteOnContext& c, int32_t index, int32_t harmonic, double frequency = 1000.0) {
        c.partialIndex = index;
        c.harmonicNumber = harmonic;
        c.partialFrequency = frequency;
        c.partialDecayRate = 1.0;
        c.savedDecayRate = 1.0;
        // Only a silent partial is set to 1; a gain already applied to the same index is kept.
        if (voice().amplitude[index] == 0.0f) engine->voices[0].amplitude[index] = 1.0f;
    }
    // Harmonics 1 to 12 of both strings (the second string from index 20) through one rule.
    template <class Rule>
    void bothStrings(NoteOnContext& c, Rule rule) {
        // The strings alternate within each harmonic, so lists fill as first string, second
        // string, then the next harmonic. Harmonic 2 is index 1 on the first string and 21 on the
        // second.
        for (int32_t h = 1; h <= 12; ++h) {
            partial(c, h - 1, h);
            rule(c);
            partial(c, 20 + h - 1, h);
            rule(c);
        }
    }
};

TEST_F(PartialGainCurveSetsTest, Key23DelaysASlowerDecayOfItsSecondHarmonic) {
    NoteOnContext& c = context(23, 127.0);
    bothStrings(c, addKey23DelayedDecay);
    const Voice& v = voice();
    ASSERT_EQ(v.delayedDecayCount, 2);
    EXPECT_EQ(v.delayedDecayPartials[0], 1);
    EXPECT_EQ(v.delayedDecayPartials[1], 21);
    // 8640 frames are 0.18 s at 48 kHz.
    EXPECT_EQ(v.delayedDecayCountdown, 8640);
    // The exponent is positive, so the factor is slightly above 1 and offsets 0.7 per second of
    // the decay.
    EXPECT_FLOAT_EQ(v.delayedDecayFactor, static_cast<float>(std::exp(0.7 / 48000.0)));

    context(23, 80.0);
    // The second pass goes through ctx, since c was bound to the result of the first context call.
    bothStrings(*ctx, addKey23DelayedDecay);
    EXPECT_EQ(voice().delayedDecayCount, 0);
}

TEST_F(PartialGainCurveSetsTest, TimedReleaseAndHeldSets) {
    NoteOnContext& c = context(64, 100.0);
    bothStrings(c, addToPartialGainCurveSets);
    const Voice& v = voice();
    EXPECT_EQ(v.timedSetCount, 4);  // harmonics 1 and 7 of both strings
    EXPECT_EQ(v.timedSetHarmonics[0], 0);
    EXPECT_EQ(v.timedSetHarmonics[1], 0);
    EXPECT_EQ(v.timedSetHarmonics[2], 6);
    EXPECT_EQ(v.releaseSetCount, 8);
    EXPECT_EQ(v.heldSetCount, 12);
    // The smoothing time constants are 2400 frames (50 ms) for the held set and 1920 frames (40
    // ms) for the release set at 48 kHz.
    EXPECT_FLOAT_EQ(v.heldSetSmoothing, static_cast<float>(1.0 - std::exp(-1.0 / 2400.0)));
    EXPECT_FLOAT_EQ(v.releaseSetSmoothing, static_cast<float>(1.0 - std::exp(-1.0 / 1920.0)));
    // The held set still lists its 12 partials here; velocity acts through the weight, not the
    // count.
    EXPECT_FLOAT_EQ(v.heldSetWeight, 0.0f);  // |100 - 64| > 32
}

TEST_F(PartialGainCurveSetsTest, SetWeightsAndTheMeasuredTimedRow) {
    NoteOnContext& c = context(61, 64.0);
    bothStrings(c, addToPartialGainCurveSets);
    EXPECT_FLOAT_EQ(voice().releaseSetWeight, 0.18f);
    EXPECT_FLOAT_EQ(voice().heldSetWeight, 1.0f);

    context(62, 40.0);
    bothStrings(*ctx, addToPartialGainCurveSets);
    EXPECT_EQ(voice().timedSetCount, 0);
    EXPECT_EQ(voice().heldSetCount, 12);
    // The weight falls linearly from 1 at velocity 64 to 0 at a distance of 32: 1 - 24 / 32 =
    // 0.25.
    EXPECT_FLOAT_EQ(voice().heldSetWeight, 0.25f);
    EXPECT_EQ(voice().releaseSetCount, 0);

    context(53, 48.0);  // row 0 at its lowest velocity row, weight 1
    bothStrings(*ctx, addToPartialGainCurveSets);
    EXPECT_EQ(voice().timedSetCount, 2);
    EXPECT_NEAR(voice().timedSetCurves[7][0], 0.02016, 1e-6);
    EXPECT_NEAR(voice().timedSetCurves[7][25], 0.01184, 1e-6);
}

TEST_F(PartialGainCurveSetsTest, Key108ListsTheFourKilohertzPartialsAtKnownRates) {
    for (double rate : {44100.0, 48000.0, 96000.0, 88200.0}) {
        engine->prepare(rate);
        NoteOnContext& c = context(108, 4.0);  // w = 0.5, p = 0
        partial(c, 0, 1, 4186.0);
        addKey108Partial(c);
        partial(c, 20, 1, 4190.0);
        addKey108Partial(c);
        const Voice& v = voice();
        // At this rate the rule does nothing: no partial is listed and the amplitude stays at its
        // starting 1.
        if (rate == 88200.0) {
            EXPECT_EQ(v.key108Count, 0);
            EXPECT_FLOAT_EQ(v.amplitude[0], 1.0f);
            continue;
        }
        // The level in dB at 44.1 kHz, with an offset for two other rates. Halved by the weight,
        // it gives -7.74 dB, a gain of about 0.41.
        double x = -15.48608;
        if (rate == 48000.0) x += -0.071155;
        if (rate == 96000.0) x += 2.886283;
        EXPECT_EQ(v.key108Count, 2);
        EXPECT_NEAR(v.amplitude[0], gainOfDb(0.5 * x), 1e-5) << rate;
        EXPECT_NEAR(v.key108Curve[0], gainOfDb(0.5 * 30.36178), 1e-4);
        EXPECT_FLOAT_EQ(v.key108Curve[29], 1.0f);
    }
}

TEST_F(PartialGainCurveSetsTest, Key36RotationsStayInsideTheUnitCircle) {
    NoteOnContext& c = context(36, 20.0);
    partial(c, 0, 1, 65.4);
    c.savedDecayRate = 0.2;  // pedal down would give -0.55: floored at 0.05
    addKey79AndKey36Partials(c);
    const Voice& v = voice();
    ASSERT_EQ(v.key36RotCount, 1);
    EXPECT_NEAR(v.amplitude[0], gainOfDb(11.0), 1e-5);
    const double r1 = std::hypot(v.key36RotRe[0][1], v.key36RotIm[0][1]);
    // Without the floor the rate of -0.55 would give a magnitude above 1, and the rotation would
    // grow with every frame.
    EXPECT_NEAR(r1, std::exp(-0.05 / 48000.0), 1e-7);
    EXPECT_LT(std::hypot(v.key36RotRe[0][0], v.key36RotIm[0][0]), 1.0);
}

TEST_F(PartialGainCurveSetsTest, Key79AndKey67Lists) {
    NoteOnContext& c = context(79, 127.0);
    bothStrings(c, addKey79AndKey36Partials);
    EXPECT_EQ(voice().key79Count, 2);
    EXPECT_NEAR(voice().key79Depth, 1.0 - gainOfDb(-4.6), 1e-6);
    // Index 3 is harmonic 4, raised by 14 dB to about 5.01; harmonic 3 beside it must stay
    // untouched.
    EXPECT_NEAR(voice().amplitude[3], gainOfDb(14.0), 1e-4);  // no extra decay in this context
    EXPECT_FLOAT_EQ(voice().amplitude[2], 1.0f);

    context(67, 10.0);
    bothStrings(*ctx, addKey67Partial);
    EXPECT_EQ(voice().key67Count, 2);
    // Index 22 is harmonic 3 of the second string, from 20 + 3 - 1.
    EXPECT_EQ(voice().key67Partials[1], 22);
}

} // namespace
} // namespace kiro
