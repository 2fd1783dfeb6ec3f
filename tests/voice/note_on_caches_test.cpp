// The note-on caches change what building a voice costs, never the voice: notes built
// with the caches are the same, byte for byte, as notes built with every cache bypassed
// (every self-testing rule called for every key, every rule for every harmonic and every
// value worked out afresh, as note-on did before it had caches), over every key and MIDI
// velocity at three sample rates, as first notes, stolen voices and re-strikes, with the
// pedals and Touch moved.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/piano_engine.h"
#include "voice/key_pitch.h"
#include "voice/key_range.h"
#include "voice/note_on_caches.h"
#include "../engine/engine_test_support.h"

namespace kiro {
namespace {

// The slot of the newest note.
int newestSlot(const PianoEngine& engine) {
    for (int i = 0; i < kVoiceCount; ++i) {
        if (engine.voices[i].serial == engine.voiceSerial) return i;
    }
    return -1;
}

// The first slot that holds a released voice of the key on channel 0.
int firstReleasedSlot(const PianoEngine& engine, int32_t key) {
    for (int i = 0; i < kVoiceCount; ++i) {
        const Voice& v = engine.voices[i];
        if (v.key == key && v.channel == 0 && v.keyHeld == 0) return i;
    }
    return -1;
}

// Index of the first differing byte of two records, or their size when they agree.
template <class T>
std::size_t firstDifference(const T& a, const T& b) {
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    std::size_t byte = 0;
    while (byte < sizeof(T) && x[byte] == y[byte]) ++byte;
    return byte;
}

struct Setting {
    double rate;
    double touch;
    float sustain;
    float softPedal;
    int velocityStep;
};

class NoteOnCachesTest : public ::testing::TestWithParam<Setting> {
protected:
    ScopedFlushDenormals flushDenormals;
    std::unique_ptr<PianoEngine> cached = std::make_unique<PianoEngine>();
    std::unique_ptr<PianoEngine> bypassed = std::make_unique<PianoEngine>();
    std::vector<std::string> differences;

    void prepare(const Setting& s) {
        for (PianoEngine* engine : {cached.get(), bypassed.get()}) {
            engine->prepare(s.rate);
            engine->touch = s.touch;
        }
        bypassed->noteOnCaches.bypass();
        setPedals(s);
    }

    // Frees every voice; the caches (and the bypass) stay as they are.
    void reset(const Setting& s) {
        cached->reset();
        bypassed->reset();
        setPedals(s);
    }

    void setPedals(const Setting& s) {
        for (PianoEngine* engine : {cached.get(), bypassed.get()}) {
            engine->applyController(64, s.sustain);
            engine->applyController(67, s.softPedal);
        }
    }

    void noteOn(int32_t key, float velocity) {
        cached->noteOn(key, -1, 0, velocity);
        bypassed->noteOn(key, -1, 0, velocity);
    }

    void compareNewest(const Setting& s, int32_t key, float velocity, const char* what) {
        const int slot = newestSlot(*cached);
        ASSERT_EQ(slot, newestSlot(*bypassed));
        ASSERT_GE(slot, 0);
        const std::size_t byte = firstDifference(cached->voices[slot], bypassed->voices[slot]);
        if (byte < sizeof(Voice) && differences.size() < 20) {
            std::ostringstream text;
            text << what << " key " << key << " velocity " << velocity << " rate " << s.rate << " touch " << s.touch
                 << ": voice differs from byte " << byte;
            differences.push_back(text.str());
        }
    }

    void renderBoth() {
        float left[kMaxChunkFrames];
        float right[kMaxChunkFrames];
        cached->renderBlock(left, right, kMaxChunkFrames);
        bypassed->renderBlock(left, right, kMaxChunkFrames);
    }

    void run(const Setting& s) {
        prepare(s);
        // Every key at every velocity step, held: after 128 notes each one steals a voice.
        for (int32_t key = kLowestKey; key <= kHighestKey; ++key) {
            for (int v = 1; v <= 127; v += s.velocityStep) {
                const float velocity = static_cast<float>(v) / 127.0f;
                noteOn(key, velocity);
                compareNewest(s, key, velocity, "note");
            }
        }
        // Re-strikes of released notes that sounded for a block, a few notes sounding at a time.
        for (int32_t key = kLowestKey; key <= kHighestKey; ++key) {
            reset(s);
            for (int v = 3; v <= 127; v += 31) {
                const float velocity = static_cast<float>(v) / 127.0f;
                noteOn(key, velocity);
                renderBoth();
                cached->noteOff(key, -1, 0);
                bypassed->noteOff(key, -1, 0);
                renderBoth();
                const int released = firstReleasedSlot(*cached, key);
                noteOn(key, 1.0f - velocity * 0.5f);
                EXPECT_EQ(newestSlot(*cached), released) << "key " << key << " is struck again in place";
                compareNewest(s, key, velocity, "re-strike");
            }
        }
        for (int i = 0; i < kRestrikeTails; ++i) {
            EXPECT_EQ(firstDifference(cached->restrikeTailVoices[i], bypassed->restrikeTailVoices[i]), sizeof(Voice));
        }
    }

