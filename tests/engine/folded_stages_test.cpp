// Stages on the partial sums that hold still through a pass move into the partial
// bank's gains: the voice sounds as if they ran frame by frame, and they only move when
// nothing in the pass could change their weights and no stage before them changes the
// sums other than by adding to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/piano_engine.h"
#include "engine/render_pass.h"
#include "engine/voice_stages.h"
#include "shell/flush_denormals.h"

namespace kiro {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 128;

class FoldedStagesTest : public ::testing::Test {
protected:
    ScopedFlushDenormals flushDenormals;

    // The key held at the velocity with the sustain pedal down, rendered for `seconds`.
    static std::unique_ptr<PianoEngine> heldNote(int key, float velocity, double seconds) {
        auto engine = std::make_unique<PianoEngine>();
        engine->prepare(kRate);
        engine->applyController(64, 1.0f);
        engine->noteOn(key, -1, 0, velocity);
        render(*engine, static_cast<int>(seconds * kRate / kBlock));
        return engine;
    }

    // The key held for `held` seconds, then released (the pedal keeps it sounding) and
    // rendered for `after` seconds more.
    static std::unique_ptr<PianoEngine> releasedNote(int key, double held, double after) {
        auto engine = heldNote(key, 1.0f, held);
        engine->noteOff(key, -1, 0);
        render(*engine, static_cast<int>(after * kRate / kBlock));
        return engine;
    }

    static float render(PianoEngine& engine, int blocks, float* out = nullptr) {
        float left[kBlock];
        float right[kBlock];
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b) {
            engine.renderBlock(left, right, kBlock);
            for (int i = 0; i < kBlock; ++i) {
                if (out != nullptr) {
                    out[b * kBlock + i] = left[i];
                }
                peak = std::max(peak, std::fabs(left[i]));
            }
        }
        return peak;
    }

    static Voice& voiceOf(PianoEngine& engine, int key) {
        for (Voice& v : engine.voices) {
            if (v.key == key) {
                return v;
            }
        }
        ADD_FAILURE() << "no voice for key " << key;
        return engine.voices[0];
    }

    // Frames from a note's start to time t.
    static int32_t framesTo(double t) { return static_cast<int32_t>(t * kRate); }

    // A pass of full length at the engine's rate, for the fold alone.
    static std::unique_ptr<RenderPass> fullPass(PianoEngine& engine) {
        auto pass = std::make_unique<RenderPass>();
        float left[kBlock];
        float right[kBlock];
        setUpPass(engine, *pass, left, right, kBlock);
        return pass;
    }
};

// Keys 22 (marks without the held fade) and 60 (marks with it), past the curves' last
// refresh, keys 22, 57 and 64 while the curves still refresh (key 22's bass pairs
// moving along their slopes beside them, key 64's timed set refreshing on some of the
// same frames), and keys 37 and 53, whose gains step: the marks fold, and the output follows the
// same voice whose marks cannot fold (an extra mark on a partial outside the bank, which
// adds nothing, with a gain step far from 1) over two passes.
TEST_F(FoldedStagesTest, SteadyMarksSoundAsIfTheyRanFrameByFrame) {
    const struct {
        int key;
        double seconds;
    } cases[] = {{22, 2.2}, {60, 2.2}, {22, 0.5}, {57, 0.3}, {64, 0.3}, {37, 1.0}, {53, 1.5}};
    for (const auto& [key, seconds] : cases) {
        SCOPED_TRACE("key " + std::to_string(key) + " at " + std::to_string(seconds) + " s");
        auto folding = heldNote(key, 0.8f, seconds);
        auto perFrame = heldNote(key, 0.8f, seconds);
        Voice& nudged = voiceOf(*perFrame, key);
        ASSERT_GT(nudged.markCount, 0);
        ASSERT_LT(nudged.markCount, 128);
        const int32_t extra = nudged.markCount++;
        nudged.markPartialIndex[extra] = kVoicePartials;
        nudged.markGain[extra] = 1.0f;
        nudged.markGainStep[extra] = 0.5f;
        nudged.markFades[extra] = 0;
        nudged.markFollowsCurve[extra] = 0;

        Voice probe = voiceOf(*folding, key);
        auto pass = fullPass(*folding);
        const uint64_t stages = partialSumStageMask(probe, *pass);
        ASSERT_EQ(foldSteadyPartialSumStages(probe, *pass, stages, pass->partialGainStart, pass->partialGainSlopes,
                                             &pass->partialGainChanges)
                          .stages &
                      1u,
                  0u);

        constexpr int kBlocks = 2;
        float a[kBlocks * kBlock];
        float b[kBlocks * kBlock];
        const float peak = render(*folding, kBlocks, a);
        render(*perFrame, kBlocks, b);
        ASSERT_GT(peak, 1e-4f);
        for (int i = 0; i < kBlocks * kBlock; ++i) {
            ASSERT_NEAR(a[i], b[i], 3e-5f * peak) << i;
        }
        EXPECT_EQ(voiceOf(*folding, key).markHeldFrames, voiceOf(*perFrame, key).markHeldFrames);
        EXPECT_EQ(voiceOf(*folding, key).markTimer, voiceOf(*perFrame, key).markTimer);
    }
}

