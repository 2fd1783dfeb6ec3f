// Helpers of the pedal, damper and pedal-noise tests: an engine on the heap with
// flush-to-zero set, and sounding voices built field by field.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "engine/piano_engine.h"
#include "engine_test_support.h"

namespace kiro::test {

inline constexpr int kTestPartials = 8;

// An engine prepared for fs, with denormals flushed to zero as the processor does.
inline std::unique_ptr<PianoEngine> makeEngine(double fs) {
    flushDenormalsToZero();
    auto engine = std::make_unique<PianoEngine>();
    engine->prepare(fs);
    return engine;
}

// A held, undamped voice of kTestPartials partials with distinct rotations and decay sets.
inline Voice& makeSoundingVoice(PianoEngine& engine, int slot, int key, int channel = 0, int noteId = -1,
                                uint64_t serial = 1) {
    Voice& v = engine.voices[slot];
    v = Voice();
    v.key = key;
    v.noteId = noteId;
    v.channel = channel;
    v.serial = serial;
    v.keyHeld = 1;
    v.paddedPartialCount = kTestPartials;
    for (int i = 0; i < kTestPartials; ++i) {
        const double w = 0.01 * (i + 1);
        v.rotReBase[i] = static_cast<float>(0.9999 * std::cos(w));
        v.rotImBase[i] = static_cast<float>(0.9999 * std::sin(w));
        v.rotRe[i] = v.rotReBase[i];
        v.rotIm[i] = v.rotImBase[i];
        v.partialWeight[i] = 1.0f;
        v.damperDecayA[i] = 0.9995f - 0.0001f * static_cast<float>(i);
        v.damperDecayB[i] = 0.9990f - 0.0001f * static_cast<float>(i);
    }
    return v;
}

// Expects every partial's rotation to be the base rotation times the factor g[i].
inline void expectRotationScaled(const Voice& v, const float* g, float scale) {
    for (int i = 0; i < v.paddedPartialCount; ++i) {
        const float f = g ? scale * g[i] : 1.0f;
        EXPECT_FLOAT_EQ(v.rotRe[i], f * v.rotReBase[i]) << "partial " << i;
        EXPECT_FLOAT_EQ(v.rotIm[i], f * v.rotImBase[i]) << "partial " << i;
    }
}

} // namespace kiro::test
