// The standalone audio thread's cost of taking its inputs before a device buffer, with
// the MIDI ring full (4096 messages) and every parameter edited since the last buffer:
// the editor's values, then MIDI until the event list's 512 places are taken.
//   notes        the ring holds note-ons and note-offs: 512 are taken, the rest wait
//   controllers  the ring holds sustain and soft-pedal steps, each pedal's steps a frame
//                apart: 64 of each (a parameter queue's room) are taken, the rest wait
// Refilling the ring is left out of the time.
#include <memory>

#include <benchmark/benchmark.h>

#include "component_handler.h"
#include "hand_off.h"

namespace {

void fillRing(kiro::MidiRing& ring, bool notes) {
    for (std::uint32_t i = 0; ring.push(notes ? ((i & 1) ? 0x80u : 0x90u) | ((36 + i % 64) << 8) | (100u << 16)
                                               : 0xB0u | ((i % 2 ? 64u : 67u) << 8) | ((i % 128) << 16));
         ++i) {
    }
}

void handOffFullRing(benchmark::State& state, bool notes) {
    auto handOff = std::make_unique<kiro::HandOff>();
    kiro::Handler handler(handOff->edits);
    for (auto _ : state) {
        state.PauseTiming();
        fillRing(handOff->midi, notes);
        for (Steinberg::Vst::ParamID id = 0; id < kiro::kParamCount; ++id) handler.performEdit(id, 0.5);
        state.ResumeTiming();
        handOff->prepareProcessInputs(true, 1024);
        benchmark::DoNotOptimize(handOff->inputEvents.getEventCount());
    }
}

void BM_HandOffFullRingNotes(benchmark::State& state) {
    handOffFullRing(state, true);
}
void BM_HandOffFullRingControllers(benchmark::State& state) {
    handOffFullRing(state, false);
}
BENCHMARK(BM_HandOffFullRingNotes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandOffFullRingControllers)->Unit(benchmark::kMicrosecond);

} // namespace
