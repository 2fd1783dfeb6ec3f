// Cost of one note-on: the voice scans, the copy and reset of a 24 KB slot and every
// stage of the voice builder. It runs on the audio thread between two rendered segments,
// so a chord of ten notes must stay far below one block.
//
// The notes walk over every key (a fifth apart, wrapping) and thirteen velocities from
// 0.1 to 1.0, held: after 128 notes each new one steals a voice.
#include <xmmintrin.h>

#include <memory>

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

} // namespace
