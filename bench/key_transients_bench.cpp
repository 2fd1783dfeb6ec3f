// Cost of the key-transient layer per 128-frame segment: idle pools, and every pool full.
#include "engine/key_transients.h"
#include "engine/transient_samples.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <memory>
#include <vector>

namespace {

void renderSegments(benchmark::State& state, bool busy) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    kiro::transientSamples();
    auto kt = std::make_unique<kiro::KeyTransients>();
    kt->reset();
    std::vector<float> left(128), right(128);
    long segments = 0;
    for (auto _ : state) {
        if (busy && segments % 375 == 0) {  // once per second at 48 kHz
            // Refill every pool: 32 sample players, 16 pings, 32 pool-A and 16 pool-B bursts.
            for (int i = 0; i < 32; ++i) {
                kt->trigger(103 + i % 5, 0.9f, 48000.0);
                kt->trigger(91 + i % 11, 0.2f, 48000.0);
            }
            for (int i = 0; i < 16; ++i) {
                kt->trigger(99, 0.6f, 48000.0);
                kt->trigger(106 + i % 3, 0.8f, 48000.0);
            }
        }
        kt->render(left.data(), right.data(), 128, 1.0);
        benchmark::DoNotOptimize(left.data());
        ++segments;
    }
    state.SetItemsProcessed(state.iterations() * 128);
}

void BM_KeyTransientsIdle(benchmark::State& state) { renderSegments(state, false); }
void BM_KeyTransientsAllPoolsBusy(benchmark::State& state) { renderSegments(state, true); }

} // namespace

BENCHMARK(BM_KeyTransientsIdle);
BENCHMARK(BM_KeyTransientsAllPoolsBusy);
