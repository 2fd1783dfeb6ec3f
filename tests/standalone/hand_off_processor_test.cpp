// The hand-off driving the instrument's own processor, as the standalone program does.
#include <algorithm>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "component_handler.h"
#include "fake_midi_platform.h"
#include "hand_off.h"
#include "midi.h"
#include "pedalled_performance.h"
#include "recording_processor.h"
#include "shell/shell_test_support.h"

namespace kiro::test {
namespace {

// The peak level of the processor's output over `buffers` device buffers of 512 frames.
float peakOver(HandOff& handOff, Processor& processor, int buffers) {
    static float left[HandOff::kMaxSubBlockFrames];
    static float right[HandOff::kMaxSubBlockFrames];
    float peak = 0.0f;
    for (int b = 0; b < buffers; ++b) {
        handOff.prepareProcessInputs(true, 512);
        handOff.processSubBlock(processor, 512, left, right);
        for (int i = 0; i < 512; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
    return peak;
}

TEST(HandOffProcessor, AParkedNoteSoundsAndTheEditorsOutputEditSilencesIt) {
    IPtr<Processor> processor = makeActiveProcessor();
    auto handOff = std::make_unique<HandOff>();
    Handler handler(handOff->edits);
    EXPECT_EQ(peakOver(*handOff, *processor, 4), 0.0f);
    ASSERT_TRUE(handOff->midi.push(midiMessage(0x90, 60, 110)));
    EXPECT_GT(peakOver(*handOff, *processor, 20), 0.01f);
    ASSERT_EQ(handler.performEdit(kParamOutput, 0.0), Steinberg::kResultOk);
    ASSERT_TRUE(handOff->midi.push(midiMessage(0xB0, 120, 0)));
    peakOver(*handOff, *processor, 1);
    EXPECT_EQ(peakOver(*handOff, *processor, 4), 0.0f);
    EXPECT_EQ(processor->engine.output, 0.0);
}

// Whether the processor holds any key: a held-keys bit, or a voice whose key is down.
bool anyKeyHeld(Processor& processor) {
    bool held = processor.heldKeys.words[0].load() != 0 || processor.heldKeys.words[1].load() != 0;
    for (const Voice& voice : processor.engine.voices) held = held || voice.keyHeld != 0;
    return held;
}

TEST(HandOffProcessor, APedalledPerformanceLosesNoNoteOffAndNoNoteWaitsMoreThanABuffer) {
    // Six seconds of notes over a sustain pedal that moves every 3 ms, as the input
    // delivers them, played by devices of three buffer sizes.
    const std::vector<ArrivingMidiMessage> stream = pedalledPerformance(6);
    const auto notes = static_cast<std::size_t>(std::count_if(
        stream.begin(), stream.end(), [](const ArrivingMidiMessage& m) { return midiMessageIsNote(m.message); }));
    for (Steinberg::int32 bufferFrames : {480, 1024, 2048}) {
        SCOPED_TRACE(bufferFrames);
        IPtr<Processor> processor = makeActiveProcessor();
        auto handOff = std::make_unique<HandOff>();
        const PerformanceTally tally = playThroughHandOff(stream, *handOff, *processor, bufferFrames);
        EXPECT_EQ(tally.dropped, 0u);
        EXPECT_EQ(tally.notesPlayed, tally.notesParked);
        EXPECT_EQ(tally.notesParked, notes);
        EXPECT_LE(tally.worstNoteWait, bufferFrames);
        EXPECT_FALSE(anyKeyHeld(*processor));
        std::uint32_t rest = 0;
        EXPECT_FALSE(handOff->midi.peek(rest));
    }
}

TEST(HandOffProcessor, ClosingInputsReleasesTheirNotesEvenWithTheRingFull) {
    IPtr<Processor> processor = makeActiveProcessor();
    auto handOff = std::make_unique<HandOff>();
    FakeMidiPlatform platform;
    platform.devices = {{L"Keys"}};
    Midi midi(platform, handOff->midi);
    for (std::uint32_t key : {60u, 64u, 67u}) ASSERT_TRUE(handOff->midi.push(midiMessage(0x90, key, 100)));
    renderDeviceBuffer(*handOff, *processor, 512);
    ASSERT_TRUE(anyKeyHeld(*processor));
    // The input floods the ring with pedal steps until it refuses one; then the user
    // chooses another input, which closes this one.
    std::uint32_t step = 0;
    while (handOff->midi.push(midiMessage(0xB0, 64, step % 2 == 0 ? 0 : 40))) ++step;
    midi.selectDevice(-1);
    std::uint32_t rest = 0;
    for (int buffer = 0; buffer < 100 && handOff->midi.peek(rest); ++buffer)
        renderDeviceBuffer(*handOff, *processor, 512);
    EXPECT_FALSE(handOff->midi.peek(rest));
    for (const Voice& voice : processor->engine.voices) EXPECT_EQ(voice.keyHeld, 0) << voice.key;
}

} // namespace
} // namespace kiro::test
