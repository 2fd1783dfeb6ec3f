// A fixture for the optional stages of a voice's frame: a real note built by note-on,
// whose partial states are set to known values, so that single stages can be switched
// on field by field and compared with their formulas.
#pragma once

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <memory>

#include "engine/piano_engine.h"
#include "engine/render_pass.h"
#include "engine/voice_stages.h"

namespace kiro {

class FrameStageTest : public ::testing::Test {
protected:
    static constexpr double kRate = 48000.0;

    void SetUp() override {
        savedCsr_ = _mm_getcsr();
        _mm_setcsr(savedCsr_ | 0x8040);  // flush-to-zero and denormals-are-zero, as process does
        engine = std::make_unique<PianoEngine>();
        engine->prepare(kRate);
        pass = std::make_unique<RenderPass>();
        pass->sampleRate = kRate;
        pass->samplePeriod = 1.0 / kRate;
        startNote(48, 0.4f);  // a middle note below the listed-key onset gain: no stage on
    }
    void TearDown() override { _mm_setcsr(savedCsr_); }

    // The voice of a fresh note (key, velocity) with every partial at a known state.
    void startNote(int key, float velocity) {
        engine->reset();
        engine->noteOn(key, 1, 0, velocity);
        for (Voice& candidate : engine->voices) {
            if (candidate.key == key) {
                voice = &candidate;
            }
        }
        ASSERT_NE(voice, nullptr);
        for (int k = 0; k < kVoicePartials; ++k) {
            voice->stateRe[k] = 0.25f + 0.01f * k;
            voice->stateIm[k] = -0.15f + 0.02f * k;
            voice->mixA[k] = 0.5f - 0.005f * k;
            voice->mixB[k] = 0.2f + 0.003f * k;
            voice->mixC[k] = -0.1f + 0.004f * k;
        }
    }

    // Partial k's own contribution to the two sums.
    double contributionA(int k) const { return double(voice->stateIm[k]) * voice->mixA[k]; }
    double contributionB(int k) const {
        return double(voice->mixC[k]) * voice->stateRe[k] + double(voice->mixB[k]) * voice->stateIm[k];
    }

    // A frame with the given sums, channels and output pair.
    static VoiceFrame frameWith(float a, float b, float frameGain = 1.0f) {
        VoiceFrame frame;
        frame.partialSumA = a;
        frame.partialSumB = b;
        frame.frameGain = frameGain;
        return frame;
    }

    // Runs one frame of the sum stages (before and after the frame gain, as the
    // renderer does, but without the gain itself) on frame.
    void runSums(VoiceFrame& frame) {
        runPreGainSumStages(*engine, *voice, *pass, frame);
        runPostGainSumStages(*engine, *voice, *pass, frame);
    }

    std::unique_ptr<PianoEngine> engine;
    std::unique_ptr<RenderPass> pass;
    Voice* voice = nullptr;

private:
    unsigned savedCsr_ = 0;
};

// Frames of a time in seconds at the fixture's rate.
inline int32_t framesAt(double seconds) { return static_cast<int32_t>(std::lround(seconds * 48000.0)); }

} // namespace kiro