    void TearDown() override {
        for (const std::string& d : differences) ADD_FAILURE() << d;
    }
};

TEST_P(NoteOnCachesTest, BuildsTheSameVoiceAsWithoutCaches) { run(GetParam()); }

// Every MIDI velocity at 48000 Hz and every other one at 44100 and 96000 Hz; a spread of
// velocities with Touch and the pedals moved and at a low rate.
INSTANTIATE_TEST_SUITE_P(RatesTouchAndPedals, NoteOnCachesTest,
                         ::testing::Values(Setting{48000.0, 0.5, 0.0f, 0.0f, 1}, Setting{44100.0, 0.5, 0.0f, 0.0f, 2},
                                           Setting{96000.0, 0.5, 0.0f, 0.0f, 2}, Setting{48000.0, 0.0, 1.0f, 0.0f, 5},
                                           Setting{44100.0, 1.0, 0.0f, 1.0f, 5}, Setting{96000.0, 0.25, 1.0f, 0.5f, 7},
                                           Setting{22050.0, 0.75, 0.0f, 0.0f, 7}));

// The caches are formed by the formulas the stages use, at the rate of the last prepare.
TEST(NoteOnCachesValues, KeyAndHarmonicFactorsEqualTheirFormulas) {
    auto engine = std::make_unique<PianoEngine>();
    engine->prepare(96000.0);
    const NoteOnCaches& caches = engine->noteOnCaches;
    for (int32_t n = 1; n <= kVoicePartials; ++n) {
        EXPECT_EQ(caches.harmonicRollOff[n], std::pow(static_cast<double>(n), 0.61)) << n;
        EXPECT_EQ(caches.decayTimeShortening[n], std::pow(n - 1.0, 1.32)) << n;
    }
    for (int32_t key = kLowestKey; key <= kHighestKey; ++key) {
        const int row = key - kLowestKey;
        EXPECT_EQ(caches.combLevelScale[row], 0.021 * std::exp2((key - 52) / 65.0)) << key;
        const CachedTurn& t = caches.turn[row][1][2];
        EXPECT_EQ(t.angle, kTwoPi * caches.pitch[row][1][2].frequency / 96000.0) << key;
        EXPECT_EQ(t.cosine, std::cos(t.angle)) << key;
        EXPECT_EQ(t.sine, std::sin(t.angle)) << key;
    }
}

// Every key keeps at least its own rules: the bypassed lists only add rules.
TEST(NoteOnCachesValues, BypassOnlyAddsRules) {
    auto engine = std::make_unique<PianoEngine>();
    NoteOnCaches& caches = engine->noteOnCaches;
    std::vector<BitSet128> own(std::begin(caches.secondGroupRules), std::end(caches.secondGroupRules));
    caches.bypass();
    for (int row = 0; row < kKeyCount; ++row) {
        EXPECT_EQ(own[row] | caches.secondGroupRules[row], caches.secondGroupRules[row]) << row;
        EXPECT_NE(own[row], caches.secondGroupRules[row]) << row;
    }
    engine->prepare(48000.0);
    for (int row = 0; row < kKeyCount; ++row) EXPECT_EQ(own[row], caches.secondGroupRules[row]) << row;
}

// The per-harmonic rule lists of every group: bypass() lists on every harmonic each rule
// the group has on some harmonic (so a bypassed note runs every rule of its key), and
// prepare() brings the lists back. Every group leaves rules out on the upper harmonics.
TEST(NoteOnCachesValues, BypassListsEveryRuleOnEveryHarmonic) {
    auto engine = std::make_unique<PianoEngine>();
    NoteOnCaches& caches = engine->noteOnCaches;
    // Each group's list of harmonic h - 1, as two words.
    struct Group {
        const char* name;
        std::function<BitSet128(const NoteOnCaches&, int)> list;
    };
    const Group groups[] = {
        {"first", [](const NoteOnCaches& c, int row) { return BitSet128{{c.firstGroupRulesOfHarmonic[row], 0}}; }},
        {"second", [](const NoteOnCaches& c, int row) { return c.secondGroupRulesOfHarmonic[row]; }},
        {"late", [](const NoteOnCaches& c, int row) { return BitSet128{{c.lateRulesOfHarmonic[row], 0}}; }},
        {"pairs", [](const NoteOnCaches& c, int row) { return BitSet128{{c.pairRulesOfHarmonic[row], 0}}; }},
        {"marks", [](const NoteOnCaches& c, int row) { return BitSet128{{c.markFamiliesOfHarmonic[row], 0}}; }},
    };
    for (const Group& g : groups) {
        std::vector<BitSet128> own;
        BitSet128 anyHarmonic;
        for (int row = 0; row < kVoicePartials; ++row) {
            own.push_back(g.list(caches, row));
            anyHarmonic = anyHarmonic | own.back();
        }
        EXPECT_NE(own[kVoicePartials - 1] | anyHarmonic, own[kVoicePartials - 1]) << g.name << ": no rule left out";
        caches.bypass();
        for (int row = 0; row < kVoicePartials; ++row) {
            const BitSet128 bypassed = g.list(caches, row);
            EXPECT_EQ(anyHarmonic | bypassed, bypassed) << g.name << " harmonic " << row + 1;
        }
        engine->prepare(48000.0);
        for (int row = 0; row < kVoicePartials; ++row) {
            EXPECT_EQ(own[row], g.list(caches, row)) << g.name << " harmonic " << row + 1;
        }
    }
}

} // namespace
} // namespace kiro
