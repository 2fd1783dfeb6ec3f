// Dense parameter points: a block with a point on every second frame (as many as a queue
// of the SDK's host classes holds) sounds as the same block cut into two-frame blocks,
// each with its point at its start, although the engine renders on across the points that
// change nothing it reads.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "shell/parameter_ids.h"
#include "shell_test_support.h"

namespace kiro {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using test::Block;
using test::makeActiveProcessor;
using test::noteOnEvent;

constexpr int32 kFrames = 128;
constexpr int32 kPointSpacing = 2;
constexpr int kBlocks = 3;

// Held notes under the pedal, rendered past their strike, alike on every processor.
void startNotes(Processor& p) {
    Block start(kFrames);
    start.point(kParamSustain, 0, 1.0);
    for (int n = 0; n < 12; ++n) {
        start.event(noteOnEvent(0, static_cast<int16>(33 + 5 * n), 0.3f + 0.05f * static_cast<float>(n)));
    }
    start.run(p);
    for (int b = 0; b < 8; ++b) Block(kFrames).run(p);
}

struct PointCase {
    const char* name;
    ParamID id;
    double first;  // the value of the point on frame 0
    double step;   // added from point to point
};

TEST(ProcessorPoints, DensePointsSoundAsShortBlocks) {
    const PointCase cases[] = {
        {"Tone moving", kParamTone, 0.3, 0.002},
        {"Body moving", kParamBody, 0.7, -0.002},
        {"Touch moving", kParamTouch, 0.2, 0.003},
        {"Perspective switching", kParamPerspective, 0.2, 0.01},
        {"Output held", kParamOutput, 0.7, 0.0},
        {"Output moving", kParamOutput, 0.6, 0.001},
        {"Sustain held", kParamSustain, 1.0, 0.0},
        {"Sustain half-pedalling", kParamSustain, 0.95, -0.003},
        {"Sostenuto up", kParamSostenuto, 0.1, 0.001},
        {"Soft pedal", kParamSoftPedal, 0.0, 0.005},
        {"All notes off", kParamAllNotesOff, 0.0, 0.0},
        {"Pedal Noise held", kParamPedalNoise, 0.5, 0.0},
        {"Pedal Noise moving", kParamPedalNoise, 0.3, 0.004},
    };
    for (const PointCase& c : cases) {
        IPtr<Processor> whole = makeActiveProcessor();
        IPtr<Processor> cut = makeActiveProcessor();
        startNotes(*whole);
        startNotes(*cut);
        double value = c.first;
        float peak = 0.0f;
        float largestDifference = 0.0f;
        for (int b = 0; b < kBlocks; ++b) {
            Block block(kFrames);
            std::vector<float> left, right;
            for (int32 i = 0; i < kFrames; i += kPointSpacing) {
                block.point(c.id, i, value);
                Block part(kPointSpacing);
                part.point(c.id, 0, value);
                part.run(*cut);
                left.insert(left.end(), part.left().begin(), part.left().begin() + kPointSpacing);
                right.insert(right.end(), part.right().begin(), part.right().begin() + kPointSpacing);
                value += c.step;
            }
            block.run(*whole);
            for (int32 i = 0; i < kFrames; ++i) {
                peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
                largestDifference = std::max({largestDifference, std::fabs(block.left()[i] - left[i]),
                                              std::fabs(block.right()[i] - right[i])});
            }
        }
        EXPECT_GT(peak, 1e-3f) << c.name;
        EXPECT_LE(largestDifference, 1e-5f * peak) << c.name;
    }
}

// The Sustain points the engine takes in at their frames, among those that switch the pedal
// or fire a pedal noise (which end its span): walks of the pedal through its hysteresis
// sound as the blocks cut at every point, and leave the pedal as they leave it.
TEST(ProcessorPoints, SustainWalksSoundAsShortBlocks) {
    struct Walk {
        const char* name;
        double centre;  // the points swing around it by `swing`, a full turn every 40
        double swing;
    };
    const Walk walks[] = {
        {"half-pedalling, pedal-down noises re-armed", 0.8, 0.2},
        {"across the switch point", 0.5, 0.15},
        {"near the top, never re-armed", 0.96, 0.04},
        {"pedal-up noises", 0.15, 0.15},
    };
    for (const Walk& w : walks) {
        IPtr<Processor> whole = makeActiveProcessor();
        IPtr<Processor> cut = makeActiveProcessor();
        startNotes(*whole);
        startNotes(*cut);
        int n = 0;
        float peak = 0.0f;
        float largestDifference = 0.0f;
        for (int b = 0; b < kBlocks; ++b) {
            Block block(kFrames);
            std::vector<float> left, right;
            for (int32 i = 0; i < kFrames; i += kPointSpacing) {
                const double value = w.centre + w.swing * std::sin(0.15707963267948966 * n++);
                block.point(kParamSustain, i, value);
                Block part(kPointSpacing);
                part.point(kParamSustain, 0, value);
                part.run(*cut);
                left.insert(left.end(), part.left().begin(), part.left().begin() + kPointSpacing);
                right.insert(right.end(), part.right().begin(), part.right().begin() + kPointSpacing);
            }
            block.run(*whole);
            for (int32 i = 0; i < kFrames; ++i) {
                peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
                largestDifference = std::max({largestDifference, std::fabs(block.left()[i] - left[i]),
                                              std::fabs(block.right()[i] - right[i])});
            }
            const PianoEngine& a = whole->engine;
            const PianoEngine& z = cut->engine;
            EXPECT_EQ(a.sustainValue, z.sustainValue) << w.name;
            EXPECT_EQ(a.sustainState, z.sustainState) << w.name;
            EXPECT_EQ(a.pedalDownArmed, z.pedalDownArmed) << w.name;
            EXPECT_EQ(a.pedalUpArmed, z.pedalUpArmed) << w.name;
            EXPECT_EQ(a.pedalReleaseFrames, z.pedalReleaseFrames) << w.name;
            EXPECT_EQ(a.sustainEventAge, z.sustainEventAge) << w.name;
            EXPECT_EQ(a.pedalNoisePosition, z.pedalNoisePosition) << w.name;
        }
        EXPECT_GT(peak, 1e-3f) << w.name;
        EXPECT_LE(largestDifference, 1e-5f * peak) << w.name;
    }
}

} // namespace
} // namespace kiro