// Real notes 2.5 s into their life, each with steady stages (marks, coefficient sets,
// boost, partial pairs, mid pair) among others: the sums of one frame with the folded
// stages' weights added to the bank's sums and the remaining stages run are the sums of
// all stages run frame by frame. `folded` names stages that must fold (bit i: stage i
// in stage order) and `kept` stages that must not.
TEST_F(FoldedStagesTest, FoldedStagesAddWhatTheirFramesWouldAdd) {
    const struct {
        int key;
        uint64_t folded;
        uint64_t kept;
        float velocity = 1.0f;
        bool released = false;
        double seconds = 2.5;
    } cases[] = {
        {22, 0x1, 0},             // marks
        {41, 0x100, 0},           // key-41 dip, over
        {26, 0x20000, 0},         // boost
        {27, 0x1000, 0},          // coefficient sets
        {46, 0x800, 0},           // partial pairs
        {53, 0x800, 0x1},         // partial pairs after marks that decay (an additive stage)
        {56, 0x429000, 0},        // coefficient sets, key 56's harmonics, boost and mid pair
        {60, 0x1, 0x10, 0.5f},    // marks, then the held set's energy match stops the folding
        {63, 0x10, 0, 0.5f},      // the held set, its level settled
        {62, 0x10, 0},            // the held set of a key that matches energy, without weight
        {80, 0x801, 0x20000000},  // marks and partial pairs before the treble envelope terms
        {64, 0x480, 0},           // the fundamental curve at its last point, key 64's curve over
        {89, 0x8000000, 0},       // short windows, over
        {61, 0x800000, 0x80},     // key 61's sixth harmonics at their floor, not its curve
        {43, 0x200000, 0, 1.0f, true, 0.3},  // bass pairs after release on a key whose pairs keep
                                             // their level (their counter stops with the key)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key));
        auto engine = heldNote(c.key, c.velocity, c.seconds);
        auto pass = fullPass(*engine);
        Voice perFrame = voiceOf(*engine, c.key);
        if (c.released) {
            perFrame.keyHeld = 0;
        }
        Voice folding = perFrame;
        partialTermsFromStates(perFrame, 0, pass->partialTerms);
        const uint64_t stages = partialSumStageMask(perFrame, *pass);

        float gains[kVoicePartials];
        const FoldedSumStages result = foldSteadyPartialSumStages(folding, *pass, stages, gains);
        ASSERT_TRUE(result.folded);
        EXPECT_EQ(stages & ~result.stages & c.folded, c.folded);
        EXPECT_EQ(result.stages & c.kept, c.kept);

        VoiceFrame a;
        a.partialSumA = 0.3f;
        a.partialSumB = -0.2f;
        VoiceFrame b = a;
        double scale = 1.0;
        for (int k = 0; k < kVoicePartials; ++k) {
            b.partialSumA += (gains[k] - 1.0f) * pass->partialTerms[2 * k];
            b.partialSumB += (gains[k] - 1.0f) * pass->partialTerms[2 * k + 1];
            scale += std::fabs(pass->partialTerms[2 * k]) + std::fabs(pass->partialTerms[2 * k + 1]);
        }
        runPartialSumStages(*engine, perFrame, *pass, a, stages);
        runPartialSumStages(*engine, folding, *pass, b, result.stages);
        EXPECT_NEAR(a.partialSumA, b.partialSumA, 1e-6 * scale);
        EXPECT_NEAR(a.partialSumB, b.partialSumB, 1e-6 * scale);
        EXPECT_NE(a.partialSumA, 0.3f);
    }
}

