// A block that starts many notes: 96 voices already sounding under the pedal, then one
// 128-frame block at 48000 Hz carrying 32 note-ons (one every fourth frame, across the
// keyboard), against the steady block just before it on the same instance. Each iteration
// strikes the 96 notes afresh on a new instance outside the timing, so every measured pair
// starts from the same state. Counters: ratio = note-on block / steady block (goal 2), and
// both times in microseconds.
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "plugin_instance.h"
#include "plugin_module.h"

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 128;
constexpr int kSounding = 96;
constexpr int kStruck = 32;
constexpr int kWarmBlocks = 20;
constexpr double kGoalRatio = 2.0;

using Clock = std::chrono::steady_clock;

double timedProcess(kiro::host::PluginInstance& instance, float* left, float* right) {
    const auto start = Clock::now();
    instance.process(kBlock, left, right);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_NoteOnBlock(benchmark::State& state) {
    kiro::host::PluginModule module(kiro::host::moduleInBundle(kiro::host::programFolder() / "Kiro.vst3"));
    if (!module.ready()) {
        state.SkipWithError(module.error().c_str());
        return;
    }
    const Steinberg::IPtr<Steinberg::IPluginFactory> factory = Steinberg::owned(module.factory());
    std::vector<float> left(kBlock), right(kBlock);
    double steadySeconds = 0.0;
    double struckSeconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto instance = std::make_unique<kiro::host::PluginInstance>(*factory, kSampleRate, kBlock);
        instance->addPoint(4, 0, 1.0);  // sustain pedal down
        for (int n = 0; n < kSounding; ++n) {
            instance->addNoteOn(0, 0, static_cast<Steinberg::int16>(21 + (n * 7) % 88),
                                0.35f + 0.65f * static_cast<float>((n * 5) % 13) / 12.0f);
        }
        for (int b = 0; b < kWarmBlocks; ++b) instance->process(kBlock, left.data(), right.data());
        steadySeconds += timedProcess(*instance, left.data(), right.data());
        for (int n = 0; n < kStruck; ++n) {
            instance->addNoteOn(4 * n, 1, static_cast<Steinberg::int16>(24 + (n * 11) % 84),
                                0.3f + 0.7f * static_cast<float>((n * 3) % 11) / 10.0f);
        }
        const double seconds = timedProcess(*instance, left.data(), right.data());
        struckSeconds += seconds;
        state.SetIterationTime(seconds);
        benchmark::DoNotOptimize(left.data());
        instance.reset();
        state.ResumeTiming();
    }
    const double blocks = static_cast<double>(state.iterations());
    state.counters["ratio"] = steadySeconds > 0.0 ? struckSeconds / steadySeconds : 0.0;
    state.counters["goal"] = kGoalRatio;
    state.counters["steady_us"] = steadySeconds / blocks * 1e6;
    state.counters["struck_us"] = struckSeconds / blocks * 1e6;
}
BENCHMARK(BM_NoteOnBlock)->Iterations(30)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
