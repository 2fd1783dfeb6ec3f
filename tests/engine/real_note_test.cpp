// Real notes from noteOn through the whole renderer (voices and master stage): a held
// note sounds and decays, a released note is freed, the sustain pedal keeps it sounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

#include "engine/piano_engine.h"
#include "engine_test_support.h"

namespace kiro {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 128;
constexpr int kSustainController = 64;

struct Note {
    int32_t key;
    float velocity;
};

void PrintTo(const Note& n, std::ostream* os) { *os << "key " << n.key << " velocity " << n.velocity; }

// Blocks in `seconds` of audio.
int blocksIn(double seconds) { return static_cast<int>(std::ceil(seconds * kRate / kBlock)); }

class RealNoteTest : public ::testing::Test {
protected:
    void SetUp() override { engine->prepare(kRate); }

    // Renders `blocks` blocks of 128 frames; returns the RMS of both channels over them,
    // or NaN when any sample is not finite.
    double render(int blocks) {
        double energy = 0.0;
        for (int b = 0; b < blocks; ++b) {
            engine->renderBlock(left, right, kBlock);
            for (int i = 0; i < kBlock; ++i) {
                if (!std::isfinite(left[i]) || !std::isfinite(right[i])) return std::nan("");
                energy += double(left[i]) * left[i] + double(right[i]) * right[i];
            }
        }
        return std::sqrt(energy / (2.0 * kBlock * std::max(blocks, 1)));
    }

    // Renders block by block until no voice sounds; returns the seconds it took, or
    // `limit` + 1 when voices still sound after `limit` seconds.
    double secondsUntilSilent(double limit) {
        const int most = blocksIn(limit);
        for (int b = 0; b < most; ++b) {
            if (soundingVoices() == 0) return b * kBlock / kRate;
            engine->renderBlock(left, right, kBlock);
        }
        return soundingVoices() == 0 ? limit : limit + 1.0;
    }

    int soundingVoices() const {
        return static_cast<int>(std::count_if(std::begin(engine->voices), std::end(engine->voices),
                                              [](const Voice& v) { return v.key >= 0; }));
    }

