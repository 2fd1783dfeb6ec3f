// The pivoted corrections of a run of partials: each partial's level factor is exp(pivot
// D) G(gainDb) of its own exponents, also where note-on keeps the last factors because
// the exponents repeat, and where only one of the two changes.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/dsp_math.h"
#include "note_on_stage_fixture.h"
#include "voice/partial_corrections.h"

namespace kiro {
namespace {

using PivotedLevelTest = NoteOnStageTest;

TEST_F(PivotedLevelTest, EachPartialTakesTheFactorOfItsOwnExponents) {
    struct Case {
        double offset, gainDb, pivot;
    };
    constexpr Case kRun[] = {
        {0.5, 1.0, 0.04},  {0.5, 1.0, 0.04},  // repeats
        {0.5, 2.0, 0.04},                     // only the gain changes
        {0.7, 2.0, 0.04},                     // only the decay offset changes
        {0.7, 2.0, 0.075},                    // only the pivot time changes
        {0.5, 1.0, 0.04},                     // back to the first
        {0.0, 0.0, 0.04},  {-0.0, -0.0, 0.04}, {0.0, -3.5, 0.15},
    };
    NoteOnContext& note = context(60, 90.0);
    int32_t p = 0;
    for (const Case& c : kRun) {
        note.partialIndex = p;
        note.partialDecayRate = 1.0;
        note.voice.amplitude[p] = 1.0f;
        pivotedCorrection(note, c.offset, c.gainDb, c.pivot);
        EXPECT_EQ(note.voice.amplitude[p], static_cast<float>(std::exp(c.pivot * c.offset) * gainFromDb(c.gainDb)))
            << "partial " << p;
        EXPECT_EQ(note.partialDecayRate, 1.0 + c.offset);
        ++p;
    }
}

} // namespace
} // namespace kiro