// Real notes whose stage weights move along straight lines through a pass (coefficient
// sets, partial pairs, bass pairs, mid pair, paired partial) or step at the marks' curve
// refreshes: over a whole pass, frame i weighs the partials by the first frame's gains
// plus i steps plus the changes due by then, as the stages run frame by frame would, and
// the counters and gains end where the frames leave them. The bank is turned on a third
// copy of the voice so that the terms change from frame to frame (its states go to the
// other two, as the bank would leave them).
TEST_F(FoldedStagesTest, MovingStagesFoldAlongTheirFrames) {
    const struct {
        int key;
        double seconds;
        uint64_t folded;  // stages that must fold (bit i: stage i in stage order)
        int changes;      // the marks' refreshes inside the pass
        double releasedFor = -1.0;  // seconds since the key's release after `seconds` held
    } cases[] = {
        {27, 0.5, 0x1000, 0},    // coefficient sets
        {46, 0.7, 0x800, 0},     // partial pairs
        {35, 0.3, 0x200000, 0},  // bass pairs
        {57, 0.3, 0x400001, 3},  // mid pair, marks refreshing their curves
        {22, 0.5, 0x200001, 3},  // marks refreshing their curves, bass pairs
        // Marks whose refreshes leave every gain as it stands: before their curves' first
        // point, and past their last while the refreshes go on (to one second).
        {22, 0.03, 0x1, 0},
        {57, 0.9, 0x1, 0},
        {49, 0.3, 0x4200000, 0},  // bass pairs and the paired partial, past the key-41 dip
        {64, 0.3, 0x4000805, 10},  // marks and timed set refreshing, stages past the held set
        {26, 0.5, 0x220000, 0},   // boost, bass pairs
        {52, 0.35, 0x280000, 0},  // loud pairs, bass pairs
        {41, 0.3, 0x201100, 0},   // key-41 dip, coefficient sets, bass pairs
        {37, 1.0, 0x1, 0},        // marks whose gains step
        {53, 1.5, 0x5, 7},        // marks, some of whose gains step; the timed set refreshing
        {53, 0.5, 0x5, 10},       // the same while the other marks refresh their curves
        {53, 0.1, 0x5, 3},        // the timed set before it sounds, whose refreshes change
                                  // nothing: only the marks' curve refreshes remain
        {56, 0.3, 0x8000, 0},     // key 56's harmonics
        {62, 0.5, 0x4000, 10},    // key 62's curve, after marks and a timed set that refresh
        {64, 2.0, 0x480, 0},      // the fundamental curve past key 64's swell, key 64's curve over
        // Keys 68 and 69 released (key 69's coefficient sets faded out): the key-68 pair
        // takes a kick of 1 and holds still with its counter.
        {68, 0.5, 0x2000000, 0, 0.3},
        {69, 1.2, 0x2001000, 0, 0.2},
        // Key 67's curves between their points, and held still past their end with its
        // sustain level settled on the pedal after release (its steps round to nothing).
        {67, 0.5, 0x2000, 10},  // (beside its timed set's refreshes)
        {67, 2.0, 0x2002, 0, 3.0},
        {79, 0.05, 0x8000000, 0},  // key 79's short window between its bends
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key));
        auto engine = c.releasedFor < 0.0 ? heldNote(c.key, 1.0f, c.seconds) : releasedNote(c.key, c.seconds, c.releasedFor);
        auto pass = fullPass(*engine);
        Voice perFrame = voiceOf(*engine, c.key);
        Voice folding = perFrame;
        Voice turning = perFrame;
        const uint64_t stages = partialSumStageMask(perFrame, *pass);

        float gains[kVoicePartials];
        float slopes[kVoicePartials] = {};
        PartialGainChanges changes;
        const FoldedSumStages result = foldSteadyPartialSumStages(folding, *pass, stages, gains, slopes, &changes);
        ASSERT_TRUE(result.folded);
        EXPECT_EQ(stages & ~result.stages & c.folded, c.folded);
        EXPECT_EQ(changes.count, c.changes);

        double largest = 0.0;
        for (int i = 0; i < kBlock; ++i) {
            pass->partialBank.turnKeepingTerms(turning, pass->partialTerms);
            for (Voice* v : {&perFrame, &folding}) {  // stages that read the states see the turned ones
                std::copy(turning.stateRe, turning.stateRe + kVoicePartials, v->stateRe);
                std::copy(turning.stateIm, turning.stateIm + kVoicePartials, v->stateIm);
            }
            VoiceFrame a;
            VoiceFrame b;
            double scale = 0.0;
            for (int n = 0; n < changes.count; ++n) {
                if (changes.frames[n] == i) {
                    for (int k = 0; k < kVoicePartials; ++k) {
                        gains[k] += changes.deltas[n][k];
                    }
                }
            }
            for (int k = 0; k < kVoicePartials; ++k) {
                const float w = gains[k] + static_cast<float>(i) * slopes[k] - 1.0f;
                b.partialSumA += w * pass->partialTerms[2 * k];
                b.partialSumB += w * pass->partialTerms[2 * k + 1];
                scale += std::fabs(pass->partialTerms[2 * k]) + std::fabs(pass->partialTerms[2 * k + 1]);
            }
            runPartialSumStages(*engine, perFrame, *pass, a, stages);
            runPartialSumStages(*engine, folding, *pass, b, result.stages);
            ASSERT_NEAR(a.partialSumA, b.partialSumA, 1e-6 * scale) << i;
            ASSERT_NEAR(a.partialSumB, b.partialSumB, 1e-6 * scale) << i;
            largest = std::max(largest, std::fabs(static_cast<double>(a.partialSumA)));
        }
        EXPECT_GT(largest, 0.0);
        EXPECT_EQ(std::memcmp(&perFrame, &folding, sizeof(Voice)), 0);
    }
}

