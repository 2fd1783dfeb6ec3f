#include "engine/damper_noise.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace {

void flushDenormals() {
#if defined(__SSE__) || defined(_M_X64)
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

// A prepared unit at 48 kHz with the first `slots` slots sounding.
std::unique_ptr<kiro::DamperNoise> unitWithSlots(int slots) {
    auto unit = std::make_unique<kiro::DamperNoise>();
    unit->prepare(48000.0);
    for (int i = 0; i < slots; ++i) unit->keyDown(21 + i, 40 + i);
    return unit;
}

// One 128-frame segment rendered in calls of `cut` frames each.
void renderSegment(kiro::DamperNoise& unit, float* left, float* right, int cut) {
    for (kiro::DamperSlot& slot : unit.slots) slot.elapsed = 0.5;  // keep every slot sounding
    for (int start = 0; start < 128; start += cut) unit.render(left + start, right + start, cut, 1.0f);
}

// The damper noise unit with a number of sounding slots, rendered in 128-frame segments
// at 48 kHz; the band update of every 32 frames is included.
void BM_DamperNoiseRender(benchmark::State& state) {
    flushDenormals();
    auto unit = unitWithSlots(static_cast<int>(state.range(0)));
    std::vector<float> left(128, 0.0f), right(128, 0.0f);
    for (auto _ : state) {
        renderSegment(*unit, left.data(), right.data(), 128);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_DamperNoiseRender)->Arg(1)->Arg(16)->Arg(64);

// The same 128 frames with all 64 slots sounding, cut into calls of a few frames each, as
// a process block carrying a note-on every few frames cuts the plug-in's render.
// Argument: frames per call.
void BM_DamperNoiseCutRender(benchmark::State& state) {
    flushDenormals();
    auto unit = unitWithSlots(kiro::DamperNoise::kSlotCount);
    const int cut = static_cast<int>(state.range(0));
    std::vector<float> left(128, 0.0f), right(128, 0.0f);
    for (auto _ : state) {
        renderSegment(*unit, left.data(), right.data(), cut);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_DamperNoiseCutRender)->Arg(1)->Arg(4)->Arg(16);

// The unit alone through the whole-plug-in benchmark's dense passage (plugin_bench.cpp):
// 8 s at 48 kHz of four-note chords on every sixteenth at 120 beats per minute, a bass
// note on every beat, the sustain pedal held through each bar and lifted between bars, so
// that all 64 slots sound at their own ages and every bar ends in a pedal-up burst;
// 512-frame blocks. Argument: 0 runs this processor's kernel, 1 the 4-wide one that every
// x86-64 runs. Counters: rtf, the unit's CPU seconds per second of audio, beside its goal
// (a fifth of the one-value code's 0.061 on the development machine).
constexpr double kDenseRate = 48000.0;
constexpr int kDenseSeconds = 8;
constexpr std::int64_t kSixteenthFrames = 6000;
constexpr std::int64_t kBarFrames = 16 * kSixteenthFrames;
constexpr int kDenseBlock = 512;
constexpr double kDenseGoalRtf = 0.061 / 5.0;

struct DenseEvent {
    std::int64_t frame;
    int kind;  // 0 key down, 1 key up, 2 sustain
    int key;
    int value;
};

std::vector<DenseEvent> densePassage() {
    std::vector<DenseEvent> events;
    const int steps = static_cast<int>(kDenseSeconds * kDenseRate / kSixteenthFrames);
    const int shape[4] = {0, 4, 7, 12};
    for (int step = 0; step < steps; ++step) {
        const std::int64_t t = step * kSixteenthFrames;
        if (t % kBarFrames == 0) {
            if (t > 0) events.push_back({t, 2, 0, 0});
            events.push_back({t + 200, 2, 0, 127});
        }
        const int phase = step % 32;
        const int root = 48 + (phase < 16 ? phase : 32 - phase) * 3;
        for (int k : shape) {
            events.push_back({t, 0, root + k, 60 + (step * 7 + k) % 60});
            events.push_back({t + kSixteenthFrames - 300, 1, root + k, 0});
        }
        if (step % 4 == 0) {
            events.push_back({t, 0, 28 + (step / 4) % 12, 90});
            events.push_back({t + 4 * kSixteenthFrames - 300, 1, 28 + (step / 4) % 12, 0});
        }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const DenseEvent& a, const DenseEvent& b) { return a.frame < b.frame; });
    return events;
}

void BM_DamperNoiseDensePassage(benchmark::State& state) {
    flushDenormals();
    const std::vector<DenseEvent> events = densePassage();
    const auto totalFrames = static_cast<std::int64_t>(kDenseSeconds * kDenseRate);
    std::vector<float> left(kDenseBlock), right(kDenseBlock);
    for (auto _ : state) {
        state.PauseTiming();
        auto unit = std::make_unique<kiro::DamperNoise>();
        unit->prepare(kDenseRate);
        if (state.range(0) == 1) unit->kernel = &kiro::kSseDamperNoise;
        state.ResumeTiming();
        std::size_t next = 0;
        for (std::int64_t frame = 0; frame < totalFrames;) {
            // Events apply at their frame: the block is cut there.
            while (next < events.size() && events[next].frame <= frame) {
                const DenseEvent& e = events[next++];
                if (e.kind == 0) unit->keyDown(e.key, e.value);
                if (e.kind == 1) unit->keyUp(e.key);
                if (e.kind == 2) unit->setSustain(static_cast<float>(e.value) / 127.0f);
            }
            std::int64_t end = std::min(frame + kDenseBlock, totalFrames);
            if (next < events.size()) end = std::min(end, events[next].frame);
            const int n = static_cast<int>(end - frame);
            unit->render(left.data(), right.data(), n, 1.0f);
            frame = end;
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["rtf"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kDenseSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["goal_rtf"] = kDenseGoalRtf;
}
BENCHMARK(BM_DamperNoiseDensePassage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
