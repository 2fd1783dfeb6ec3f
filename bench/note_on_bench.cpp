// Cost of one note-on: the voice scans, the copy and reset of a 24 KB slot and every
// stage of the voice builder. It runs on the audio thread between two rendered segments,
// so a chord of ten notes must stay far below one block.
//
// The notes walk over every key (a fifth apart, wrapping) and thirteen velocities from
// 0.1 to 1.0, held: after 128 notes each new one steals a voice.
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/piano_engine.h"

namespace {

constexpr int32_t kLowestKey = 21;
constexpr int32_t kKeys = 88;
constexpr int kVelocities = 13;

void BM_NoteOn(benchmark::State& state) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    auto engine = std::make_unique<kiro::PianoEngine>();
    engine->prepare(48000.0);
    int n = 0;
    for (auto _ : state) {
        const int32_t key = kLowestKey + (n * 7) % kKeys;
        const float velocity = 0.1f + 0.9f * static_cast<float>((n * 5) % kVelocities) / (kVelocities - 1);
        engine->noteOn(key, -1, 0, velocity);
        n = (n + 1) % (kKeys * kVelocities);
        benchmark::DoNotOptimize(engine->voices[0].key);
    }
}
BENCHMARK(BM_NoteOn);

// The cost of one note-on over every key 21 to 108, every MIDI velocity 1 to 127 and the
// rates 44100, 48000 and 96000 Hz: each note is struck kRepeats times, on an engine whose
// voices are all sounding (each note-on steals), and its cost is the least of its repeats,
// so that an interruption of this thread is not counted as the note's. Counters: the
// median and the largest of those costs in microseconds, beside their goals.
constexpr double kRates[] = {44100.0, 48000.0, 96000.0};
constexpr int kRepeats = 3;
constexpr double kMedianGoalMicroseconds = 20.0;
constexpr double kMaxGoalMicroseconds = 60.0;

void BM_NoteOnWorstCase(benchmark::State& state) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    auto engine = std::make_unique<kiro::PianoEngine>();
    std::vector<double> costs;
    costs.reserve(std::size(kRates) * kKeys * 127);
    for (auto _ : state) {
        costs.clear();
        for (const double rate : kRates) {
            engine->prepare(rate);
            for (int n = 0; n < kiro::kVoiceCount; ++n) engine->noteOn(kLowestKey + (n * 7) % kKeys, -1, n / kKeys, 0.5f);
            for (int32_t key = kLowestKey; key < kLowestKey + kKeys; ++key) {
                for (int velocity = 1; velocity <= 127; ++velocity) {
                    double least = 1e9;
                    for (int r = 0; r < kRepeats; ++r) {
                        const auto start = std::chrono::steady_clock::now();
                        engine->noteOn(key, -1, 0, static_cast<float>(velocity) / 127.0f);
                        const auto end = std::chrono::steady_clock::now();
                        least = std::min(least, std::chrono::duration<double, std::micro>(end - start).count());
                    }
                    costs.push_back(least);
                }
            }
        }
        benchmark::DoNotOptimize(engine->voices[0].key);
    }
    std::sort(costs.begin(), costs.end());
    state.counters["median_us"] = costs[costs.size() / 2];
    state.counters["max_us"] = costs.back();
    state.counters["median_goal_us"] = kMedianGoalMicroseconds;
    state.counters["max_goal_us"] = kMaxGoalMicroseconds;
}
BENCHMARK(BM_NoteOnWorstCase)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
