#include "engine/tone_body_eq.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <vector>

namespace {

void runEq(benchmark::State& state, double tone, double body) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    const int frames = static_cast<int>(state.range(0));
    std::vector<float> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] = 0.25f * std::sin(0.05f * i);
    }
    kiro::ToneBodyEq eq;
    eq.prepare(48000.0);
    for (auto _ : state) {
        eq.process(left.data(), right.data(), frames, tone, body);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

// Both filters on at the extreme settings: the cost per frame of a full segment.
void BM_ToneBodyEqActive(benchmark::State& state) { runEq(state, 1.0, 0.0); }
// Default Tone and Body: bypassed, only the target gains are computed.
void BM_ToneBodyEqBypassed(benchmark::State& state) { runEq(state, 0.48, 0.57); }

BENCHMARK(BM_ToneBodyEqActive)->Arg(32)->Arg(128)->Arg(1024);
BENCHMARK(BM_ToneBodyEqBypassed)->Arg(128);

} // namespace
