// Sustain changes inside one renderBlock call (values that switch nothing): the block
// sounds as the same block cut at the changes' frames with the values applied between the
// parts, and leaves the pedal (value, noise arming, release measurement, event age) as the
// cut block leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/piano_engine.h"
#include "engine_test_support.h"

namespace kiro {
namespace {

constexpr double kRate = 48000.0;
constexpr int kSustainController = 64;

// Notes whose stages read the sustain value: the held set of keys 60 to 66, key 67 and
// the released set after release, side and mid modes, resonators and key 95; struck with
// the pedal down, rendered for a second (past the held set's time points, so that its
// level settles and it may fold into the bank while the pedal holds still), then some of
// them released and the pedal moved to `pedal`.
std::unique_ptr<PianoEngine> soundingEngine(float pedal) {
    test::flushDenormalsToZero();
    auto engine = std::make_unique<PianoEngine>();
    engine->prepare(kRate);
    engine->applyController(kSustainController, 1.0f);
    for (int32_t key : {33, 36, 45, 54, 57, 59, 60, 61, 62, 64, 65, 66, 67, 71, 88, 95, 100}) {
        engine->noteOn(key, -1, 0, 0.7f);
    }
    std::vector<float> left(256), right(256);
    for (int b = 0; b < 188; ++b) engine->renderBlock(left.data(), right.data(), 256);
    for (int32_t key : {61, 67, 95}) engine->noteOff(key, -1, 0);
    engine->applyController(kSustainController, pedal);
    engine->renderBlock(left.data(), right.data(), 256);
    return engine;
}

struct SustainCase {
    const char* name;
    float pedal;  // the value in force before the block
    int32_t frames;
    std::vector<MasterChange> changes;
};

// Sustain changes at every `spacing` frames from `first`, moving by `step` from `from`.
std::vector<MasterChange> ramp(int32_t first, int32_t spacing, int32_t count, double from, double step) {
    std::vector<MasterChange> changes;
    for (int32_t n = 0; n < count; ++n) {
        changes.push_back({first + n * spacing, MasterChange::kSustain, static_cast<float>(from + step * n)});
    }
    return changes;
}

TEST(SustainChanges, BlockWithChangesSoundsAsTheBlockCutAtThem) {
    using enum MasterChange::Kind;
    const SustainCase cases[] = {
        {"half-pedalling down, a change every frame", 1.0f, 300, ramp(1, 1, 299, 0.97, -0.001)},
        {"half-pedalling down, every third frame", 0.96f, 300, ramp(0, 3, 100, 0.95, -0.003)},
        {"hysteresis walk above the switch point",
         0.97f,
         300,
         {{0, kSustain, 0.97}, {5, kSustain, 0.85}, {6, kSustain, 0.85}, {40, kSustain, 0.95},
          {127, kSustain, 0.97}, {128, kSustain, 0.6}, {129, kSustain, 0.9}, {200, kSustain, 0.55},
          {299, kSustain, 0.7}, {350, kSustain, 0.8}}},
        {"falling below the switch point, the release time counted",
         0.3f,
         300,
         {{3, kSustain, 0.28}, {30, kSustain, 0.25}, {31, kSustain, 0.2}, {140, kSustain, 0.15},
          {141, kSustain, 0.4}, {200, kSustain, 0.35}, {250, kSustain, 0.1}, {260, kSustain, 0.05}}},
        {"a gap the release time does not count", 0.45f, 5000,
         {{10, kSustain, 0.4}, {4500, kSustain, 0.3}, {4600, kSustain, 0.2}}},
        {"with Output changes between", 0.9f, 300,
         {{2, kSustain, 0.8}, {2, kOutput, 0.6}, {64, kSustain, 0.75}, {130, kOutput, 0.8}, {131, kSustain, 0.7}}},
    };
    for (const SustainCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = soundingEngine(c.pedal);
        auto cut = soundingEngine(c.pedal);
        if (c.pedal < 0.5f) {
            // The pedal crossed the switch point on its way: the release time is counted.
            ASSERT_GE(whole->pedalReleaseFrames, 0);
        }
        const int32_t frames = c.frames;
        std::vector<float> wholeLeft(frames), wholeRight(frames), cutLeft(frames), cutRight(frames);
        whole->renderBlock(wholeLeft.data(), wholeRight.data(), frames, c.changes.data(),
                           static_cast<int32_t>(c.changes.size()));
        int32_t start = 0;
        for (const MasterChange& change : c.changes) {
            if (change.frame >= frames) break;
            const int32_t at = change.frame;
            if (at > start) cut->renderBlock(cutLeft.data() + start, cutRight.data() + start, at - start);
            if (change.kind == kSustain) {
                cut->applyController(kSustainController, static_cast<float>(change.value));
            } else {
                cut->output = change.value;
            }
            start = std::max(start, at);
        }
        if (frames > start) cut->renderBlock(cutLeft.data() + start, cutRight.data() + start, frames - start);

        EXPECT_EQ(whole->sustainValue, cut->sustainValue);
        EXPECT_EQ(whole->sustainState, cut->sustainState);
        EXPECT_EQ(whole->pedalDownArmed, cut->pedalDownArmed);
        EXPECT_EQ(whole->pedalUpArmed, cut->pedalUpArmed);
        EXPECT_EQ(whole->pedalReleaseFrames, cut->pedalReleaseFrames);
        EXPECT_EQ(whole->sustainEventAge, cut->sustainEventAge);
        EXPECT_EQ(whole->smoothedSustain, cut->smoothedSustain);
        test::expectNearReference(wholeLeft.data(), wholeRight.data(), cutLeft.data(), cutRight.data(), frames, 1e-5f);
    }
}

} // namespace
} // namespace kiro
