// The late level and decay rules: spot values from their formulas, the rate floors and
// a partial that no rule touches.
#include <cmath>

#include "note_on_stage_fixture.h"

namespace kiro {
namespace {

double gainOfDb(double db) { return std::exp2(db / 6.020599913); }

class LatePartialRulesTest : public NoteOnStageTest {
protected:
    // Runs every late rule on one partial (index 0) with amplitude 1 and rate `rate`.
    NoteOnContext& run(int32_t key, double v, int32_t h, double frequency, double rate = 1.5, double blend = 0.0) {
        NoteOnContext& c = context(key, v);
        c.partialIndex = 0;
        c.harmonicNumber = h;
        c.partialFrequency = frequency;
        c.partialDecayRate = rate;
        c.trebleBlend = blend;
        engine->voices[0].amplitude[0] = 1.0f;
        applyLatePartialRules(c, LateRule::kLoudKey54TenthHarmonicDecaysFaster, LateRule::kKey63UpperBandQuieter);
        return c;
    }
    float amplitude() const { return voice().amplitude[0]; }
};

TEST_F(LatePartialRulesTest, LoudKey74FifthHarmonicOffsetsTheRateWithItsFloor) {
    EXPECT_DOUBLE_EQ(run(74, 127.0, 5, 2000.0 / 3.0, 1.5).partialDecayRate, 0.25);  // 1.5 - 1.404 < 0.25
    EXPECT_NEAR(run(74, 90.0, 5, 500.0, 1.5).partialDecayRate, 1.5 + 0.594, 1e-12);
    EXPECT_NEAR(run(74, 127.0, 5, 500.0, 3.0).partialDecayRate, 3.0 - 1.404, 1e-12);
}

TEST_F(LatePartialRulesTest, LevelSpotValues) {
    run(100, 32.0, 3, 1000.0);  // key 100's third harmonic: 8 G(20)
    EXPECT_NEAR(amplitude(), 8.0 * gainOfDb(20.0), 1e-4);
    run(96, 96.0, 1, 14500.0);  // key 96's fundamental
    EXPECT_NEAR(amplitude(), std::pow(10.0, -41.41398 / 20.0), 1e-7);
    run(96, 64.0, 1, 14500.0);
    EXPECT_FLOAT_EQ(amplitude(), 1.0f);
    run(108, 127.0, 2, 8000.0);  // the harmonic boost at u = 1: the high-velocity column, 5 dB
    EXPECT_NEAR(amplitude(), gainOfDb(5.0), 1e-5);
    run(108, 127.0, 3, 12000.0);
    EXPECT_FLOAT_EQ(amplitude(), 1.0f);
}

TEST_F(LatePartialRulesTest, TrebleLevelsBlendTheMeasuredKey80Rows) {
    run(80, 8.0, 3, 1000.0, 1.5, 0.2);  // coarse 0.322866, fine 0.490155, both at their first rows
    const double expected = (1.0 + (0.322866 - 1.0) * 0.2) * (1.0 + (0.490155 - 1.0) * 0.2);
    EXPECT_NEAR(amplitude(), expected, 1e-6);
}

TEST_F(LatePartialRulesTest, UntouchedPartialKeepsItsValues) {
    NoteOnContext& c = run(40, 60.0, 5, 1000.0, 1.5);
    EXPECT_FLOAT_EQ(amplitude(), 1.0f);
    EXPECT_DOUBLE_EQ(c.partialDecayRate, 1.5);
}

} // namespace
} // namespace kiro