// The gains are one plus the marks' weights on their partials, and the held-frame
// counter moves on by the pass as the frames would move it, stopping at two seconds.
TEST_F(FoldedStagesTest, FoldGivesTheMarksWeightsAndAdvancesTheHeldFrames) {
    auto engine = heldNote(22, 0.8f, 1.2);
    auto pass = fullPass(*engine);
    Voice v = voiceOf(*engine, 22);
    const int32_t twoSeconds = static_cast<int32_t>(2.0 * kRate);
    for (const int32_t held : {twoSeconds - 1000, twoSeconds - 50, twoSeconds}) {
        SCOPED_TRACE(held);
        Voice probe = v;
        probe.markHeldFrames = held;
        float gains[kVoicePartials];
        const FoldedSumStages result =
            foldSteadyPartialSumStages(probe, *pass, partialSumStageMask(probe, *pass), gains);
        ASSERT_TRUE(result.folded);
        EXPECT_EQ(result.stages & 1u, 0u);
        EXPECT_EQ(probe.markHeldFrames, std::min(held + kBlock, twoSeconds));
        double expected[kVoicePartials] = {};
        for (int32_t j = 0; j < probe.markCount; ++j) {
            expected[probe.markPartialIndex[j]] += probe.markGain[j] - 1.0;
        }
        for (int k = 0; k < kVoicePartials; ++k) {
            EXPECT_NEAR(gains[k], 1.0 + expected[k], 1e-6) << k;
        }
    }
}

