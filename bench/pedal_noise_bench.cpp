// Cost of the pedal-noise voice per frame while it sounds (called once per frame by the
// master stage, so it must stay a handful of multiplies with no transcendental call).
#include <xmmintrin.h>

#include <memory>

#include <benchmark/benchmark.h>

#include "engine/piano_engine.h"

namespace {

void BM_PedalNoiseFrame(benchmark::State& state) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    auto engine = std::make_unique<kiro::PianoEngine>();
    engine->prepare(48000.0);
    engine->triggerPedalNoise(0, 1.0f);
    float sum = 0.0f;
    for (auto _ : state) {
        if (engine->pedalNoisePosition >= 150.0f) {
            engine->pedalNoisePosition = 0.5f;  // keep it sounding
        }
        sum += engine->renderPedalNoise();
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_PedalNoiseFrame);

} // namespace
