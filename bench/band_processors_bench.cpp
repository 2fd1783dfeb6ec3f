// The band processors of one real voice over a pass of argument 0 frames, alone: the five
// damped modes of key 72 (argument 1: 0 with the damper off, 1 while it acts), the
// ringing side modes of key 53 and the quadrature bands of key 40 (past their phase fix,
// argument 1: 1 while the damper acts; argument 2: 1 frame by frame, as the frame path
// runs them). The states go back to the note's after every
// pass, so each pass turns the same values. Counter ns_per_frame: time of one frame.
#include <xmmintrin.h>

#include <memory>

#include <benchmark/benchmark.h>

#include "engine/band_stages.h"
#include "engine/harmonic_modes.h"
#include "engine/partial_bank.h"
#include "engine/piano_engine.h"
#include "engine/quadrature_bands.h"
#include "engine/render_pass.h"

namespace {

using kiro::PianoEngine;
using kiro::Voice;

constexpr double kRate = 48000.0;

// The engine's voice of key `key` struck at velocity 100.
Voice& struckVoice(PianoEngine& engine, int key) {
    engine.prepare(kRate);
    engine.noteOn(key, key, 0, 100.0f / 127.0f);
    for (Voice& voice : engine.voices) {
        if (voice.key == key) return voice;
    }
    return engine.voices[0];
}

void setFrameCounter(benchmark::State& state, int32_t frames) {
    // frames x 1e-9 per iteration, as a rate and inverted: nanoseconds per frame.
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DampedModes(benchmark::State& state) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    const auto frames = static_cast<int32_t>(state.range(0));
    auto engine = std::make_unique<PianoEngine>();
    Voice& voice = struckVoice(*engine, 72);
    voice.dampedModeFrame = 48000;  // faded in
    if (state.range(1) != 0) {
        voice.damperEngaged = 1;
        voice.rotRe[0] *= 0.999f;
        voice.rotIm[0] *= 0.999f;
    }
    const Voice start = voice;
    auto pass = std::make_unique<kiro::RenderPass>();
    for (auto _ : state) {
        std::copy(start.dampedModeRe, start.dampedModeRe + 5, voice.dampedModeRe);
        std::copy(start.dampedModeIm, start.dampedModeIm + 5, voice.dampedModeIm);
        voice.dampedModeFrame = start.dampedModeFrame;
        kiro::renderDampedModeFrames(voice, pass->renderBuses, 0, frames, kRate);
        benchmark::DoNotOptimize(pass->renderBuses.dampedModeBusLeft);
    }
    setFrameCounter(state, frames);
}
BENCHMARK(BM_DampedModes)->ArgNames({"frames", "damped"})->Args({64, 0})->Args({128, 0})->Args({128, 1})->Args({1, 0});

void BM_SideModes(benchmark::State& state) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    const auto frames = static_cast<int32_t>(state.range(0));
    auto engine = std::make_unique<PianoEngine>();
    Voice& voice = struckVoice(*engine, 53);
    voice.sideModes.frameCount = 9000;
    const kiro::HarmonicModes start = voice.sideModes;
    float input[kiro::kMaxChunkFrames];
    float sustain[kiro::kMaxChunkFrames];
    float bus[kiro::kMaxChunkFrames] = {};
    for (int i = 0; i < kiro::kMaxChunkFrames; ++i) {
        input[i] = 0.01f * static_cast<float>((i * 37) % 11 - 5);
        sustain[i] = 1.0f;
    }
    for (auto _ : state) {
        voice.sideModes = start;
        kiro::addRingingHarmonicModeFrames(voice.sideModes, kiro::kSideModeGains, input, sustain, bus, frames);
        benchmark::DoNotOptimize(bus);
    }
    setFrameCounter(state, frames);
}
BENCHMARK(BM_SideModes)->ArgNames({"frames"})->Arg(64)->Arg(128);

void BM_QuadratureBands(benchmark::State& state) {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    const auto frames = static_cast<int32_t>(state.range(0));
    const bool damped = state.range(1) != 0;
    const bool oneByOne = state.range(2) != 0;
    auto engine = std::make_unique<PianoEngine>();
    Voice& voice = struckVoice(*engine, 40);
    voice.quadratureBands.frameCount = 48000;
    const kiro::QuadratureBands start = voice.quadratureBands;
    const double tracking = kiro::quadratureGainTracking(kRate);
    float left[kiro::kMaxChunkFrames];
    float right[kiro::kMaxChunkFrames];
    for (auto _ : state) {
        voice.quadratureBands = start;
        for (int i = 0; i < frames; ++i) {
            left[i] = 0.01f * static_cast<float>((i * 37) % 11 - 5);
            right[i] = 0.01f * static_cast<float>((i * 29) % 7 - 3);
        }
        if (oneByOne) {
            for (int i = 0; i < frames; ++i) {
                kiro::processQuadratureBands(voice.quadratureBands, left[i], right[i], damped, tracking);
            }
        } else {
            kiro::processQuadratureBandFrames(kiro::partialBankKernel().quadratureBands, voice.quadratureBands, left,
                                              right, frames, damped, tracking);
        }
        benchmark::DoNotOptimize(left);
    }
    setFrameCounter(state, frames);
}
BENCHMARK(BM_QuadratureBands)
    ->ArgNames({"frames", "damped", "one_by_one"})
    ->Args({128, 0, 0})
    ->Args({128, 1, 0})
    ->Args({128, 0, 1});

} // namespace
