// A fixture for the tests of single note-on stages: a prepared engine on the heap and a
// note-on context for slot 0, whose voice is reset to the default record, so one stage
// can be run alone on chosen note values. Flush-to-zero is set as the renderer sets it.
#pragma once

#include <xmmintrin.h>

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "engine/piano_engine.h"
#include "voice/note_on_context.h"
#include "voice/note_on_stages.h"

namespace kiro {

class NoteOnStageTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedCsr = _mm_getcsr();
        _mm_setcsr(savedCsr | 0x8040);
        engine = std::make_unique<PianoEngine>();
        engine->prepare(48000.0);
    }
    void TearDown() override { _mm_setcsr(savedCsr); }

    // A context for `key` at raw velocity `velocity` (0 to 1) and curvedVelocity127 v,
    // with the fundamental of equal temperament; slot 0 holds the default record.
    NoteOnContext& context(int32_t key, float velocity, double v) {
        Voice& slot = engine->voices[0];
        std::construct_at(&slot);
        ctx = std::make_unique<NoteOnContext>(*engine, slot, false, key, 1, 0, velocity);
        ctx->curvedVelocity127 = v;
        ctx->curvedVelocity = v / 127.0;
        ctx->fundamental = 440.0 * std::exp2((key - 69.0) / 12.0);
        return *ctx;
    }
    // The same with the raw velocity v / 127.
    NoteOnContext& context(int32_t key, double v) { return context(key, static_cast<float>(v / 127.0), v); }

    // Plays one note through the whole note-on routine on slot 0.
    const Voice& play(int32_t key, float velocity) {
        engine->voices[0].key = -1;
        engine->noteOn(key, 1, 0, velocity);
        return engine->voices[0];
    }

    const Voice& voice() const { return engine->voices[0]; }

    std::unique_ptr<PianoEngine> engine;
    std::unique_ptr<NoteOnContext> ctx;
    unsigned savedCsr = 0;
};

// Velocities for the sweeps of the gates: the whole raw range, ends included.
inline constexpr float kVelocityGrid[] = {0.0f, 0.05f, 0.1f, 0.2f, 0.3f, 0.35f, 0.4f, 0.45f,
                                          0.5f, 0.6f,  0.7f, 0.8f, 0.9f, 0.95f, 1.0f};

} // namespace kiro
