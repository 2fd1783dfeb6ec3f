// Young voices against the partial-bank floor: 128 real notes (as in render_bench.cpp),
// rendered in 128-frame passes from their note-on through a window of their lives, again
// and again (the voices are set back to their note-on state outside the timing), beside
// the bare partial bank of 128 synthetic full voices (64 partials each, turned and summed
// frame by frame and nothing else). Both are timed in the same iterations, interleaved.
//
// Argument 0 is the window in milliseconds (100: the first 100 ms, against a goal of 3
// times the floor; 3000: the first 3 s, against 1.5; 3: the first pass alone, where every
// voice is struck, a figure to watch without a goal), argument 1 the kernel (0 the one
// chosen for this processor, 1 the 4-wide, 2 the 8-wide, 3 the 16-wide; skipped where the
// processor lacks it). Counter ratio = renderer time / floor time.
#include <xmmintrin.h>

#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include "engine/partial_bank.h"
#include "engine/piano_engine.h"
#include "engine/render_pass.h"
#include "synthetic_bank.h"

namespace {

using kiro::PianoEngine;
using kiro::Voice;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;
constexpr int kBlock = 128;
constexpr int kVoices = 128;

// 128 held notes under the pedal on the keys A0 to E4, as the real-note render benchmarks
// strike them, not yet rendered.
std::unique_ptr<PianoEngine> struckEngine() {
    auto engine = std::make_unique<PianoEngine>();
    engine->prepare(kRate);
    engine->applyController(64, 1.0f);
    for (int n = 0; n < kVoices; ++n) {
        const float velocity = 0.35f + 0.65f * static_cast<float>((n * 5) % 13) / 12.0f;
        engine->noteOn(21 + (n * 7) % 44, -1, n % 16, velocity);
    }
    return engine;
}

double floorPass(PianoEngine& engine, kiro::PartialBankFrame turn, float* left, float* right) {
    const auto start = Clock::now();
    for (int i = 0; i < kBlock; ++i) {
        left[i] = 0.0f;
        right[i] = 0.0f;
    }
    for (Voice& voice : engine.voices) {
        for (int i = 0; i < kBlock; ++i) {
            const kiro::PartialBankSums sums = turn(voice);
            left[i] += sums.a;
            right[i] += sums.b;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double rendererPass(PianoEngine& engine, kiro::RenderPass& pass, const kiro::PartialBankKernel& kernel, float* left,
                    float* right) {
    const auto start = Clock::now();
    kiro::setUpPass(engine, pass, left, right, kBlock);
    pass.partialBank = kernel;
    kiro::renderSoundingVoices(engine, pass, left, right);
    kiro::renderMasterStage(engine, pass, left, right);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_YoungVoicesAgainstFloor(benchmark::State& state) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    const int windowBlocks = static_cast<int>(static_cast<double>(state.range(0)) * 1e-3 * kRate / kBlock);
    const double goal = state.range(0) < 10 ? 0.0 : (state.range(0) <= 100 ? 3.0 : 1.5);
    const kiro::PartialBankKernel* kernel = kiro::bench::bankKernelOf(static_cast<int>(state.range(1)));
    if (!kernel) {
        state.SkipWithError("the processor lacks this kernel");
        return;
    }
    auto engine = struckEngine();
    auto start = struckEngine();
    auto bank = kiro::bench::syntheticBankEngine(kRate);
    auto pass = std::make_unique<kiro::RenderPass>();
    float left[kBlock];
    float right[kBlock];
    double rendererSeconds = 0.0;
    double floorSeconds = 0.0;
    for (auto _ : state) {
        for (int b = 0; b < windowBlocks; ++b) {
            rendererSeconds += rendererPass(*engine, *pass, *kernel, left, right);
            floorSeconds += floorPass(*bank, kernel->turn, left, right);
            benchmark::DoNotOptimize(left);
            benchmark::ClobberMemory();
        }
        state.PauseTiming();
        for (int slot = 0; slot < kiro::kVoiceCount; ++slot) kiro::copyVoice(engine->voices[slot], start->voices[slot]);
        state.ResumeTiming();
    }
    state.counters["ratio"] = floorSeconds > 0.0 ? rendererSeconds / floorSeconds : 0.0;
    state.counters["goal"] = goal;
    state.counters["renderer_rtf"] = rendererSeconds * kRate / (static_cast<double>(state.iterations()) * windowBlocks * kBlock);
    state.counters["floor_rtf"] = floorSeconds * kRate / (static_cast<double>(state.iterations()) * windowBlocks * kBlock);
}
BENCHMARK(BM_YoungVoicesAgainstFloor)
    ->ArgsProduct({{3}, {0, 1, 2, 3}})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YoungVoicesAgainstFloor)
    ->ArgsProduct({{100}, {0, 1, 2, 3}})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YoungVoicesAgainstFloor)
    ->ArgsProduct({{3000}, {0, 1, 2, 3}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

} // namespace