// Stages that run on after release weighing nothing (the sustain pedal keeps the note
// sounding): key 27's coefficient sets faded out, and key 60's released set with its
// counter stopped at its curves' end and its level settled on the pedal's value. They
// fold, their counters moved on as the frames would move them, and the bank stays plain.
TEST_F(FoldedStagesTest, ReleasedStagesWeighingNothingFold) {
    const struct {
        int key;
        double secondsAfterRelease;
        uint64_t stage;  // bit i: stage i in stage order
    } cases[] = {
        {27, 0.2, 0x1000},  // coefficient sets
        {60, 1.0, 0x8},     // released set
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key));
        auto engine = releasedNote(c.key, 0.5, c.secondsAfterRelease);
        auto pass = fullPass(*engine);
        Voice perFrame = voiceOf(*engine, c.key);
        ASSERT_EQ(perFrame.keyHeld, 0);
        ASSERT_NE(partialSumStageMask(perFrame, *pass) & c.stage, 0u);
        Voice folding = perFrame;

        float gains[kVoicePartials];
        float slopes[kVoicePartials] = {};
        PartialGainChanges changes;
        const FoldedSumStages result = foldSteadyPartialSumStages(folding, *pass, c.stage, gains, slopes, &changes);
        ASSERT_TRUE(result.folded);
        EXPECT_EQ(result.stages, 0u);
        EXPECT_FALSE(result.ramped);
        EXPECT_EQ(changes.count, 0);
        for (int k = 0; k < kVoicePartials; ++k) {
            EXPECT_EQ(gains[k], 1.0f) << k;
        }
        partialTermsFromStates(perFrame, 0, pass->partialTerms);
        for (int i = 0; i < kBlock; ++i) {
            VoiceFrame frame;
            frame.index = i;
            frame.partialSumA = 0.3f;
            frame.partialSumB = -0.2f;
            runPartialSumStages(*engine, perFrame, *pass, frame, c.stage);
            EXPECT_EQ(frame.partialSumA, 0.3f);
            EXPECT_EQ(frame.partialSumB, -0.2f);
        }
        EXPECT_EQ(std::memcmp(&perFrame, &folding, sizeof(Voice)), 0);
    }
}

