// The standalone audio thread's cost of converting one sub-block of 1024 stereo frames into
// the device's encoding: per sample kind, for a stereo and a six-channel device.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "sample_conversion.h"

namespace {

using kiro::standalone::SampleKind;

void convertSubBlock(benchmark::State& state, SampleKind kind) {
    constexpr uint32_t kFrames = 1024;
    const auto channels = static_cast<uint32_t>(state.range(0));
    std::vector<float> left(kFrames), right(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        left[i] = static_cast<float>(i % 200) / 100.0f - 1.0f;
        right[i] = -left[i] * 1.2f;
    }
    std::vector<int32_t> device(kFrames * channels);  // room for the widest sample
    for (auto _ : state) {
        kiro::standalone::convertToDevice(left.data(), right.data(), kFrames, device.data(), 0, channels, kind);
        benchmark::DoNotOptimize(device.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_ConvertFloat32(benchmark::State& state) { convertSubBlock(state, kiro::standalone::kFloat32Samples); }
void BM_ConvertInt16(benchmark::State& state) { convertSubBlock(state, kiro::standalone::kInt16Samples); }
void BM_ConvertInt32(benchmark::State& state) { convertSubBlock(state, kiro::standalone::kInt32Samples); }
BENCHMARK(BM_ConvertFloat32)->Arg(2)->Arg(6);
BENCHMARK(BM_ConvertInt16)->Arg(2)->Arg(6);
BENCHMARK(BM_ConvertInt32)->Arg(2)->Arg(6);

} // namespace
