// How long the standalone's notes wait in the MIDI hand-off when notes and a moving pedal
// interleave: one minute of playing (20 notes a second with their releases, the sustain
// pedal moving every 3 ms) delivered by the clock of the input, drained by a device at
// 48 kHz once per buffer of 480, 1024 or 2048 frames (argument). Counters:
//   worst_wait_ms       longest time from a note's arrival to the start of the buffer
//                       that plays it
//   worst_wait_buffers  the same in device buffers; the goal is never more than 1
//   dropped             messages the full ring refused
//   lost_note_offs      of them, note-offs (each leaves a note hanging)
// The time is that of draining and handing over a minute of input, without rendering.
#include <memory>

#include <benchmark/benchmark.h>

#include "hand_off.h"
#include "standalone/pedalled_performance.h"
#include "standalone/recording_processor.h"

namespace {

using kiro::test::PerformanceTally;

// Takes each block's inputs and keeps nothing.
struct IdleProcessor : kiro::test::RecordingProcessor {
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData&) override { return Steinberg::kResultOk; }
};

void BM_MidiLatencyWithMovingPedal(benchmark::State& state) {
    const auto bufferFrames = static_cast<Steinberg::int32>(state.range(0));
    const std::vector<kiro::test::ArrivingMidiMessage> stream = kiro::test::pedalledPerformance(60);
    IdleProcessor processor;
    PerformanceTally tally;
    for (auto _ : state) {
        state.PauseTiming();
        auto handOff = std::make_unique<kiro::HandOff>();
        state.ResumeTiming();
        tally = kiro::test::playThroughHandOff(stream, *handOff, processor, bufferFrames);
    }
    const double waitMs = static_cast<double>(tally.worstNoteWait) * 1000.0 / kiro::test::kPerformanceRate;
    state.counters["worst_wait_ms"] = waitMs;
    state.counters["worst_wait_buffers"] = static_cast<double>(tally.worstNoteWait) / bufferFrames;
    state.counters["dropped"] = static_cast<double>(tally.dropped);
    state.counters["lost_note_offs"] = static_cast<double>(tally.droppedNoteOffs);
    state.counters["notes_unplayed"] = static_cast<double>(tally.notesParked - tally.notesPlayed);
}
BENCHMARK(BM_MidiLatencyWithMovingPedal)->Arg(480)->Arg(1024)->Arg(2048)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
