// Cost of dense automation: a 128-frame block at 48000 Hz carrying 128 points of one
// parameter (one on every frame), with 128 voices sounding under the sustain pedal, against
// the same block without points. Two instances of the module play the same notes side by
// side; in every iteration each renders one block, the plain one and the one with points,
// and only the process calls are timed.
//
// Argument 0 is the parameter id, argument 1 the shape of its points: 0 holds the value in
// force (a host resending a constant), 1 moves it along a small ramp that stays on the same
// side of every switch point (a knob being turned, half-pedalling with the pedal down).
//
// Counters: ratio = time with points / time without (goal 1.5), and both times per block.
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "plugin_instance.h"
#include "plugin_module.h"
#include "shell/parameter_ids.h"

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 128;
constexpr int kVoices = 128;
constexpr int kWarmBlocks = 40;       // past the hammer contact of every note
constexpr int kMeasuredBlocks = 300;  // about 0.8 s of the notes' lives
constexpr double kGoalRatio = 1.5;

// The value in force after start-up (normalised) and the span a moving ramp covers.
struct PointShape {
    double held;
    double span;
};
constexpr PointShape kShapes[] = {
    {0.48, 0.1},  // Tone
    {0.57, 0.1},  // Body
    {0.5, 0.1},   // Touch
    {0.7, 0.1},   // Output
    {1.0, -0.4},  // Sustain, held down (every value at or above the switch point)
    {0.0, 0.4},   // Sostenuto, left up
    {0.0, 0.5},   // Soft pedal
    {0.0, 0.0},   // All notes off
    {0.0, 0.0},   // All sound off
    {0.5, 0.1},   // Pedal Noise
    {0.0, 0.4},   // Perspective, Player
};

using Clock = std::chrono::steady_clock;

// 128 held notes over the keyboard with the pedal down, rendered past their strike.
std::unique_ptr<kiro::host::PluginInstance> soundingInstance(Steinberg::IPluginFactory& factory) {
    auto instance = std::make_unique<kiro::host::PluginInstance>(factory, kSampleRate, kBlock);
    if (!instance->ready()) return instance;
    std::vector<float> left(kBlock), right(kBlock);
    instance->addPoint(kiro::kParamSustain, 0, 1.0);
    for (int n = 0; n < kVoices; ++n) {
        instance->addNoteOn(0, static_cast<Steinberg::int16>(n / 88), static_cast<Steinberg::int16>(21 + (n * 7) % 88),
                            0.35f + 0.65f * static_cast<float>((n * 5) % 13) / 12.0f);
    }
    for (int b = 0; b < kWarmBlocks; ++b) instance->process(kBlock, left.data(), right.data());
    return instance;
}

double timedProcess(kiro::host::PluginInstance& instance, float* left, float* right) {
    const auto start = Clock::now();
    instance.process(kBlock, left, right);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ParameterPoints(benchmark::State& state) {
    const auto id = static_cast<Steinberg::Vst::ParamID>(state.range(0));
    const bool moving = state.range(1) != 0;
    kiro::host::PluginModule module(kiro::host::moduleInBundle(kiro::host::programFolder() / "Kiro.vst3"));
    if (!module.ready()) {
        state.SkipWithError(module.error().c_str());
        return;
    }
    const Steinberg::IPtr<Steinberg::IPluginFactory> factory = Steinberg::owned(module.factory());
    auto plain = soundingInstance(*factory);
    auto pointed = soundingInstance(*factory);
    if (!plain->ready() || !pointed->ready()) {
        state.SkipWithError("instance not ready");
        return;
    }
    std::vector<float> left(kBlock), right(kBlock);
    double plainSeconds = 0.0;
    double pointSeconds = 0.0;
    int block = 0;
    for (auto _ : state) {
        const PointShape shape = kShapes[id];
        const double span = moving ? shape.span : 0.0;
        const bool outward = (block++ & 1) == 0;
        for (int i = 0; i < kBlock; ++i) {
            const double along = static_cast<double>(i + 1) / kBlock;
            pointed->addPoint(id, i, shape.held + span * (outward ? along : 1.0 - along));
        }
        plainSeconds += timedProcess(*plain, left.data(), right.data());
        const double seconds = timedProcess(*pointed, left.data(), right.data());
        pointSeconds += seconds;
        state.SetIterationTime(seconds);
        benchmark::DoNotOptimize(left.data());
    }
    const double blocks = static_cast<double>(state.iterations());
    state.counters["ratio"] = plainSeconds > 0.0 ? pointSeconds / plainSeconds : 0.0;
    state.counters["goal"] = kGoalRatio;
    state.counters["plain_us"] = plainSeconds / blocks * 1e6;
    state.counters["points_us"] = pointSeconds / blocks * 1e6;
}
BENCHMARK(BM_ParameterPoints)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 10, 1), {0, 1}})
    ->Iterations(kMeasuredBlocks)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
