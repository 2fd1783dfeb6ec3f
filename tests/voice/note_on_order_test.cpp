// The stages of note-on read only values that earlier stages have set. In a build with
// KIRO_CHECK_NOTE_ON_ORDER the note values start at a value the test chooses; a note
// built with them starting at NaN or at a large number must be the same voice, byte for
// byte, as one built with the usual start values, across keys, velocities, sample rates,
// Touch, the sustain pedal and re-strikes.
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/piano_engine.h"
#include "voice/note_on_context.h"
#include "../engine/engine_test_support.h"

namespace kiro {
namespace {

#ifdef KIRO_CHECK_NOTE_ON_ORDER

struct Sweep {
    double rate;
    double touch;
    float sustain;
    bool restrike;
};

// Plays the case's note on `engine` (re-struck once after a short release when asked)
// with the note values starting as `start` says; returns the slot's voice.
const Voice& build(PianoEngine& engine, const Sweep& s, int32_t key, float velocity, const UnsetNoteValues& start) {
    engine.prepare(s.rate);
    engine.voiceSerial = 0;
    engine.touch = s.touch;
    engine.applyController(64, s.sustain);
    float left[kMaxChunkFrames];
    float right[kMaxChunkFrames];
    gUnsetNoteValues = start;
    engine.noteOn(key, -1, 0, velocity);
    if (s.restrike) {
        engine.renderBlock(left, right, kMaxChunkFrames);
        engine.noteOff(key, -1, 0);
        engine.renderBlock(left, right, kMaxChunkFrames);
        engine.noteOn(key, -1, 0, 1.0f - velocity);
    }
    gUnsetNoteValues = {};
    return engine.voices[0];
}

TEST(NoteOnOrderTest, NoStageReadsANoteValueBeforeItIsSet) {
    ScopedFlushDenormals flushDenormals;
    const Sweep sweeps[] = {
        {48000.0, 0.5, 0.0f, false}, {44100.0, 0.5, 0.0f, false}, {96000.0, 0.5, 1.0f, false},
        {48000.0, 0.0, 1.0f, false}, {48000.0, 1.0, 0.0f, false}, {48000.0, 0.5, 1.0f, true},
        {44100.0, 0.5, 0.0f, true},
    };
    const float velocities[] = {0.0f, 0.03f, 0.1f, 0.16f, 0.25f, 0.38f, 0.5f, 0.63f, 0.76f, 0.9f, 1.0f};
    const UnsetNoteValues starts[] = {
        {true, std::numeric_limits<double>::quiet_NaN(), -1000000},
        {true, 1.0e6, 1000000},
    };

    auto usual = std::make_unique<PianoEngine>();
    auto started = std::make_unique<PianoEngine>();
    std::vector<std::string> differences;
    for (const Sweep& s : sweeps) {
        for (int32_t key = 21; key <= 108; ++key) {
            for (const float velocity : velocities) {
                const Voice& expected = build(*usual, s, key, velocity, {});
                for (const UnsetNoteValues& start : starts) {
                    const Voice& actual = build(*started, s, key, velocity, start);
                    const auto* a = reinterpret_cast<const unsigned char*>(&actual);
                    const auto* e = reinterpret_cast<const unsigned char*>(&expected);
                    std::size_t byte = 0;
                    while (byte < sizeof(Voice) && a[byte] == e[byte]) ++byte;
                    if (byte < sizeof(Voice) && differences.size() < 20) {
                        std::ostringstream text;
                        text << "key " << key << " velocity " << velocity << " rate " << s.rate << " touch " << s.touch
                             << " sustain " << s.sustain << (s.restrike ? " re-struck" : "") << ", start "
                             << start.real << ": voice differs from byte " << byte;
                        differences.push_back(text.str());
                    }
                }
            }
        }
    }
    for (const std::string& d : differences) ADD_FAILURE() << d;
}

#else

TEST(NoteOnOrderTest, NoStageReadsANoteValueBeforeItIsSet) {
    GTEST_SKIP() << "needs a build with KIRO_CHECK_NOTE_ON_ORDER";
}

#endif

} // namespace
} // namespace kiro
