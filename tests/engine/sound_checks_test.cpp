// Whole notes held to what a pianist hears, played through note-on and the renderer:
// neighbouring keys at one velocity within 6 dB of each other, released notes below
// -90 dBFS within 3.5 s, and no step where a sounding key is struck again or where a
// key's timed stage ends. A step shows in the second difference of the output (a bass
// note's own slope hides it from the first difference).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "engine/piano_engine.h"
#include "engine_test_support.h"

namespace kiro {
namespace {

constexpr double kRate = 48000.0;
constexpr int kSustainController = 64;

int32_t framesIn(double seconds) { return static_cast<int32_t>(seconds * kRate); }

// One event of a played score, at a time in seconds.
struct Event {
    enum Kind { kNoteOn, kNoteOff, kPedal } kind;
    double time;
    int32_t key;
    float value;  // velocity, or the sustain pedal's value
};

struct Output {
    std::vector<float> left;
    std::vector<float> right;

    double peakDb(double from, double to) const {
        float peak = 0.0f;
        for (int32_t i = framesIn(from); i < std::min(framesIn(to), int32_t(left.size())); ++i) {
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        }
        return 20.0 * std::log10(std::max(double(peak), 1e-30));
    }
    double rmsDb(double from, double to) const {
        double energy = 0.0;
        const int32_t first = framesIn(from);
        const int32_t last = std::min(framesIn(to), int32_t(left.size()));
        for (int32_t i = first; i < last; ++i) energy += double(left[i]) * left[i] + double(right[i]) * right[i];
        return 10.0 * std::log10(std::max(energy / (2.0 * std::max(last - first, 1)), 1e-60));
    }
    // Largest second difference of either channel over the frames from `from` to `to` s.
    float largestSecondDifference(double from, double to) const {
        float largest = 0.0f;
        for (int32_t i = std::max(framesIn(from), 2); i < std::min(framesIn(to), int32_t(left.size())); ++i) {
            for (const std::vector<float>* c : {&left, &right}) {
                const std::vector<float>& x = *c;
                largest = std::max(largest, std::fabs(x[i] - 2.0f * x[i - 1] + x[i - 2]));
            }
        }
        return largest;
    }
};

class SoundCheckTest : public ::testing::Test {
protected:
    void SetUp() override { engine->prepare(kRate); }

    // Plays the events (in time order) and renders `seconds` of audio in blocks of at
    // most 128 frames, split at every event.
    Output play(const std::vector<Event>& events, double seconds) {
        Output out;
        out.left.resize(framesIn(seconds));
        out.right.resize(framesIn(seconds));
        std::size_t next = 0;
        int32_t frame = 0;
        const auto total = static_cast<int32_t>(out.left.size());
        while (frame < total) {
            while (next < events.size() && framesIn(events[next].time) <= frame) {
                const Event& e = events[next++];
                if (e.kind == Event::kNoteOn) engine->noteOn(e.key, -1, 0, e.value);
                if (e.kind == Event::kNoteOff) engine->noteOff(e.key, -1, 0);
                if (e.kind == Event::kPedal) engine->applyController(kSustainController, e.value);
            }
            int32_t end = std::min(total, frame + kMaxChunkFrames);
            if (next < events.size()) end = std::min(end, std::max(framesIn(events[next].time), frame + 1));
            engine->renderBlock(&out.left[frame], &out.right[frame], end - frame);
            frame = end;
        }
        return out;
    }

