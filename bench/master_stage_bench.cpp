// Cost of the master stage per 128-frame pass, on a voice sum of low noise (its filling
// included): in its plainest state, and with the body modes and the pedal-noise excess
// running as well.
#include <xmmintrin.h>

#include <memory>

#include <benchmark/benchmark.h>

#include "engine/piano_engine.h"
#include "engine/render_pass.h"

namespace {

void BM_MasterStagePass(benchmark::State& state) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    const bool everything = state.range(0) != 0;
    auto engine = std::make_unique<kiro::PianoEngine>();
    if (everything) engine->pedalNoise = 1.5f;
    engine->prepare(48000.0);
    engine->sustainValue = 1.0f;
    auto pass = std::make_unique<kiro::RenderPass>();
    pass->frames = kiro::kMaxChunkFrames;
    float left[kiro::kMaxChunkFrames];
    float right[kiro::kMaxChunkFrames];
    uint32_t seed = 1;
    for (auto _ : state) {
        for (int i = 0; i < kiro::kMaxChunkFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            left[i] = static_cast<float>(seed >> 8) * 1e-9f;
            right[i] = -left[i];
            pass->renderBuses.resonatorBus[i] = left[i] * 1e-3f;
            engine->lowModeInput[i] = left[i] * 1e-2f;
        }
        if (everything) {
            engine->trebleCountdown = 1 << 20;
            if (engine->pedalNoisePosition >= 150.0f) engine->triggerPedalNoise(0, 1.0f);
        }
        kiro::renderMasterStage(*engine, *pass, left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    state.SetItemsProcessed(state.iterations() * kiro::kMaxChunkFrames);
}
BENCHMARK(BM_MasterStagePass)->Arg(0)->Arg(1);

} // namespace