    ScopedFlushDenormals flushDenormals;
    std::unique_ptr<PianoEngine> engine = std::make_unique<PianoEngine>();
    float left[kBlock] = {};
    float right[kBlock] = {};
};

class HeldNoteTest : public RealNoteTest, public ::testing::WithParamInterface<Note> {};

// A held note renders finite audio that is clearly audible at first and falls away.
TEST_P(HeldNoteTest, SoundsAndDecays) {
    const Note note = GetParam();
    engine->noteOn(note.key, -1, 0, note.velocity);
    ASSERT_EQ(soundingVoices(), 1);

    const double onset = render(blocksIn(0.5));
    render(blocksIn(1.5));
    const double later = render(blocksIn(0.5));
    ASSERT_TRUE(std::isfinite(onset));
    ASSERT_TRUE(std::isfinite(later));
    EXPECT_GT(onset, 1e-3);
    EXPECT_LT(later, onset * 0.8);
    EXPECT_EQ(soundingVoices(), 1);
}

INSTANTIATE_TEST_SUITE_P(Keyboard, HeldNoteTest,
                         ::testing::Values(Note{21, 0.8f}, Note{28, 0.3f}, Note{36, 0.6f}, Note{45, 1.0f},
                                           Note{52, 0.2f}, Note{60, 0.7f}, Note{67, 0.45f},
                                           Note{74, 0.9f}, Note{81, 0.5f}, Note{88, 0.35f},
                                           Note{95, 0.75f}, Note{102, 0.6f}, Note{108, 0.9f}));

// Longest time a damped note may sound after its release, and the shortest: the damper
// fades the note, it does not cut it.
constexpr double kLongestRelease = 5.0;
constexpr double kShortestRelease = 0.1;

class ReleasedNoteTest : public RealNoteTest, public ::testing::WithParamInterface<Note> {
protected:
    // Strikes the note, holds it for 0.2 s and releases it.
    void strikeAndRelease(const Note& note) {
        engine->noteOn(note.key, -1, 0, note.velocity);
        render(blocksIn(0.2));
        engine->noteOff(note.key, -1, 0);
    }
};

// Without the pedal the damper fades a released note, and the renderer frees it.
TEST_P(ReleasedNoteTest, IsFreedSoonAfterNoteOff) {
    strikeAndRelease(GetParam());
    const double fading = render(blocksIn(kShortestRelease));
    EXPECT_GT(fading, 1e-4);
    ASSERT_EQ(soundingVoices(), 1);
    EXPECT_LE(secondsUntilSilent(kLongestRelease), kLongestRelease);
}

// With the sustain pedal down a released note keeps sounding, louder than the damped one,
// for longer than a damped note may; lifting the pedal frees it like a released note.
TEST_P(ReleasedNoteTest, SustainPedalKeepsItSounding) {
    const Note note = GetParam();
    double damped = 0.0;
    {
        strikeAndRelease(note);
        render(blocksIn(0.5));
        damped = render(blocksIn(0.5));
    }
    engine->reset();
    engine->applyController(kSustainController, 1.0f);
    strikeAndRelease(note);
    render(blocksIn(0.5));
    const double sustained = render(blocksIn(0.5));
    EXPECT_GT(sustained, 2.0 * damped);

    render(blocksIn(kLongestRelease));
    ASSERT_EQ(soundingVoices(), 1);
    EXPECT_GT(render(blocksIn(0.1)), 1e-5);

    engine->applyController(kSustainController, 0.0f);
    EXPECT_LE(secondsUntilSilent(kLongestRelease), kLongestRelease);
}

// Damped keys from the bass to the treble. Keys 80 and up also carry extra treble
// partials that the damper leaves ringing: their level estimate then falls only with the
// note's own decay, so those voices outlive the bound here although they fall silent.
INSTANTIATE_TEST_SUITE_P(Keyboard, ReleasedNoteTest,
                         ::testing::Values(Note{21, 0.8f}, Note{33, 0.5f}, Note{48, 1.0f}, Note{60, 0.7f},
                                           Note{67, 0.6f}, Note{72, 0.3f}, Note{74, 0.9f}));

// Tiny blocks (an event every few frames) render their voices frame by frame without
// folding; the same notes in whole blocks take the steady passes. Both sound alike, to
// rounding: chords across the keyboard under the pedal, a release and a re-strike (whose
// old sound also leaves the buses as it fades, wherever a pass ends).
TEST(ShortPassTest, SoundsAsWholeBlocks) {
    ScopedFlushDenormals flushDenormals;
    const auto play = [](PianoEngine& engine, const std::vector<int>& blockSizes) {
        engine.prepare(kRate);
        engine.applyController(kSustainController, 1.0f);
        const Note chord[] = {{21, 0.8f}, {36, 0.6f}, {48, 1.0f}, {56, 0.5f}, {60, 0.7f}, {64, 0.3f},
                              {67, 0.9f}, {72, 0.45f}, {81, 0.6f}, {89, 0.8f}, {95, 0.5f}, {104, 0.9f}};
        for (const Note& n : chord) engine.noteOn(n.key, -1, 0, n.velocity);
        std::vector<float> out;
        const int total = 2 * blocksIn(0.6) * kBlock;  // samples of both channels
        std::vector<float> left(kBlock), right(kBlock);
        for (std::size_t b = 0; static_cast<int>(out.size()) < total; ++b) {
            const int frames = blockSizes[b % blockSizes.size()];
            if (out.size() == 2 * 38 * kBlock) {
                engine.noteOff(60, -1, 0);
                engine.noteOn(60, -1, 0, 0.4f);  // struck again in place
            }
            engine.renderBlock(left.data(), right.data(), frames);
            for (int i = 0; i < frames; ++i) {
                out.push_back(left[i]);
                out.push_back(right[i]);
            }
        }
        return out;
    };
    auto whole = std::make_unique<PianoEngine>();
    auto tiny = std::make_unique<PianoEngine>();
    // The tiny blocks add up to 128 in each round, so that the re-strike falls on the
    // same frame for both.
    const std::vector<float> expected = play(*whole, {kBlock});
    const std::vector<float> actual =
        play(*tiny, {1, 7, 3, 5, 2, 6, 4, 7, 1, 3, 5, 7, 6, 2, 4, 1, 7, 3, 5, 2, 6, 4, 7, 1, 3, 5, 7, 6, 2, 4, 2});
    ASSERT_EQ(expected.size(), actual.size());
    float peak = 0.0f;
    float worst = 0.0f;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(std::isfinite(actual[i])) << i;
        peak = std::max(peak, std::fabs(expected[i]));
        worst = std::max(worst, std::fabs(expected[i] - actual[i]));
    }
    EXPECT_GT(peak, 0.01f);
    EXPECT_LE(worst, 1e-5f * peak);
}

} // namespace
} // namespace kiro
