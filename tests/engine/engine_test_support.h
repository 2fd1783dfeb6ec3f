// Small helpers shared by the engine and voice-builder tests. Fixtures hold a
// ScopedFlushDenormals (shell/flush_denormals.h) as their first member, so that they run
// with flush-to-zero and denormals-are-zero as the processor does.
#pragma once

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "engine/piano_engine.h"
#include "shell/flush_denormals.h"

namespace kiro::test {

// Sets flush-to-zero and denormals-are-zero for the rest of the thread's life.
inline void flushDenormalsToZero() { _mm_setcsr(_mm_getcsr() | ScopedFlushDenormals::kFlushBits); }

// Makes slot `slot` a held voice of the key from the default record: no partials, no
// hammer, a level envelope held at 1, a level estimate of 1 that does not decay and
// every optional stage off.
inline Voice& addVoice(PianoEngine& engine, int slot, int key) {
    Voice& voice = engine.voices[slot];
    const Voice fresh;
    copyVoice(voice, fresh);
    voice.key = key;
    voice.keyHeld = 1;
    voice.stealStrength = 1.0f;
    voice.envelopeStageCount = 0;
    voice.envelopeLevel = 1.0f;
    return voice;
}

// Expects a rendering (left, right) within `tolerance` of the reference's peak of a
// reference that sounds (a peak above 1e-3).
inline void expectNearReference(const float* left, const float* right, const float* referenceLeft,
                                const float* referenceRight, int32_t frames, float tolerance) {
    float peak = 0.0f;
    float largest = 0.0f;
    for (int32_t i = 0; i < frames; ++i) {
        peak = std::max({peak, std::fabs(referenceLeft[i]), std::fabs(referenceRight[i])});
        largest = std::max({largest, std::fabs(left[i] - referenceLeft[i]), std::fabs(right[i] - referenceRight[i])});
    }
    EXPECT_GT(peak, 1e-3f);
    EXPECT_LE(largest, tolerance * peak);
}

// One row of a defaults table: a named value and what it should be.
struct Case {
    const char* name;
    double actual;
    double expected;
};
template <typename T>
Case row(const char* name, T actual, double expected) {
    return {name, static_cast<double>(actual), expected};
}

} // namespace kiro::test
