// Whole-plug-in cost: the Kiro module loaded as a host loads it, playing a dense passage
// through IAudioProcessor::process with the host's parameter and event lists. The counter
// realtime_factor is seconds of audio rendered per second of computing: 1 is just in time,
// higher is faster.
//
// Two passages of 8 s at 48000 Hz, argument 1 choosing:
// 0  chords: four-note chords on every sixteenth at 120 beats per minute (32 note-ons a
//    second) climbing and falling over four octaves, a bass note on every beat, and the
//    sustain pedal held through each bar and lifted between bars, so voices pile up to the
//    engine's limit and get stolen;
// 1  runs: a legato scale run of twelve notes a second over three octaves up and down
//    in the right hand, a note repeated five times a second in the left (a new key every
//    bar), 17 note-ons a second, the pedal changed every two seconds.
// The goal for both is 15 times faster than real time on one core.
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
constexpr double kGoalRealtimeFactor = 15.0;

void addMessage(std::vector<MidiMessage>& messages, std::int64_t frame, int status, int data1, int data2) {
    messages.push_back({frame, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1),
                        static_cast<std::uint8_t>(data2)});
}

void sortByFrame(std::vector<MidiMessage>& messages) {
    std::stable_sort(messages.begin(), messages.end(),
                     [](const MidiMessage& a, const MidiMessage& b) { return a.frame < b.frame; });
}

std::vector<MidiMessage> chordPassage() {
    std::vector<MidiMessage> messages;
    const auto add = [&](std::int64_t frame, int status, int data1, int data2) {
        addMessage(messages, frame, status, data1, data2);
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
    sortByFrame(messages);
    return messages;
}

std::vector<MidiMessage> runPassage() {
    std::vector<MidiMessage> messages;
    const auto add = [&](std::int64_t frame, int status, int data1, int data2) {
        addMessage(messages, frame, status, data1, data2);
    };
    const auto totalFrames = static_cast<std::int64_t>(kSeconds * kSampleRate);
    constexpr std::int64_t kPedalFrames = 96000;  // the pedal changes every two seconds
    for (std::int64_t t = 0; t < totalFrames; t += kPedalFrames) {
        if (t > 0) add(t, 0xB0, 64, 0);
        add(t + 200, 0xB0, 64, 127);
    }

    // Right hand: the C major scale from key 60 over three octaves and back, each note
    // held half a step into the next.
    constexpr std::int64_t kRunStep = 4000;  // twelve notes a second
    const int scale[7] = {0, 2, 4, 5, 7, 9, 11};
    constexpr int kRunLength = 21;  // degrees up, then down again
    for (int n = 0; n * kRunStep < totalFrames; ++n) {
        const int phase = n % (2 * kRunLength);
        const int degree = phase < kRunLength ? phase : 2 * kRunLength - phase;
        const int key = 60 + 12 * (degree / 7) + scale[degree % 7];
        const std::int64_t t = n * kRunStep;
        add(t, 0x90, key, 50 + (n * 13) % 70);
        add(t + kRunStep * 3 / 2, 0x80, key, 64);
    }

    // Left hand: one key repeated five times a second, a new key every two seconds.
    constexpr std::int64_t kRepeatStep = 9600;
    const int bassKeys[4] = {36, 41, 43, 31};
    for (int n = 0; n * kRepeatStep < totalFrames; ++n) {
        const std::int64_t t = n * kRepeatStep;
        const int key = bassKeys[(t / kPedalFrames) % 4];
        add(t, 0x90, key, 70 + (n * 11) % 40);
        add(t + kRepeatStep * 4 / 5, 0x80, key, 64);
    }
    sortByFrame(messages);
    return messages;
}

void BM_PluginDensePassage(benchmark::State& state) {
    const auto blockFrames = static_cast<std::int32_t>(state.range(0));
    const bool runs = state.range(1) != 0;
    kiro::host::PluginModule module(kiro::host::moduleInBundle(kiro::host::programFolder() / "Kiro.vst3"));
    if (!module.ready()) {
        state.SkipWithError(module.error().c_str());
        return;
    }
    const Steinberg::IPtr<Steinberg::IPluginFactory> factory = Steinberg::owned(module.factory());
    const std::vector<MidiMessage> passage = runs ? runPassage() : chordPassage();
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
BENCHMARK(BM_PluginDensePassage)
    ->ArgNames({"block", "runs"})
    ->Args({64, 0})
    ->Args({512, 0})
    ->Args({64, 1})
    ->Args({512, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
