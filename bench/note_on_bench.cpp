// Cost of one note-on: the voice scans, the copy and reset of a 24 KB slot and every
// stage of the voice builder. It runs on the audio thread between two rendered segments,
// so a chord of ten notes must stay far below one block.
#include <xmmintrin.h>

#include <memory>

#include <benchmark/benchmark.h>

#include "engine/piano_engine.h"

namespace {

void BM_NoteOn(benchmark::State& state) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    auto engine = std::make_unique<kiro::PianoEngine>();
    engine->prepare(48000.0);
    int32_t key = 21;
    for (auto _ : state) {
        // Held notes on every key: after 128 notes each new one steals a voice.
        engine->noteOn(key, -1, 0, 0.7f);
        key = key == 108 ? 21 : key + 1;
        benchmark::DoNotOptimize(engine->voices[0].key);
    }
}
BENCHMARK(BM_NoteOn);

} // namespace
