// Cost of the block renderer in the worst case: every voice with all 64 partials, notes
// from the bass and the middle of the keyboard, the sustain pedal down (no damping),
// rendered in 128-frame blocks at 48000 Hz, master stage included. Two sets of voices:
// synthetic ones built field by field, and real notes from noteOn.
//
// Counter "rtf" is the real-time factor: CPU seconds per second of audio (1.0 = one whole
// core). The Sse variants force the 4-wide kernel of the x86-64 baseline, the Avx2 ones
// the 8-wide kernel (skipped where the processor lacks it); the others use
// the kernel chosen for this processor. BM_PartialBankFloor* turn the same partial banks
// and sum them and nothing else: the floor under the full renderer.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <memory>

#include "engine/partial_bank.h"
#include "engine/piano_engine.h"
#include "engine/render_pass.h"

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
std::unique_ptr<PianoEngine> makeSyntheticEngine(int count) {
    auto engine = std::make_unique<PianoEngine>();
    engine->prepare(kRate);
    engine->sustainValue = 1.0f;
    engine->sustainState = 1.0f;
    for (int slot = 0; slot < count; ++slot) {
        buildVoice(engine->voices[slot], 21 + (slot * 3) % 63, slot);
    }
    return engine;
}

// Real notes from noteOn with the sustain pedal down: count notes on the keys A0 to
// E4 (every one of them builds all 64 partials), a fifth apart and wrapping, at
// velocities from 0.35 to 1.0, held; then rendered past the hammer contact, so that the
// timed loop measures the sounding notes from then on. The sustained variant renders the
// notes' first three seconds before it measures, when their early per-key stages have
// settled.
constexpr int kLowestRealKey = 21;
constexpr int kRealKeys = 44;
constexpr double kStrikeSeconds = 0.05;
constexpr double kSustainedSeconds = 3.0;

std::unique_ptr<PianoEngine> makeRealNoteEngineAfter(int count, double seconds) {
    auto engine = std::make_unique<PianoEngine>();
    engine->prepare(kRate);
    engine->applyController(64, 1.0f);
    for (int n = 0; n < count; ++n) {
        const int32_t key = kLowestRealKey + (n * 7) % kRealKeys;
        const float velocity = 0.35f + 0.65f * static_cast<float>((n * 5) % 13) / 12.0f;
        engine->noteOn(key, -1, n % 16, velocity);
    }
    float left[kBlock];
    float right[kBlock];
    for (int b = 0; b < static_cast<int>(seconds * kRate) / kBlock; ++b) {
        engine->renderBlock(left, right, kBlock);
    }
    return engine;
}

std::unique_ptr<PianoEngine> makeRealNoteEngine(int count) { return makeRealNoteEngineAfter(count, kStrikeSeconds); }

std::unique_ptr<PianoEngine> makeSustainedNoteEngine(int count) {
    return makeRealNoteEngineAfter(count, kSustainedSeconds);
}

using EngineMaker = std::unique_ptr<PianoEngine> (*)(int count);