    ScopedFlushDenormals flushDenormals;
    std::unique_ptr<PianoEngine> engine = std::make_unique<PianoEngine>();
};

// --- Neighbouring keys -----------------------------------------------------------------

struct NeighbourCase {
    int32_t key;
    float velocity;
};

void PrintTo(const NeighbourCase& c, std::ostream* os) { *os << "key " << c.key << " velocity " << c.velocity; }

class NeighbourLevelTest : public SoundCheckTest, public ::testing::WithParamInterface<NeighbourCase> {};

// The level of the first half second of a note lies within 6 dB of the mean of its two
// neighbours' at the same velocity.
TEST_P(NeighbourLevelTest, WithinSixDbOfItsNeighbours) {
    const NeighbourCase c = GetParam();
    double level[3];
    for (int n = 0; n < 3; ++n) {
        engine->prepare(kRate);
        level[n] = play({{Event::kNoteOn, 0.0, c.key - 1 + n, c.velocity}}, 0.5).rmsDb(0.0, 0.5);
    }
    EXPECT_NEAR(level[1], 0.5 * (level[0] + level[2]), 6.0)
        << "neighbours " << level[0] << " and " << level[2] << " dB";
}

INSTANTIATE_TEST_SUITE_P(Keys, NeighbourLevelTest,
                         ::testing::Values(NeighbourCase{89, 0.16f}, NeighbourCase{89, 0.32f},
                                           NeighbourCase{89, 0.5f}, NeighbourCase{89, 0.63f},
                                           NeighbourCase{89, 0.8f}, NeighbourCase{89, 1.0f},
                                           NeighbourCase{100, 0.32f}, NeighbourCase{105, 0.32f},
                                           NeighbourCase{106, 0.32f}, NeighbourCase{61, 0.5f},
                                           NeighbourCase{77, 0.36f}, NeighbourCase{40, 0.87f}));

// --- Released notes --------------------------------------------------------------------

struct ReleaseCase {
    int32_t key;
    float velocity;
    double held;  // seconds from note-on to note-off
};

void PrintTo(const ReleaseCase& c, std::ostream* os) {
    *os << "key " << c.key << " velocity " << c.velocity << " held " << c.held << " s";
}

class ReleasedNoteTailTest : public SoundCheckTest, public ::testing::WithParamInterface<ReleaseCase> {};

// Without the pedal a released note falls below -90 dBFS within 3.5 s and stays there.
TEST_P(ReleasedNoteTailTest, FallsBelowMinus90DbfsWithin3_5Seconds) {
    const ReleaseCase c = GetParam();
    const Output out = play({{Event::kNoteOn, 0.0, c.key, c.velocity}, {Event::kNoteOff, c.held, c.key, 0.0f}},
                            c.held + 4.5);
    EXPECT_GT(out.peakDb(0.0, c.held), -40.0);
    EXPECT_LT(out.peakDb(c.held + 3.5, c.held + 4.5), -90.0);
}

INSTANTIATE_TEST_SUITE_P(Keys, ReleasedNoteTailTest,
                         ::testing::Values(ReleaseCase{61, 0.3f, 0.75}, ReleaseCase{61, 0.6f, 1.0},
                                           ReleaseCase{61, 1.0f, 1.25}, ReleaseCase{61, 0.6f, 0.2},
                                           ReleaseCase{61, 0.6f, 3.0}, ReleaseCase{60, 0.6f, 1.0},
                                           ReleaseCase{62, 0.6f, 1.0}, ReleaseCase{77, 0.36f, 1.0}));

// --- Steps -------------------------------------------------------------------------------

struct StepCase {
    const char* name;
    int32_t key;
    float first;       // velocity of the first note
    float second;      // velocity of the re-strike
    bool pedal;        // sustain pedal down throughout
    double released;   // seconds from note-on to note-off
    double restruck;   // seconds from note-on to the re-strike
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class RestrikeStepTest : public SoundCheckTest, public ::testing::WithParamInterface<StepCase> {};

// Striking a key that still sounds: over the 10 ms after the new note-on (before its
// hammer lands) the output's second difference stays within 10 times its largest over
// the 20 ms before.
TEST_P(RestrikeStepTest, NoStepAtTheNewNoteOn) {
    const StepCase c = GetParam();
    const Output out = play({{Event::kPedal, 0.0, 0, c.pedal ? 1.0f : 0.0f},
                             {Event::kNoteOn, 0.0, c.key, c.first},
                             {Event::kNoteOff, c.released, c.key, 0.0f},
                             {Event::kNoteOn, c.restruck, c.key, c.second}},
                            c.restruck + 0.05);
    const float before = out.largestSecondDifference(c.restruck - 0.02, c.restruck);
    ASSERT_GT(before, 0.0f);
    EXPECT_LE(out.largestSecondDifference(c.restruck, c.restruck + 0.01), 10.0f * before);
}

INSTANTIATE_TEST_SUITE_P(Keys, RestrikeStepTest,
                         ::testing::Values(StepCase{"key40_loud_then_soft_pedal", 40, 0.87f, 0.16f, true, 0.5, 1.0},
                                           StepCase{"key64_loud_then_soft_pedal", 64, 0.87f, 0.16f, true, 0.5, 1.0},
                                           StepCase{"key76_loud_then_soft_pedal", 76, 0.87f, 0.16f, true, 0.5, 1.0},
                                           StepCase{"key77_pedal_50ms", 77, 0.36f, 0.36f, true, 0.6, 0.65},
                                           StepCase{"key52_loud_then_soft_pedal", 52, 0.87f, 0.16f, true, 0.5, 1.0},
                                           StepCase{"key64_just_released", 64, 0.6f, 0.6f, false, 0.6, 0.65},
                                           StepCase{"key40_just_released", 40, 0.87f, 0.3f, false, 0.6, 0.65},
                                           StepCase{"key88_pedal", 88, 0.8f, 0.4f, true, 0.3, 0.5}));

// Key 77's gain curve ends 1.54 s after the note-on without a step, for a fresh note and
// for one re-struck under the pedal.
TEST_F(SoundCheckTest, Key77GainCurveEndsWithoutAStep) {
    const float velocity = 46.0f / 127.0f;
    for (const double restruck : {0.0, 0.65}) {
        engine->prepare(kRate);
        std::vector<Event> events = {{Event::kPedal, 0.0, 0, restruck > 0.0 ? 1.0f : 0.0f},
                                     {Event::kNoteOn, 0.0, 77, velocity}};
        if (restruck > 0.0) {
            events.push_back({Event::kNoteOff, 0.6, 77, 0.0f});
            events.push_back({Event::kNoteOn, restruck, 77, velocity});
        }
        const double end = restruck + 1.54;
        const Output out = play(events, end + 0.05);
        const float before = out.largestSecondDifference(end - 0.021, end - 0.001);
        EXPECT_LE(out.largestSecondDifference(end - 0.001, end + 0.002), 3.0f * before) << "re-struck at " << restruck;
    }
}

// The onset gain curve of the top keys and key 89's treble gain follow the note's own
// velocity (Touch 0.5: curvedVelocity127 = velocity x 127).
TEST_F(SoundCheckTest, OnsetCurveFollowsTheVelocity) {
    engine->noteOn(108, -1, 0, 1.0f);
    EXPECT_NEAR(engine->voices[0].onsetGainCurve[1], std::pow(10.0, -10.349399 / 20.0), 1e-5);
    engine->noteOn(89, -1, 0, 0.5f);
    EXPECT_EQ(engine->voices[1].trebleCurveGain, 1.0f);
}

} // namespace
} // namespace kiro
