// The bare partial bank the voice benchmarks measure against: 128 synthetic full voices of
// 64 partials each with slow decays and every mix weight set, and the bank kernels by the
// benchmarks' kernel argument.
#pragma once

#include <cmath>
#include <memory>

#include "engine/partial_bank.h"
#include "engine/piano_engine.h"

namespace kiro::bench {

inline constexpr int kSyntheticVoices = 128;
inline constexpr int kSyntheticPartials = 64;

// An engine prepared at `rate` whose first 128 slots hold the synthetic voices.
inline std::unique_ptr<PianoEngine> syntheticBankEngine(double rate) {
    auto engine = std::make_unique<PianoEngine>();
    engine->prepare(rate);
    for (int slot = 0; slot < kSyntheticVoices; ++slot) {
        Voice& voice = engine->voices[slot];
        voice.key = 21 + (slot * 3) % 63;
        voice.paddedPartialCount = kSyntheticPartials;
        const double fundamental = 440.0 * std::pow(2.0, (voice.key - 69) / 12.0);
        for (int k = 0; k < kSyntheticPartials; ++k) {
            const double w = 2.0 * 3.14159265358979323846 * fundamental * (k % 32 + 1) / rate;
            const double radius = std::exp(-0.5 / rate);
            voice.stateRe[k] = 0.01f;
            voice.rotRe[k] = static_cast<float>(radius * std::cos(w));
            voice.rotIm[k] = static_cast<float>(radius * std::sin(w));
            voice.mixA[k] = 0.6f;
            voice.mixB[k] = 0.3f;
            voice.mixC[k] = 0.2f;
        }
    }
    return engine;
}

// 0 the kernel chosen for this processor, 1 the 4-wide, 2 the 8-wide, 3 the 16-wide;
// null where the processor lacks it.
inline const PartialBankKernel* bankKernelOf(int index) {
    switch (index) {
        case 1: return &kSsePartialBank;
        case 2: return partialBankRunsAvx2() ? &kAvx2PartialBank : nullptr;
        case 3: return partialBankRunsAvx512() ? &kAvx512PartialBank : nullptr;
        default: return &partialBankKernel();
    }
}

} // namespace kiro::bench
