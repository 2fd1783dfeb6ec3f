#include "engine/damper_noise.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace {

// The damper noise unit with a number of sounding slots, rendered in 128-frame segments
// at 48 kHz; the band update of every 32 frames is included.
void BM_DamperNoiseRender(benchmark::State& state) {
#if defined(__SSE__) || defined(_M_X64)
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
    auto unit = std::make_unique<kiro::DamperNoise>();
    unit->prepare(48000.0);
    const int slots = static_cast<int>(state.range(0));
    for (int i = 0; i < slots; ++i) unit->keyDown(21 + i, 40 + i);
    std::vector<float> left(128, 0.0f), right(128, 0.0f);
    for (auto _ : state) {
        for (kiro::DamperSlot& slot : unit->slots) slot.elapsed = 0.5;  // keep every slot sounding
        unit->render(left.data(), right.data(), 128, 1.0f);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_DamperNoiseRender)->Arg(1)->Arg(16)->Arg(64);

} // namespace
