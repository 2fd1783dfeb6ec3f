// Whole-plug-in cost: the Kiro module loaded as a host loads it, playing a dense passage
// through IAudioProcessor::process with the host's parameter and event lists. The counter
// realtime_factor is seconds of audio rendered per second of computing: 1 is just in time,
// higher is faster.
//
// The passage (8 s at 48000 Hz): four-note chords on every sixteenth at 120 beats per
// minute (32 note-ons a second) climbing and falling over four octaves, a bass note on
// every beat, and the sustain pedal held through each bar and lifted between bars, so
// voices pile up to the engine's limit and get stolen.
#include <algorithm>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "plugin_instance.h"
#include "plugin_module.h"
#include "score_player.h"

namespace {

using kiro::host::MidiMessage;

constexpr double kSampleRate = 48000.0;
constexpr int kSeconds = 8;
constexpr std::int64_t kSixteenthFrames = 6000;  // 120 beats per minute
constexpr std::int64_t kBarFrames = 16 * kSixteenthFrames;

std::vector<MidiMessage> densePassage() {
    std::vector<MidiMessage> messages;
    const auto add = [&](std::int64_t frame, int status, int data1, int data2) {
        messages.push_back({frame, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1),
                            static_cast<std::uint8_t>(data2)});
    };
    const int steps = static_cast<int>(kSeconds * kSampleRate / kSixteenthFrames);
    const int shape[4] = {0, 4, 7, 12};
    for (int step = 0; step < steps; ++step) {
        const std::int64_t t = step * kSixteenthFrames;
        if (t % kBarFrames == 0) {
            if (t > 0) add(t, 0xB0, 64, 0);
            add(t + 200, 0xB0, 64, 127);
        }
        const int phase = step % 32;
        const int root = 48 + (phase < 16 ? phase : 32 - phase) * 3;  // climbs, then falls
        for (int k : shape) {
            add(t, 0x90, root + k, 60 + (step * 7 + k) % 60);
            add(t + kSixteenthFrames - 300, 0x80, root + k, 64);
        }
        if (step % 4 == 0) {
            add(t, 0x90, 28 + (step / 4) % 12, 90);
            add(t + 4 * kSixteenthFrames - 300, 0x80, 28 + (step / 4) % 12, 64);
        }
    }
    std::stable_sort(messages.begin(), messages.end(),
                     [](const MidiMessage& a, const MidiMessage& b) { return a.frame < b.frame; });
    return messages;
}

void BM_PluginDensePassage(benchmark::State& state) {
    const auto blockFrames = static_cast<std::int32_t>(state.range(0));
    kiro::host::PluginModule module(kiro::host::moduleInBundle(kiro::host::programFolder() / "Kiro.vst3"));
    if (!module.ready()) {
        state.SkipWithError(module.error().c_str());
        return;
    }
    const Steinberg::IPtr<Steinberg::IPluginFactory> factory = Steinberg::owned(module.factory());
    const std::vector<MidiMessage> passage = densePassage();
    const auto totalFrames = static_cast<std::int64_t>(kSeconds * kSampleRate);
    std::vector<float> left(blockFrames), right(blockFrames);
    for (auto _ : state) {
        state.PauseTiming();
        auto instance = std::make_unique<kiro::host::PluginInstance>(*factory, kSampleRate, blockFrames);
        kiro::host::ScorePlayer player(*instance, passage, blockFrames);
        state.ResumeTiming();
        while (player.position() < totalFrames) player.renderBlock(left.data(), right.data(), blockFrames);
        benchmark::DoNotOptimize(left.data());
        state.PauseTiming();
        instance.reset();
        state.ResumeTiming();
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PluginDensePassage)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
