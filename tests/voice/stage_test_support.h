// A fixture for tests of single note-on stages: a prepared engine, a NoteOnContext on
// slot 0 whose note values the test sets directly, and a comparison with the default
// record for the gates (a stage that does not apply leaves the voice untouched).
#pragma once

#include <xmmintrin.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "engine/dsp_math.h"
#include "engine/piano_engine.h"
#include "voice/note_on_context.h"
#include "voice/note_on_stages.h"

namespace kiro::test {

class StageTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedCsr = _mm_getcsr();
        _mm_setcsr(savedCsr | 0x8040);
        engine = std::make_unique<PianoEngine>();
        engine->prepare(48000.0);
        defaultVoice = std::make_unique<Voice>();
    }
    void TearDown() override { _mm_setcsr(savedCsr); }

    // A fresh default voice in slot 0 and a context for `key` with curvedVelocity127 `v`
    // and the raw velocity rawV / 127, the note's pitch and partial counts as note-on
    // computes them.
    NoteOnContext& note(int32_t key, double v, double rawV) {
        std::construct_at(&engine->voices[0]);
        ctx = std::make_unique<NoteOnContext>(*engine, engine->voices[0], false, key, 1, 0,
                                              static_cast<float>(rawV / 127.0));
        ctx->curvedVelocity127 = v;
        ctx->curvedVelocity = v / 127.0;
        ctx->fundamental = 440.0 * std::exp2((key - 69) / 12.0);
        countStringPartials(*ctx);
        return *ctx;
    }
    // The same with the raw velocity equal to the curved one (Touch 0.5).
    NoteOnContext& note(int32_t key, double v) { return note(key, v, v); }

    const Voice& voice() const { return engine->voices[0]; }
    bool voiceIsDefault() const {
        return std::memcmp(static_cast<const void*>(&engine->voices[0]), static_cast<const void*>(defaultVoice.get()),
                           sizeof(Voice)) == 0;
    }

    std::unique_ptr<PianoEngine> engine;
    std::unique_ptr<NoteOnContext> ctx;
    std::unique_ptr<Voice> defaultVoice;
    unsigned savedCsr = 0;
};

// Velocities (0 to 127 scale) that cross every gate of the per-key stages.
inline constexpr double kGateVelocities[] = {1, 8, 24, 32, 33, 40, 41, 48, 56, 57, 64, 65, 72, 73,
                                             80, 81, 88, 96, 104, 112, 119, 120, 127};

} // namespace kiro::test