// Whatever could change a stage's weights within the pass keeps the stage frame by frame,
// and the voice is left as it was.
TEST_F(FoldedStagesTest, StagesThatMayMoveDoNotFold) {
    const struct {
        const char* what;
        int key;
        double seconds;
        uint64_t stage;  // the stage in question (bit i: stage i in stage order)
        std::function<void(Voice&)> change;
        float velocity = 1.0f;
    } cases[] = {
        // Marked partials.
        {"key released", 22, 1.2, 0x1, [](Voice& v) { v.keyHeld = 0; }},
        {"curve refresh due with a gain step not 1", 22, 0.5, 0x1, [](Voice& v) { v.markGainStep[3] = 0.9999f; }},
        {"curve refresh due with a gain outside its clamp range", 22, 0.5, 0x1, [](Voice& v) { v.markGain[1] = 0.05f; }},
        {"gain step far from 1", 22, 1.2, 0x1, [](Voice& v) { v.markGainStep[3] = 0.9999f; }},
        {"stepping gain reaching its clamp", 37, 1.0, 0x1,
         [](Voice& v) { v.markGain[2] = v.markGainStep[2] < 1.0f ? 0.08001f : 3.9999f; }},
        {"gain above its clamp", 22, 1.2, 0x1, [](Voice& v) { v.markGain[1] = 4.5f; }},
        {"gain not a number", 22, 1.2, 0x1, [](Voice& v) { v.markGain[1] = std::nanf(""); }},
        {"key-68 curve running", 68, 0.6, 0x1, [](Voice&) {}},
        {"held fade moving", 60, 1.2, 0x1, [](Voice& v) { v.markHeldFrames = static_cast<int32_t>(1.5 * kRate); }},
        {"key 36 matching energy", 36, 1.2, 0x1, [](Voice&) {}},
        {"a marked partial the bank does not turn", 22, 1.2, 0x1,
         [](Voice& v) { v.paddedPartialCount = v.markPartialIndex[0]; }},
        // The stages that follow them.
        {"coefficient sets reaching a curve point", 27, 1.0, 0x1000,
         [](Voice& v) { v.coefSetFrame = framesTo(0.10287 + 0.85) - 10; }},
        {"coefficient sets fading after release", 27, 2.5, 0x1000, [](Voice& v) { v.keyHeld = 0; }},
        {"coefficient sets while key 27's onset gain reads their counter", 27, 0.05, 0x1000, [](Voice&) {}},
        {"coefficient sets weighing partials the bank does not turn", 27, 2.5, 0x1000,
         [](Voice& v) { v.paddedPartialCount = 0; }},
        {"coefficient sets moving on partials the bank does not turn", 27, 0.5, 0x1000,
         [](Voice& v) { v.paddedPartialCount = 0; }},
        {"short window running", 89, 0.3, 0x8000000, [](Voice&) {}},
        {"boost reaching a time point", 26, 0.5, 0x20000,
         [](Voice& v) { v.boostCounter = framesTo(0.44644) - 10; }},
        {"loud pairs reaching a curve point", 52, 0.3, 0x80000,
         [](Voice& v) { v.loudPairFrame = framesTo(0.5) - 10; }},
        {"key 54's loud-pair gain decaying", 52, 0.3, 0x80000, [](Voice& v) { v.key54FastDecay = 0.999f; }},
        {"key-41 dip reaching a bend", 41, 0.3, 0x100, [](Voice& v) { v.key41Frame = framesTo(0.38) - 10; }},
        {"partial pairs reaching a time point", 46, 1.2, 0x800,
         [](Voice& v) { v.partialPairsFrame = framesTo(1.296) - 10; }},
        {"bass pairs reaching a time point", 35, 0.3, 0x200000,
         [](Voice& v) { v.bassPairFrame = framesTo(0.446) - 10; }},
        {"bass pairs fading after release", 34, 0.3, 0x200000, [](Voice& v) { v.keyHeld = 0; }},
        {"timed set released", 59, 0.5, 0x4, [](Voice& v) { v.keyHeld = 0; }},
        {"timed set ending inside the pass", 59, 0.5, 0x4, [](Voice& v) { v.timedSetFrame = framesTo(1.9) - 10; }},
        {"paired partial reaching a time point", 49, 0.3, 0x4000000,
         [](Voice& v) { v.pairedCurveFrame = framesTo(0.52) - 10; }},
        {"fundamental curve with key 64's swell", 64, 1.5, 0x80, [](Voice&) {}},
        {"fundamental curve reaching a point", 64, 2.0, 0x80,
         [](Voice& v) { v.decayAgeFrames = framesTo(2.06) - 10; }},
        {"fundamental curve of key 61", 61, 2.5, 0x80, [](Voice&) {}},
        {"fundamental curve's counter read by the late swell", 64, 2.5, 0x80,
         [](Voice& v) { v.damperRateA = 0.5f; }},
        {"key 64's curve still fading", 64, 0.9, 0x400, [](Voice&) {}},
        {"key 56's harmonics reaching a quarter time", 56, 0.3, 0x8000,
         [](Voice& v) { v.key56Frame = framesTo(0.44644) - 10; }},
        {"key 62's curve reaching a curve point", 62, 0.5, 0x4000,
         [](Voice& v) { v.key62CurveFrame = framesTo(0.07 + 0.5) - 10; }},
        {"held set before its last time point", 63, 0.5, 0x10, [](Voice&) {}, 0.5f},
        {"held set level moving", 63, 2.5, 0x10, [](Voice& v) { v.heldSetLevel *= 0.9f; }, 0.5f},
        {"held set released", 63, 2.5, 0x10, [](Voice& v) { v.keyHeld = 0; }, 0.5f},
        {"held set matching energy", 62, 2.5, 0x10, [](Voice&) {}, 0.5f},
        {"key-68 pair held, its counter running", 68, 0.6, 0x2000000, [](Voice&) {}},
        {"key-67 curves reaching a point", 67, 0.5, 0x2000,
         [](Voice& v) { v.key67CurveSetFrame = framesTo(0.06643 + 0.5) - 10; }},
        {"key-67 sustain level still moving", 67, 1.0, 0x2,
         [](Voice& v) {
             v.keyHeld = 0;
             v.key67SustainLevel = 0.3f;
         }},
        {"key-68 pair released, settling its segment over two frames", 68, 0.6, 0x2000000,
         [](Voice& v) {
             v.keyHeld = 0;
             v.key68PairSegment = 2;
         }},
        {"key-68 pair released with a kick from coefficient sets still sounding", 69, 1.2, 0x2000000,
         [](Voice& v) { v.keyHeld = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto engine = heldNote(c.key, c.velocity, c.seconds);
        auto pass = fullPass(*engine);
        Voice probe = voiceOf(*engine, c.key);
        c.change(probe);
        const Voice before = probe;
        float gains[kVoicePartials] = {};
        float slopes[kVoicePartials] = {};
        PartialGainChanges changes;
        ASSERT_NE(partialSumStageMask(probe, *pass) & c.stage, 0u);
        const FoldedSumStages result = foldSteadyPartialSumStages(probe, *pass, c.stage, gains, slopes, &changes);
        EXPECT_FALSE(result.folded);
        EXPECT_EQ(result.stages, c.stage);
        EXPECT_EQ(std::memcmp(&before, &probe, sizeof(Voice)), 0);
    }
}

// A stage that follows the sums runs on whole-pass sums only when every stage after it
// folds: key 60's held set, with key 93's curve moving after it (it folds, moving its
// counter over the pass) and the key-41 dip reaching a bend inside the pass (it cannot),
// is not tracked, and the voice is left as it was; with the dip over, it is, the curve
// folded after it.
TEST_F(FoldedStagesTest, TrackedStageNeedsEveryStageAfterItFolded) {
    auto engine = heldNote(60, 0.5f, 2.5);
    auto pass = fullPass(*engine);
    Voice& voice = voiceOf(*engine, 60);
    voice.key93PartialFirst = 4;
    voice.key93PartialSecond = 9;
    for (int j = 0; j < 38; ++j) voice.key93SetValues[j] = 1.0f + 0.02f * (j % 5);
    voice.key93CurveFrame = 24000;
    voice.key41PartialCount = 1;
    voice.key41PartialList[0] = 3;
    voice.key41DampRate = 0.5f;
    voice.key41Frame = framesTo(0.18) - 10;
    const uint64_t stages =
        foldSteadyPartialSumStages(voice, *pass, partialSumStageMask(voice, *pass), pass->partialGains).stages;
    ASSERT_EQ(stages & 0x310, 0x310u);  // the held set, the dip and the curve are left
    const auto before = std::make_unique<Voice>();
    copyVoice(*before, voice);
    auto tracked = std::make_unique<TrackedSumStages>();
    float weights[kVoicePartials] = {};
    EXPECT_FALSE(trackSteadyPartialSumStages(voice, *pass, stages, weights, *tracked, pass->scratchVoice()));
    EXPECT_EQ(std::memcmp(before.get(), &voice, sizeof(Voice)), 0);

    voice.key41Frame = framesTo(0.18);
    EXPECT_TRUE(trackSteadyPartialSumStages(voice, *pass, stages, weights, *tracked, pass->scratchVoice()));
    ASSERT_EQ(tracked->count, 1);
    EXPECT_EQ(tracked->stages[0].stage, 4);
    EXPECT_TRUE(tracked->stages[0].hasAfter);
    EXPECT_EQ(voice.key93CurveFrame, 24000 + kBlock);
    EXPECT_NE(tracked->stages[0].after[4], 0.0f);
}

// Key 64 1.3 s in, its held set's level moving and its fundamental curve swelling (its
// other stages off): both are tracked, and the curve's weights that hold still (its -1 on both fundamentals),
// which would be added after the held set's frames, join the bank's gains, since neither
// stage reads the sums. Key 60's held set, which matches energy, keeps them apart.
TEST_F(FoldedStagesTest, StillWeightsAfterTrackedStagesThatOnlyAddJoinTheBank) {
    for (const int key : {64, 60}) {
        SCOPED_TRACE("key " + std::to_string(key));
        auto engine = heldNote(key, 0.5f, 1.3);
        auto pass = fullPass(*engine);
        Voice& voice = voiceOf(*engine, key);
        voice.heldSetLevel *= 0.5f;
        voice.markCount = 0;  // the other stages off
        voice.timedSetCount = 0;
        voice.pairedPartialFirst = -1;
        if (key == 60) {
            voice.fundamentalCurveOffset = 6;
            voice.key69SwellWeight = 0.0f;
        }
        const uint64_t stages =
            foldSteadyPartialSumStages(voice, *pass, partialSumStageMask(voice, *pass), pass->partialGains).stages;
        auto tracked = std::make_unique<TrackedSumStages>();
        float weights[kVoicePartials] = {};
        ASSERT_TRUE(trackSteadyPartialSumStages(voice, *pass, stages, weights, *tracked, pass->scratchVoice()));
        ASSERT_GE(tracked->count, 2);
        EXPECT_EQ(tracked->stages[0].stage, 4);
        EXPECT_EQ(tracked->stages[1].stage, 7);
        const bool adds = key == 64;
        EXPECT_EQ(tracked->stages[0].hasAfter, !adds);
        EXPECT_EQ(weights[0], adds ? -1.0f : 0.0f);
        EXPECT_EQ(tracked->stages[0].after[0], adds ? 0.0f : -1.0f);
    }
}

// Key 40's group gain pairs, loud, while their curves run between two points and once
// their counter has stopped: over a whole pass, frame i weighs each partial by the folded
// weight plus i steps, as the stage run frame by frame does, and the counter ends where
// the frames leave it. With a time point inside the pass, or another stage before the
// frame gain running, they do not fold and the voice is left as it was.
TEST_F(FoldedStagesTest, GroupGainPairsFoldAlongTheirFrames) {
    for (const double seconds : {0.5, 2.0}) {
        SCOPED_TRACE(seconds);
        auto engine = heldNote(40, 1.0f, seconds);
        auto pass = fullPass(*engine);
        Voice perFrame = voiceOf(*engine, 40);
        Voice folding = perFrame;
        float weights[kVoicePartials] = {};
        float slopes[kVoicePartials] = {};
        bool moving = false;
        ASSERT_TRUE(foldSteadyPreGainSumStages(folding, *pass, weights, slopes, moving));
        EXPECT_EQ(moving, seconds < 1.0);
        partialTermsFromStates(perFrame, 0, pass->partialTerms);
        const float* terms = pass->partialTerms;
        for (int i = 0; i < kBlock; ++i) {
            VoiceFrame frame;
            runPreGainSumStages(*engine, perFrame, *pass, frame);
            double a = 0.0;
            double b = 0.0;
            double scale = 0.0;
            for (int k = 0; k < kVoicePartials; ++k) {
                const float w = weights[k] + static_cast<float>(i) * slopes[k];
                a += w * terms[2 * k];
                b += w * terms[2 * k + 1];
                scale += std::fabs(terms[2 * k]) + std::fabs(terms[2 * k + 1]);
            }
            ASSERT_NEAR(frame.partialSumA, a, 1e-6 * scale) << "frame " << i;
            ASSERT_NEAR(frame.partialSumB, b, 1e-6 * scale) << "frame " << i;
        }
        EXPECT_NE(std::count(weights, weights + kVoicePartials, 0.0f), kVoicePartials);
        EXPECT_EQ(folding.key76AgeFrames, perFrame.key76AgeFrames);
    }
    auto engine = heldNote(40, 1.0f, 0.5);
    auto pass = fullPass(*engine);
    const std::function<void(Voice&)> changes[] = {
        [](Voice& v) { v.key76AgeFrames = framesTo(0.3432 + 0.0232) - 10; },
        [](Voice& v) {
            v.key85Partials[0] = 3;
            v.pairDipFrame = 0;
        },
    };
    for (const auto& change : changes) {
        Voice voice = voiceOf(*engine, 40);
        change(voice);
        const Voice before = voice;
        float weights[kVoicePartials] = {};
        float slopes[kVoicePartials] = {};
        bool moving = false;
        EXPECT_FALSE(foldSteadyPreGainSumStages(voice, *pass, weights, slopes, moving));
        EXPECT_EQ(std::memcmp(&before, &voice, sizeof(Voice)), 0);
    }
}

} // namespace
} // namespace kiro
