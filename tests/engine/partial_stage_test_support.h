// A real note built by note-on, with the renderer's pass constants, on which a test
// switches single stages on field by field and runs the stage hooks directly.
#pragma once

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <memory>

#include "engine/piano_engine.h"
#include "engine/render_pass.h"
#include "engine/voice_stages.h"

namespace kiro {

class PartialStageTest : public ::testing::Test {
protected:
    static constexpr double kRate = 48000.0;

    void SetUp() override {
        savedCsr = _mm_getcsr();
        _mm_setcsr(savedCsr | 0x8040);
        engine = std::make_unique<PianoEngine>();
        engine->prepare(kRate);
        pass = std::make_unique<RenderPass>();
        float left[1];
        float right[1];
        setUpPass(*engine, *pass, left, right, 1);
    }
    void TearDown() override { _mm_setcsr(savedCsr); }

    // The held note of the key at the velocity, with every optional stage of the partial
    // sums off (note-on's own treble envelope terms included).
    Voice& play(int key, float velocity = 0.6f) {
        engine->noteOn(key, key, 0, velocity);
        for (Voice& v : engine->voices) {
            if (v.key == key) {
                v.trebleEnvelopeRateA = 0.0f;
                v.trebleEnvelopeRateB = 0.0f;
                return v;
            }
        }
        ADD_FAILURE() << "no voice for key " << key;
        return engine->voices[0];
    }

    // Runs the partial-sum stages once on sums (a, b); returns the frame.
    VoiceFrame sumStages(Voice& voice, float a, float b) {
        VoiceFrame frame;
        frame.partialSumA = a;
        frame.partialSumB = b;
        runPartialSumStages(*engine, voice, *pass, frame, partialSumStageMask(voice));
        return frame;
    }

public:
    // Partial k's own contribution to the sums A and B.
    static double contributionA(const Voice& v, int k) { return double(v.stateIm[k]) * v.mixA[k]; }
    static double contributionB(const Voice& v, int k) {
        return double(v.mixC[k]) * v.stateRe[k] + double(v.mixB[k]) * v.stateIm[k];
    }

protected:
    int32_t framesAt(double seconds) const { return static_cast<int32_t>(seconds * kRate); }

    std::unique_ptr<PianoEngine> engine;
    std::unique_ptr<RenderPass> pass;
    unsigned savedCsr = 0;
};

} // namespace kiro
