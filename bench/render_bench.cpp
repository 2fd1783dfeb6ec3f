// Cost of the block renderer in the worst case: every voice with all 64 partials, notes
// from the bass and the middle of the keyboard, the sustain pedal down (no damping),
// rendered in 128-frame blocks at 48000 Hz.
//
// Counter "rtf" is the real-time factor: CPU seconds per second of audio (1.0 = one whole
// core). BM_PartialBankFloor turns the same partial banks and sums them and nothing else:
// the floor under the full renderer.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <memory>

#include "engine/partial_bank.h"
#include "engine/piano_engine.h"

namespace {

using kiro::PianoEngine;
using kiro::Voice;

constexpr double kRate = 48000.0;
constexpr int kBlock = 128;

// Sets flush-to-zero and denormals-are-zero for the benchmark's thread, as process does.
void flushDenormals() { _mm_setcsr(_mm_getcsr() | 0x8040); }

// A sounding voice of the key, its damper lifted, with two strings of 32 partials each:
// slightly stretched harmonics, slow decays, every mix weight non-zero, the decay
// shaping, the pan and a level that never reaches the silence level.
void buildVoice(Voice& voice, int key, int slot) {
    const Voice fresh;
    kiro::copyVoice(voice, fresh);
    voice.key = key;
    voice.keyHeld = 1;
    voice.noteId = slot;
    voice.partialCount1 = 32;
    voice.partialCount2 = 32;
    voice.paddedPartialCount = 64;
    const double fundamental = 440.0 * std::pow(2.0, (key - 69) / 12.0);
    for (int k = 0; k < 64; ++k) {
        const int harmonic = k % 32 + 1;
        const double detune = k < 32 ? 1.0 : 1.0007;
        const double frequency = fundamental * harmonic * std::sqrt(1.0 + 1e-4 * harmonic * harmonic) * detune;
        const double w = 2.0 * 3.14159265358979323846 * frequency / kRate;
        const double radius = std::exp(-(0.3 + 0.05 * harmonic) / kRate);
        const double amplitude = 0.05 / harmonic;
        voice.stateRe[k] = static_cast<float>(amplitude * std::cos(0.7 * k));
        voice.stateIm[k] = static_cast<float>(amplitude * std::sin(0.7 * k));
        voice.rotRe[k] = static_cast<float>(radius * std::cos(w));
        voice.rotIm[k] = static_cast<float>(radius * std::sin(w));
        voice.rotReBase[k] = voice.rotRe[k];
        voice.rotImBase[k] = voice.rotIm[k];
        voice.mixA[k] = 0.6f;
        voice.mixB[k] = 0.3f;
        voice.mixC[k] = 0.2f;
    }
    voice.stealStrength = 0.5f;
    voice.envelopeStageCount = 0;
    voice.envelopeLevel = 1.0f;
    voice.layerParams[1] = 3.0f;
    voice.layerParams[2] = -4.0f;
    voice.layerParams[3] = -6.0f;
    voice.layerParams[5] = 1.0f;
    voice.layerParams[6] = 2.0f;
    voice.panCos = 0.98f;
    voice.panSin = 0.2f;
}

// count voices on keys from A0 upward, three semitones apart and wrapping below C6.
std::unique_ptr<PianoEngine> makeEngine(int count) {
    auto engine = std::make_unique<PianoEngine>();
    engine->prepare(kRate);
    engine->sustainValue = 1.0f;
    engine->sustainState = 1.0f;
    for (int slot = 0; slot < count; ++slot) {
        buildVoice(engine->voices[slot], 21 + (slot * 3) % 63, slot);
    }
    return engine;
}

void reportRealTimeFactor(benchmark::State& state) {
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RenderBlock(benchmark::State& state) {
    flushDenormals();
    auto engine = makeEngine(static_cast<int>(state.range(0)));
    float left[kBlock];
    float right[kBlock];
    for (auto _ : state) {
        engine->renderBlock(left, right, kBlock);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
BENCHMARK(BM_RenderBlock)->Arg(1)->Arg(16)->Arg(64)->Arg(128);

// The same partial banks, only turned and summed into the two channels.
void runPartialBankFloor(benchmark::State& state, kiro::PartialBankFrame turn) {
    flushDenormals();
    const int count = static_cast<int>(state.range(0));
    auto engine = makeEngine(count);
    float left[kBlock];
    float right[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            left[i] = 0.0f;
            right[i] = 0.0f;
        }
        for (int slot = 0; slot < count; ++slot) {
            Voice& voice = engine->voices[slot];
            for (int i = 0; i < kBlock; ++i) {
                const kiro::PartialBankSums sums = turn(voice);
                left[i] += sums.a;
                right[i] += sums.b;
            }
        }
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
}
// With the kernel the renderer uses on this processor.
void BM_PartialBankFloor(benchmark::State& state) { runPartialBankFloor(state, kiro::partialBankKernel().turn); }
BENCHMARK(BM_PartialBankFloor)->Arg(1)->Arg(16)->Arg(64)->Arg(128);

// With the 4-wide kernel of the x86-64 baseline.
void BM_PartialBankFloorSse(benchmark::State& state) { runPartialBankFloor(state, kiro::turnPartialBankSse); }
BENCHMARK(BM_PartialBankFloorSse)->Arg(128);

} // namespace
