// A note-on context set to one partial, for calling the per-partial correction stages
// directly: key, curved velocity, harmonic, string, frequency, decay rate and amplitude
// are chosen by the test, so a rule's formula can be checked on its own.
#pragma once

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "engine/piano_engine.h"
#include "voice/note_on_context.h"

namespace kiro {

class CorrectionRulesTest : public ::testing::Test {
protected:
    static constexpr int32_t kFirstStringPartials = 20;

    void SetUp() override {
        savedCsr = _mm_getcsr();
        _mm_setcsr(savedCsr | 0x8040);
        engine = std::make_unique<PianoEngine>();
        engine->prepare(48000.0);
    }
    void TearDown() override { _mm_setcsr(savedCsr); }

    // A fresh voice and context for harmonic h of `key` on the first or second string
    // (partial index h - 1 or 20 + h - 1), amplitude 1 and the given rate and frequency.
    NoteOnContext& partial(int32_t key, double v, int32_t h, bool first, double frequency = 1000.0,
                           double rate = 1.0) {
        engine->voices[0] = Voice();
        ctx = std::make_unique<NoteOnContext>(*engine, engine->voices[0], false, key, -1, 0, 0.6f);
        ctx->curvedVelocity127 = v;
        ctx->curvedVelocity = v / 127.0;
        ctx->partialCount1 = kFirstStringPartials;
        ctx->partialCount2 = kFirstStringPartials;
        ctx->trebleBlend = std::clamp((key - 79) / 5.0, 0.0, 1.0);
        setPartial(h, first, frequency, rate);
        return *ctx;
    }
    // Moves the same context on to another partial of the note (the voice keeps what the
    // rules wrote so far).
    void setPartial(int32_t h, bool first, double frequency = 1000.0, double rate = 1.0) {
        ctx->harmonicNumber = h;
        ctx->firstString = first;
        ctx->partialIndex = first ? h - 1 : kFirstStringPartials + h - 1;
        ctx->partialFrequency = frequency;
        ctx->partialDecayRate = rate;
        ctx->partialExtraDecayRate = 0.0;
        ctx->voice.amplitude[ctx->partialIndex] = 1.0f;
    }
    float amplitude() const { return ctx->voice.amplitude[ctx->partialIndex]; }
    double rate() const { return ctx->partialDecayRate; }

    std::unique_ptr<PianoEngine> engine;
    std::unique_ptr<NoteOnContext> ctx;
    unsigned savedCsr = 0;
};

} // namespace kiro
