// Output and Pedal Noise changes inside one renderBlock call: the block sounds as the
// same block cut at the changes' frames with the values set between the parts, and the
// engine's own values stay as they were.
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
constexpr int32_t kFrames = 300;  // passes of 128, 128 and 44 frames

// A few struck notes under the pedal, a pedal noise playing, rendered past the strike.
std::unique_ptr<PianoEngine> soundingEngine() {
    test::flushDenormalsToZero();
    auto engine = std::make_unique<PianoEngine>();
    engine->prepare(kRate);
    engine->applyController(64, 1.0f);
    for (int32_t key : {33, 45, 57, 64, 71, 88, 100}) engine->noteOn(key, -1, 0, 0.7f);
    std::vector<float> left(256), right(256);
    for (int b = 0; b < 4; ++b) engine->renderBlock(left.data(), right.data(), 256);
    return engine;
}

void setValue(PianoEngine& engine, const MasterChange& change) {
    if (change.kind == MasterChange::kOutput) {
        engine.output = change.value;
    } else {
        engine.pedalNoise = static_cast<float>(change.value);
    }
}

TEST(MasterChanges, BlockWithChangesSoundsAsTheBlockCutAtThem) {
    using enum MasterChange::Kind;
    const std::vector<std::vector<MasterChange>> cases = {
        {{5, kOutput, 0.7}},
        {{5, kOutput, 0.4}},
        {{0, kOutput, 0.9}, {127, kOutput, 0.3}, {128, kOutput, 0.8}, {250, kOutput, 0.1}},
        {{64, kPedalNoise, 2.0}, {129, kPedalNoise, 0.5}, {130, kOutput, 1.0}},
        {{40, kOutput, 0.5}, {40, kPedalNoise, 1.0}, {299, kPedalNoise, 1.7}},
        {{100, kOutput, 0.6}, {400, kOutput, 0.2}},  // the second lies past the block
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const std::vector<MasterChange>& changes = cases[n];
        auto whole = soundingEngine();
        auto cut = soundingEngine();
        whole->triggerPedalNoise(0, 1.0f);
        cut->triggerPedalNoise(0, 1.0f);
        const double output = whole->output;
        const float pedalNoise = whole->pedalNoise;

        std::vector<float> wholeLeft(kFrames), wholeRight(kFrames), cutLeft(kFrames), cutRight(kFrames);
        whole->renderBlock(wholeLeft.data(), wholeRight.data(), kFrames, changes.data(),
                           static_cast<int32_t>(changes.size()));
        int32_t start = 0;
        for (const MasterChange& change : changes) {
            const int32_t at = std::min(change.frame, kFrames);
            if (at > start) cut->renderBlock(cutLeft.data() + start, cutRight.data() + start, at - start);
            setValue(*cut, change);
            start = std::max(start, at);
        }
        if (kFrames > start) cut->renderBlock(cutLeft.data() + start, cutRight.data() + start, kFrames - start);

        EXPECT_EQ(whole->output, output) << "case " << n;
        EXPECT_EQ(whole->pedalNoise, pedalNoise) << "case " << n;
        float peak = 0.0f;
        float largest = 0.0f;
        for (int32_t i = 0; i < kFrames; ++i) {
            peak = std::max({peak, std::fabs(cutLeft[i]), std::fabs(cutRight[i])});
            largest = std::max({largest, std::fabs(wholeLeft[i] - cutLeft[i]), std::fabs(wholeRight[i] - cutRight[i])});
        }
        EXPECT_GT(peak, 1e-3f) << "case " << n;
        EXPECT_LE(largest, 1e-5f * peak) << "case " << n;
    }
}

} // namespace
} // namespace kiro
