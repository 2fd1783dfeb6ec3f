// The extra modes' run of frames: one voice's modes turned through a 128-frame pass with
// each frame's ramp levels (or each mode's level) and added back to both channels, a few
// frames at a time as the steady pass takes them, or kept row by row for the whole pass
// and added afterwards as the frame-by-frame path keeps them.
//
// Argument 0 is the number of modes, argument 1 the kernel whose width turns them (1 the
// 4-wide, 2 the 8-wide, 3 the 16-wide; skipped where the processor lacks it), argument 2
// whether the ramps move, argument 3 the form (0 turned and added, 1 rows kept).
// Counter ns_per_mode_frame: time per mode and frame.
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "engine/extra_mode_lanes.h"
#include "engine/partial_bank.h"
#include "synthetic_bank.h"

namespace {

constexpr int kBlock = 128;

struct ExtraModesRun {
    kiro::SteadyExtraModes modes;
    alignas(16) float addedA[kBlock][kiro::SteadyExtraModes::kModes];
    alignas(16) float addedB[kBlock][kiro::SteadyExtraModes::kModes];
    float channelA[kBlock];
    float channelB[kBlock];
};

void BM_ExtraModesPass(benchmark::State& state) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    const auto modeCount = static_cast<int32_t>(state.range(0));
    const kiro::PartialBankKernel* kernel = kiro::bench::bankKernelOf(static_cast<int>(state.range(1)));
    const bool ramps = state.range(2) != 0;
    const bool rows = state.range(3) != 0;
    if (!kernel) {
        state.SkipWithError("the processor lacks this kernel");
        return;
    }
    auto run = std::make_unique<ExtraModesRun>();
    std::memset(run.get(), 0, sizeof(ExtraModesRun));
    kiro::SteadyExtraModes& modes = run->modes;
    for (int32_t m = 0; m < modeCount; ++m) {
        // Poles on the unit circle keep the states from dying down through the iterations.
        modes.re[m] = 0.1f * static_cast<float>(m + 1);
        modes.poleCos[m] = std::cos(0.01f * static_cast<float>(m + 1));
        modes.poleSin[m] = std::sin(0.01f * static_cast<float>(m + 1));
        for (auto& gains : modes.gains) gains[m] = 0.2f;
        modes.level[m] = 0.7f;
        modes.damping[m] = 1.0f;
        modes.earlyMask[m] = m < 3 ? ~0u : 0u;
    }
    for (int i = 0; i < kBlock; ++i) {
        modes.early[i] = 1.0f;
        modes.late[i] = 0.005f * static_cast<float>(i);
    }
    for (auto _ : state) {
        if (rows) {
            kernel->turnExtraModes(modes, run->addedA, run->addedB, modeCount, kBlock, ramps);
            kernel->addExtraModes(run->addedA, modeCount, run->channelA, kBlock);
            kernel->addExtraModes(run->addedB, modeCount, run->channelB, kBlock);
        } else {
            kernel->turnAndAddExtraModes(modes, modeCount, run->channelA, run->channelB, kBlock, ramps);
        }
        benchmark::DoNotOptimize(run->channelA);
        benchmark::DoNotOptimize(run->channelB);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_mode_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * modeCount * kBlock,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExtraModesPass)->ArgsProduct({{4, 8, 12, 18}, {1, 2, 3}, {0, 1}, {0, 1}});

} // namespace
