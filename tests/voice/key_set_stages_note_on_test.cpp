// The partial boost sets, gain envelopes, onset sets, extra modes and ringing resonators
// are built by PianoEngine::noteOn itself (Touch 0.5: curvedVelocity127 = velocity x 127).
#include <gtest/gtest.h>

#include "stage_test_support.h"

namespace kiro::test {
namespace {

class KeySetStagesNoteOnTest : public StageTest {
protected:
    const Voice& strike(int32_t key, float velocity) {
        const Voice& v = play(key, velocity);
        EXPECT_EQ(v.key, key);
        return v;
    }
};

TEST_F(KeySetStagesNoteOnTest, LoudNotesCarryTheirSets) {
    EXPECT_EQ(strike(26, 1.0f).boostCounter, 0);
    EXPECT_EQ(strike(26, 1.0f).secondStringOffset, strike(26, 1.0f).partialCount1);
    EXPECT_EQ(strike(60, 1.0f).gainEnvelope5.frame, 0);
    EXPECT_EQ(strike(103, 1.0f).gainEnvelope8.frame, 0);
    EXPECT_EQ(strike(21, 1.0f).onsetCountdown, 3120);
    EXPECT_EQ(strike(108, 1.0f).extraModeCount, 6);
    EXPECT_FLOAT_EQ(strike(72, 1.0f).attackDipDepth, 0.51f);
    EXPECT_EQ(strike(99, 1.0f).ring10230Frames, 36000);
    EXPECT_EQ(strike(37, 1.0f).key37Frame, 0);
}

TEST_F(KeySetStagesNoteOnTest, SoftNotesKeepThemOff) {
    const Voice& v = strike(36, 0.2f);  // curvedVelocity127 25.4
    EXPECT_EQ(v.gainEnvelope5.frame, -1);
    EXPECT_EQ(v.gainEnvelope8.frame, -1);
    EXPECT_EQ(v.extraModeCount, 0);
    EXPECT_EQ(v.boostCounter, -1);
    EXPECT_EQ(strike(99, 0.2f).ring5020Frames, 0);
}

} // namespace
} // namespace kiro::test
