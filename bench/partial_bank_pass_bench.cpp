// The partial bank's pass forms against its frame form: 128 synthetic voices of 64
// partials each turned through 128-frame passes, once frame by frame with the kernel's
// `turn` and once with its pass form, timed in the same iterations, interleaved.
//
// Argument 0 is the pass form's gains (0 none, 1 fixed, 2 ramped), argument 1 the kernel
// (1 the 4-wide, 2 the 8-wide, 3 the 16-wide; skipped where the processor lacks it).
// Counters: ns per partial-frame of each form and ratio = pass form / frame form.
#include <xmmintrin.h>

#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include "engine/partial_bank.h"
#include "engine/piano_engine.h"
#include "synthetic_bank.h"

namespace {

using kiro::PianoEngine;
using kiro::Voice;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;
constexpr int kBlock = 128;
constexpr int kVoices = kiro::bench::kSyntheticVoices;
constexpr int kPartials = kiro::bench::kSyntheticPartials;

void BM_PartialBankPassAgainstFrames(benchmark::State& state) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    const int gainsForm = static_cast<int>(state.range(0));
    const kiro::PartialBankKernel* kernel = kiro::bench::bankKernelOf(static_cast<int>(state.range(1)));
    if (!kernel) {
        state.SkipWithError("the processor lacks this kernel");
        return;
    }
    auto frameBanks = kiro::bench::syntheticBankEngine(kRate);
    auto passBanks = kiro::bench::syntheticBankEngine(kRate);
    float gains[kPartials];
    float slopes[kPartials];
    for (int k = 0; k < kPartials; ++k) {
        gains[k] = 0.5f + 0.01f * static_cast<float>(k);
        slopes[k] = -1e-4f * static_cast<float>(k % 7);
    }
    const float* passGains = gainsForm == 0 ? nullptr : gains;
    const float* passSlopes = gainsForm == 2 ? slopes : nullptr;
    float sumA[kBlock];
    float sumB[kBlock];
    float left[kBlock];
    float right[kBlock];
    double frameSeconds = 0.0;
    double passSeconds = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (Voice& voice : frameBanks->voices) {
            for (int i = 0; i < kBlock; ++i) {
                const kiro::PartialBankSums sums = kernel->turn(voice);
                left[i] += sums.a;
                right[i] += sums.b;
            }
        }
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        frameSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        for (Voice& voice : passBanks->voices) {
            kernel->turnPass(voice, passGains, passSlopes, 0, kBlock, sumA, sumB);
            for (int i = 0; i < kBlock; ++i) {
                left[i] += sumA[i];
                right[i] += sumB[i];
            }
        }
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        passSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double partialFrames = static_cast<double>(state.iterations()) * kVoices * kPartials * kBlock;
    state.counters["frame_ns"] = frameSeconds * 1e9 / partialFrames;
    state.counters["pass_ns"] = passSeconds * 1e9 / partialFrames;
    state.counters["ratio"] = frameSeconds > 0.0 ? passSeconds / frameSeconds : 0.0;
}
BENCHMARK(BM_PartialBankPassAgainstFrames)
    ->ArgNames({"gains", "kernel"})
    ->ArgsProduct({{0, 1, 2}, {1, 2, 3}})
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);

} // namespace