void reportRealTimeFactor(benchmark::State& state) {
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Sounding voices and their average padded partial count, to show what was measured.
void reportVoices(benchmark::State& state, const PianoEngine& engine) {
    int sounding = 0;
    int partials = 0;
    for (const Voice& voice : engine.voices) {
        if (voice.key >= 0) {
            ++sounding;
            partials += voice.paddedPartialCount;
        }
    }
    state.counters["voices"] = sounding;
    state.counters["partials"] = sounding > 0 ? static_cast<double>(partials) / sounding : 0.0;
}

// One 128-frame pass of the whole renderer (voices and master stage) with the given kernel.
void renderPassWith(PianoEngine& engine, kiro::RenderPass& pass, const kiro::PartialBankKernel& kernel,
                    float* left, float* right) {
    kiro::setUpPass(engine, pass, left, right, kBlock);
    pass.partialBank = kernel;
    kiro::renderSoundingVoices(engine, pass, left, right);
    kiro::renderMasterStage(engine, pass, left, right);
}

// Renders block after block. Every kRestoreBlocks blocks (2.7 s of audio) the voices are
// set back to their state after the set-up, outside the timing, so that long runs keep
// measuring voices at the level of the set-up and none dies away. The renderer
// benchmarks run a fixed number of whole cycles, so that every run measures the same
// stretch of the notes' lives (their early stages cost more than their later ones).
constexpr int kRestoreBlocks = 1000;
constexpr int kMeasuredBlocks = 2 * kRestoreBlocks;

void runRenderer(benchmark::State& state, EngineMaker make, const kiro::PartialBankKernel& kernel) {
    flushDenormals();
    const int count = static_cast<int>(state.range(0));
    auto engine = make(count);
    auto start = make(count);
    auto pass = std::make_unique<kiro::RenderPass>();
    float left[kBlock];
    float right[kBlock];
    int blocks = 0;
    for (auto _ : state) {
        if (++blocks == kRestoreBlocks) {
            state.PauseTiming();
            for (int slot = 0; slot < kiro::kVoiceCount; ++slot) {
                kiro::copyVoice(engine->voices[slot], start->voices[slot]);
            }
            blocks = 0;
            state.ResumeTiming();
        }
        renderPassWith(*engine, *pass, kernel, left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        benchmark::ClobberMemory();
    }
    reportRealTimeFactor(state);
    reportVoices(state, *engine);
}

const kiro::PartialBankKernel& kSseKernel = kiro::kSsePartialBank;

// The renderer with the 8-wide kernel, where it runs.
void runRendererAvx2(benchmark::State& state, EngineMaker make) {
    if (!kiro::partialBankRunsAvx2()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    runRenderer(state, make, kiro::kAvx2PartialBank);
}

void BM_RenderBlock(benchmark::State& state) { runRenderer(state, makeSyntheticEngine, kiro::partialBankKernel()); }
BENCHMARK(BM_RenderBlock)->Arg(1)->Arg(16)->Arg(64)->Arg(128)->Iterations(kMeasuredBlocks);

void BM_RenderBlockSse(benchmark::State& state) { runRenderer(state, makeSyntheticEngine, kSseKernel); }
BENCHMARK(BM_RenderBlockSse)->Arg(1)->Arg(16)->Arg(64)->Arg(128)->Iterations(kMeasuredBlocks);

void BM_RenderBlockAvx2(benchmark::State& state) { runRendererAvx2(state, makeSyntheticEngine); }
BENCHMARK(BM_RenderBlockAvx2)->Arg(1)->Arg(16)->Arg(64)->Arg(128)->Iterations(kMeasuredBlocks);

void BM_RenderRealNotes(benchmark::State& state) {
    runRenderer(state, makeRealNoteEngine, kiro::partialBankKernel());
}
BENCHMARK(BM_RenderRealNotes)->Arg(1)->Arg(16)->Arg(64)->Arg(128)->Iterations(kMeasuredBlocks);

void BM_RenderRealNotesSse(benchmark::State& state) { runRenderer(state, makeRealNoteEngine, kSseKernel); }
BENCHMARK(BM_RenderRealNotesSse)->Arg(1)->Arg(16)->Arg(64)->Arg(128)->Iterations(kMeasuredBlocks);

void BM_RenderRealNotesAvx2(benchmark::State& state) { runRendererAvx2(state, makeRealNoteEngine); }
BENCHMARK(BM_RenderRealNotesAvx2)->Arg(1)->Arg(16)->Arg(64)->Arg(128)->Iterations(kMeasuredBlocks);

void BM_RenderSustainedNotes(benchmark::State& state) {
    runRenderer(state, makeSustainedNoteEngine, kiro::partialBankKernel());
}
BENCHMARK(BM_RenderSustainedNotes)->Arg(128)->Iterations(kMeasuredBlocks);

// The same partial banks, only turned and summed into the two channels.
void runPartialBankFloor(benchmark::State& state, EngineMaker make, kiro::PartialBankFrame turn) {
    flushDenormals();
    auto engine = make(static_cast<int>(state.range(0)));
    float left[kBlock];
    float right[kBlock];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            left[i] = 0.0f;
            right[i] = 0.0f;
        }
        for (Voice& voice : engine->voices) {
            if (voice.key < 0) continue;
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
    reportVoices(state, *engine);
}
// With the kernel the renderer uses on this processor.
void BM_PartialBankFloor(benchmark::State& state) {
    runPartialBankFloor(state, makeSyntheticEngine, kiro::partialBankKernel().turn);
}
BENCHMARK(BM_PartialBankFloor)->Arg(1)->Arg(16)->Arg(64)->Arg(128);

// With the 4-wide kernel of the x86-64 baseline.
void BM_PartialBankFloorSse(benchmark::State& state) {
    runPartialBankFloor(state, makeSyntheticEngine, kiro::turnPartialBankSse);
}
BENCHMARK(BM_PartialBankFloorSse)->Arg(128);

// The floor under the real notes.
void BM_PartialBankFloorRealNotes(benchmark::State& state) {
    runPartialBankFloor(state, makeRealNoteEngine, kiro::partialBankKernel().turn);
}
BENCHMARK(BM_PartialBankFloorRealNotes)->Arg(128);

void BM_PartialBankFloorRealNotesSse(benchmark::State& state) {
    runPartialBankFloor(state, makeRealNoteEngine, kiro::turnPartialBankSse);
}
BENCHMARK(BM_PartialBankFloorRealNotesSse)->Arg(128);

} // namespace
