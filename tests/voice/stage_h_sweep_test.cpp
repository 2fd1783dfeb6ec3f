// Every key at every grid velocity: the lists and curves that the late partial stage
// writes stay within their limits and hold finite values.
#include <cmath>

#include "note_on_stage_fixture.h"

namespace kiro {
namespace {

using StageHSweepTest = NoteOnStageTest;

// Needed beside the > 0 checks below, since positive infinity would pass those.
bool finite(float x) { return std::isfinite(x); }

TEST_F(StageHSweepTest, ListsStayBoundedAndFinite) {
    for (int32_t key = 21; key <= 108; ++key) {
        for (float velocity : kVelocityGrid) {
            const Voice& v = play(key, velocity);
            SCOPED_TRACE(::testing::Message() << "key " << key << " velocity " << velocity);
            // Fatal, because the count bounds the loop that follows: with a larger one the reads
            // would run beyond the 64 entries allowed.
            ASSERT_LE(v.markCount, 64);
            for (int m = 0; m < v.markCount; ++m) {
                EXPECT_TRUE(finite(v.markGain[m]) && finite(v.markGainStep[m]) && v.markGainStep[m] > 0.0f);
                if (v.markFollowsCurve[m] == 0) continue;  // the key-68/69 and decaying marks have no curve
                for (float g : v.markCurves[m]) EXPECT_TRUE(finite(g) && g > 0.0f);
            }
            for (float g : v.key68Curve) EXPECT_TRUE(finite(g));
            ASSERT_LE(v.timedSetCount, 48);
            ASSERT_LE(v.heldSetCount, 40);
            ASSERT_LE(v.releaseSetCount, 32);
            // Scans the rows past timedSetCount as well, so unused rows must be finite too.
            for (const auto& row : v.timedSetCurves)
                for (float g : row) EXPECT_TRUE(finite(g));
            for (int n = 0; n < v.key36RotCount; ++n) {
                // A magnitude below 1 makes a repeated rotation die away instead of holding or
                // growing; a NaN part fails too, as it compares false.
                for (int s = 0; s < 2; ++s) EXPECT_LT(std::hypot(v.key36RotRe[n][s], v.key36RotIm[n][s]), 1.0);
            }
            // Unlike markCurves, the pair curves may go negative, but 1 + g must stay above zero.
            for (const auto& c : v.loudPairCurves)
                for (float g : c) EXPECT_TRUE(finite(g) && g > -1.0f);
            for (const auto& c : v.bassPairCurves)
                for (float g : c) EXPECT_TRUE(finite(g) && g > -1.0f);
            for (float g : v.key68PairCurve) EXPECT_TRUE(finite(g) && g > -1.0f);
            for (float g : v.key108Curve) EXPECT_TRUE(finite(g));
            EXPECT_TRUE(finite(v.delayedDecayFactor));
        }
    }
}

} // namespace
} // namespace kiro
